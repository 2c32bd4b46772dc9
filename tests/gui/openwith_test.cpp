// Files named on the command line, as a file manager's "Open with" starts the program: read
// from the arguments and added to the main window once it shows.
#include "app/openwith.h"
#include "app/uMain.h"
#include "cli/batch_main.h"
#include "gui_helpers.h"
#include "ui_uMain.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace {

using gui_test::ImageColumn;

// Only joins the name to the build's test directory; nothing here creates that directory or the
// file.
QString WorkPath(const QString& name) {
    return QDir(QV_TEST_WORK_DIR).filePath(name);
}

// One solid colour lets a single pixel tell later which picture is shown. A failed write ends the
// whole run, since the checks after it would otherwise fail for the wrong reason.
QString MakePng(const QString& name, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    const QString path = WorkPath(name);
    if (!image.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// The first two tests call the argument parser alone, each row of a _data slot being one run of
// the slot with the same name; the other two drive a real main window.
class TestOpenWith : public QObject {
    Q_OBJECT

private slots:
    void fileNames_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");
        // Relative names are resolved against the current directory, so the expected paths are
        // built from it at run time.
        const QString here = QDir::currentPath();
        QTest::newRow("no arguments") << QStringList() << QStringList();
        QTest::newRow("relative paths in the order given, made absolute")
            << QStringList{"b.png", "sub/a.jpg"}
            << QStringList{here + "/b.png", here + "/sub/a.jpg"};
        QTest::newRow("absolute path kept, file URL decoded")
            << QStringList{"/photos/x.jpg", "file:///photos/two%20words.png"}
            << QStringList{"/photos/x.jpg", "/photos/two words.png"};
        // Only the first -- is dropped as the end of the options: three arguments give two names,
        // the second -- being a file itself.
        QTest::newRow("after -- a dash starts a file name")
            << QStringList{"--", "-dash.png", "--"}
            << QStringList{here + "/-dash.png", here + "/--"};
        QTest::newRow("a lone dash is a file name") << QStringList{"-"} << QStringList{here + "/-"};
    }

    void fileNames() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        // The list starts with the program's name, as QCoreApplication::arguments() does; no
        // expected list holds it, so the parser has to skip it.
        arguments.prepend(QStringLiteral("quireon-varu"));
        QCOMPARE(qv::OpenWithFileNames(arguments), expected);
    }

    void optionsNeedTheBatchMode_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("batch option before the files") << QStringList{"--landscape", "a.png"};
        QTest::newRow("option after the files") << QStringList{"a.png", "--paper", "a4"};
        QTest::newRow("short unknown option") << QStringList{"-x"};
    }

    void optionsNeedTheBatchMode() {
        QFETCH(QStringList, arguments);
        arguments.prepend(QStringLiteral("quireon-varu"));
        QVERIFY_THROWS_EXCEPTION(qv::EBatchUsage, qv::OpenWithFileNames(arguments));
    }

    // Added as a drop adds them: in the order given, unreadable files counted, the first new
    // page selected; nothing before the window shows, and only once.
    void addedWhenTheWindowShows() {
        // Has to come before MakePng, as QImage::save does not create directories.
        QDir().mkpath(QV_TEST_WORK_DIR);
        const QString wide = MakePng("open-with-wide.png", 60, 20, Qt::magenta);
        const QString tall = MakePng("open-with-tall.png", 20, 60, Qt::cyan);
        qv::TfmMain window;
        // The missing file stands between the good ones, so the test also shows that an unreadable
        // file does not stop those after it.
        window.AddFilesWhenShown({tall, WorkPath("open-with-missing.png"), wide});
        // Runs whatever is already queued, so that the zero rows below mean the window is waiting
        // to be shown.
        QCoreApplication::processEvents();
        QCOMPARE(window.Controls().sgPages->rowCount(), 0);
        QCOMPARE(window.StatusText(), QString::fromLatin1(qv::StartStatusText));

        window.show();
        // WaitIdle alone could return before the adding has begun. Rows count as well as Busy,
        // because a quick add may be over between two polls.
        QTRY_VERIFY(window.Busy() || window.Controls().sgPages->rowCount() > 0);
        QVERIFY(gui_test::WaitIdle(window));
        QCOMPARE(ImageColumn(window), QStringList({"open-with-tall.png", "open-with-wide.png"}));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" 2 pages are added, some are not recognized as valid images"));
        QCOMPARE(window.Pages().Selected(), 1);
        QCOMPARE(QString::fromStdString(window.Store().Entry(1).FileName), tall);
        // Cyan is the tall picture; magenta here would mean that the last page added was shown.
        QCOMPARE(window.PreviewBitmap().pixelColor(window.PreviewBitmap().rect().center()),
                 QColor(Qt::cyan));

        // A second show that added the files again would give four rows.
        window.hide();
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(ImageColumn(window).size(), 2);
    }

    void nothingAddedWithoutFiles() {
        qv::TfmMain window;
        window.AddFilesWhenShown({});
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(window.Controls().sgPages->rowCount(), 0);
        QCOMPARE(window.StatusText(), QString::fromLatin1(qv::StartStatusText));
    }
};

QTEST_MAIN(TestOpenWith)
#include "openwith_test.moc"
