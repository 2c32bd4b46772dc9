// The window's searchable PDFs: the settings, the save that reads the text and turns pages
// upright by it (one step that Undo takes back), its status page by page, and Cancel.
#include "app/uMain.h"
#include "app/uTextSettings.h"
#include "gui_helpers.h"
#include "ui_uMain.h"
#include "ui_uTextSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <future>

namespace {

QString WorkPath(const QString& name) {
    return QDir(QV_TEST_WORK_DIR).filePath(name);
}

// A page of printed text, 1200 x 500, turned `degrees` clockwise.
QString PrintedPage(const QString& name, int degrees) {
    const QString path = WorkPath(name);
    // The rotation comes after the text in the command, so the words turn with the page. At 90
    // degrees the 1200 x 500 picture becomes 500 x 1200, and the tests tell a lying page by its
    // width of 500.
    const QString command =
        QStringLiteral("convert -size 1200x500 xc:white -density 300 -fill black -font "
                       "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf -pointsize 12 "
                       "-annotate +60+120 'Searchable letters from the window' "
                       "-annotate +60+220 'were written on Thursday evening.' "
                       "-rotate %1 %2")
            .arg(degrees)
            .arg(path);
    if (std::system(command.toLocal8Bit().constData()) != 0)
        qFatal("cannot make %s", qPrintable(path));
    return path;
}

QString PdfText(const QString& pdf) {
    // The "-" makes pdftotext write to its standard output. Runs of white space and line breaks
    // are then folded into single spaces, so a sentence can be searched for however the lines were
    // broken.
    return QString::fromUtf8(
               gui_test::RunProgram(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).output)
        .simplified();
}

Ui::TfrTextSettings& TextControls(qv::TfmMain& window) {
    return window.findChild<qv::TfrTextSettings*>()->Controls();
}

} // namespace

class TestTextSearch : public QObject {
    Q_OBJECT
    QString upright_, lying_;

private slots:
    void initTestCase() {
        gui_test::UseHomeOfTheTests("textsearch-home");
        upright_ = PrintedPage(QStringLiteral("text-upright.png"), 0);
        lying_ = PrintedPage(QStringLiteral("text-lying.png"), 90);
    }

    void settingsStartOff() {
        qv::TfmMain window;
        Ui::TfrTextSettings& c = TextControls(window);
        QVERIFY(!c.chkSearchable->isChecked());
        QVERIFY(!c.chkUpright->isChecked());
        QVERIFY(!c.cbLanguage->isEnabled());
        QVERIFY(c.cbLanguage->findText(QStringLiteral("eng")) >= 0);
        // findText gives -1 for an entry that is not in the list: osd must not be offered as a
        // language, while eng has to be there and chosen.
        QCOMPARE(c.cbLanguage->findText(QStringLiteral("osd")), -1);
        QCOMPARE(c.cbLanguage->currentText(), QStringLiteral("eng"));
        c.chkSearchable->setChecked(true);
        QVERIFY(c.cbLanguage->isEnabled());
    }

    // The lying page is saved upright with its words; the list records the turn, and Undo
    // takes it back.
    void saveReadsTheTextAndTurnsPagesUpright() {
        qv::TfmMain window;
        window.show();
        QVERIFY(gui_test::AddAndWait(window, {lying_, upright_}));
        QCOMPARE(window.Pages().PageBitmap(1)->Width(), 500);
        Ui::TfrTextSettings& c = TextControls(window);
        c.chkSearchable->setChecked(true);
        c.chkUpright->setChecked(true);
        // The status names each page as it is written, with its text.
        std::promise<void> release;
        // A shared_future can be copied along with the lambda that holds it. The promise is
        // declared after the window and so goes first: if a check fails before set_value(), the
        // abandoned promise ends the wait, and the worker is not left hanging while the window
        // closes.
        const std::shared_future<void> released = release.get_future().share();
        // Holding the save at page 2 keeps the status of page 1 up long enough to be read. The
        // hook must run off the window's thread, because set_value() is called from there and a
        // wait on it would block both.
        window.PageJobs().beforeExportPage = [released](int page) {
            if (page == 2)
                released.wait();
        };
        const QString pdf = WorkPath(QStringLiteral("searchable.pdf"));
        // A PDF left by an earlier run would make the save dialog ask about replacing it, and its
        // text could pass for this run's.
        QFile::remove(pdf);
        // The answer is arranged before the click, since the click opens a modal dialog and does
        // not come back until it is closed.
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        QTRY_COMPARE(window.StatusText(), QStringLiteral(" Writing page 1 with its text"));
        // The save has taken its settings.
        QVERIFY(!window.findChild<qv::TfrTextSettings*>()->isEnabled());
        release.set_value();
        QVERIFY(gui_test::WaitIdle(window));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" PDF is generated with 2 pages: \"%1\"").arg(pdf));
        const QString text = PdfText(pdf);
        // Two hits mean that the lying page was read as well as the upright one.
        QCOMPARE(text.count(QStringLiteral("Searchable letters from the window")), 2);
        QCOMPARE(text.count(QStringLiteral("were written on Thursday evening.")), 2);

        // Page 1 has gone from 500 to 1200 wide, so the turn reached the list and not just the
        // PDF; page 2 was upright and keeps its width. Undo and Redo below switch page 1 between
        // the two widths.
        QCOMPARE(window.Pages().PageBitmap(1)->Width(), 1200);
        QCOMPARE(window.Pages().PageBitmap(2)->Width(), 1200);
        QCOMPARE(window.Pages().Selected(), 1);
        QVERIFY(window.miUndo->isEnabled());
        window.miUndo->trigger();
        QCOMPARE(window.Pages().PageBitmap(1)->Width(), 500);
        window.miRedo->trigger();
        QCOMPARE(window.Pages().PageBitmap(1)->Width(), 1200);
    }

    // Cancel stops the reading: no file, and no page is turned.
    void cancelStopsTheReading() {
        qv::TfmMain window;
        window.show();
        QVERIFY(gui_test::AddAndWait(window, {lying_, lying_, lying_}));
        TextControls(window).chkSearchable->setChecked(true);
        TextControls(window).chkUpright->setChecked(true);
        const QString pdf = WorkPath(QStringLiteral("cancelled.pdf"));
        QFile::remove(pdf);
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        QVERIFY(window.Busy());
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("bbnCancel")),
                          Qt::LeftButton);
        QVERIFY(gui_test::WaitIdle(window));
        QVERIFY2(window.StatusText().startsWith(" PDF is not generated: cancelled"),
                 qPrintable(window.StatusText()));
        QVERIFY(!QFile::exists(pdf));
        QCOMPARE(window.Pages().PageBitmap(1)->Width(), 500);
        // With no turn recorded, Undo has nothing to take back: adding pages does not enable it.
        QVERIFY(!window.miUndo->isEnabled());
    }
};

QTEST_MAIN(TestTextSearch)
#include "textsearch_test.moc"
