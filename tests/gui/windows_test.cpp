// The main, about and splash windows driven as a user would: clicks, drops, dialogs answered.
#include "app/pagegrid.h"
#include "app/previewscreen.h"
#include "app/uAbout.h"
#include "app/uMain.h"
#include "app/uSplash.h"
#include "gui_helpers.h"
#include "ui_uAbout.h"
#include "ui_uMain.h"
#include "ui_uSplash.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using gui_test::AddAndWait;
using gui_test::ImageColumn;
using gui_test::WaitIdle;

namespace {

QString WorkPath(const QString& name) {
    return QDir(QV_TEST_WORK_DIR).filePath(name);
}

// A solid PNG of the given size, written once per run.
QString MakePng(const QString& name, int width, int height, QColor colour) {
    // Red, blue and the like are filled in opaque, and PNG stores them without loss, so tests can
    // look for exact colours later. The diagonal below runs from the top left corner where x
    // equals y, and tests that read single pixels choose points off it.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    // A diagonal of darker pixels so that the cleaning filter has something to change.
    for (int i = 0; i < std::min(width, height); ++i)
        image.setPixelColor(i, i, colour.darker(300));
    const QString path = WorkPath(name);
    if (!image.save(path, "PNG"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Answers the next modal window once it is up. The answer runs inside the modal's own loop.
void AnswerModal(std::function<void(QWidget*)> answer) {
    // The timer fires when an event loop next runs. Called just before the action that opens a
    // dialog, that is the dialog's own loop, so the action itself may block. If no dialog has come
    // up by then, answer is called with null, which some tests use to prove that nothing was
    // asked.
    QTimer::singleShot(0, [answer] { answer(QApplication::activeModalWidget()); });
}

// A failed QVERIFY returns from this helper alone and marks the test as failed; the caller goes
// on. The button has to be one the box offers, as it is clicked without a check.
void ClickMessageButton(QWidget* modal, QMessageBox::StandardButton button) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box);
    box->button(button)->click();
}

// A file that cannot be opened reads as empty, so a later search for expected bytes fails on it,
// while a search for absent bytes would pass.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Types a name into a file dialog's name field, as a user would.
void TypeFileName(QFileDialog* dialog, const QString& name) {
    // The name fileNameEdit belongs to the line edit inside Qt's own file dialog. A native dialog
    // of the desktop has no such child, so these tests depend on Qt's dialog being used.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
}

// Clicks the page list's row (0 for the first) with `modifiers`, as a user selects pages.
void ClickRow(qv::TfmMain& window, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Item views take their mouse events through the viewport, and visualRect gives the cell in
    // the viewport's coordinates, so both are used together. The Image column is clicked because
    // it is visible; a hidden column would have no area to hit.
    QTableWidget* grid = window.Controls().sgPages;
    const QRect cell = grid->visualRect(grid->model()->index(row, qv::ColumnImage));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// A column of the page list (the Page column unless told), top to bottom, and each page's
// width now.
QStringList PageColumn(const qv::TfmMain& window, int column = qv::ColumnPage) {
    // The text is read from the grid's own items, so it shows what a user sees and not what the
    // page list believes. Comparing it with the expected order also catches a grid that was not
    // refreshed.
    QStringList labels;
    const QTableWidget* grid = window.Controls().sgPages;
    for (int row = 0; row < grid->rowCount(); ++row)
        labels << grid->item(row, column)->text();
    return labels;
}

QList<int> PageWidths(qv::TfmMain& window) {
    // Pages count from 1 here, where grid rows count from 0. The three test images are 40, 30 and
    // 10 wide, and a quarter turn makes them 20, 10 and 30, so a list of widths tells which pages
    // were turned.
    QList<int> widths;
    for (int row = 1; row <= window.Pages().PageCount(); ++row)
        widths << window.Pages().PageBitmap(row)->Width();
    return widths;
}

// Drops `mime` on the page list at `y` (in the list's viewport); whether the list took it.
bool DropOnList(qv::TfmMain& window, QMimeData& mime, int y) {
    QWidget* viewport = window.Controls().sgPages->viewport();
    // A drop goes where the drag entered.
    QDragEnterEvent enter(QPoint(20, y), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // A list that refuses the drag gets no drop, as with a real drag, and the refusal is the
    // answer.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(20, y), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

// Answers in page numbers, so the first grid row is 1 and 0 means that nothing is selected. With
// several separate ranges it is the top of the first one.
int SelectedGridRow(const qv::TfmMain& window) {
    const auto ranges = window.Controls().sgPages->selectedRanges();
    return ranges.isEmpty() ? 0 : ranges.first().topRow() + 1;
}

} // namespace

class TestWindows : public QObject {
    Q_OBJECT

    QString red_, green_, blue_, notImage_;

private slots:
    // The home folder is set up before any window exists, so that settings read and written by the
    // windows stay in the tests' own home. The images differ in size and name, which lets later
    // tests recognise a page by either.
    void initTestCase() {
        gui_test::UseHomeOfTheTests("home-windows");
        QDir().mkpath(QV_TEST_WORK_DIR);
        red_ = MakePng("red-40x20.png", 40, 20, Qt::red);
        green_ = MakePng("green-30x10.png", 30, 10, QColor(200, 220, 200));
        blue_ = MakePng("blue-10x30.png", 10, 30, Qt::blue);
        notImage_ = WorkPath("notes-not-an-image.png");
        QFile notes(notImage_);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        // The name ends in .png but the content is plain text, so the file passes a filter on
        // names and has to be turned down by what is in it.
        notes.write("just some words\n");
    }

    void startValues() {
        qv::TfmMain window;
        const auto& c = window.Controls();
        QCOMPARE(c.cbPaperSize->count(), 8);
        // Index 4 is Letter portrait, the paper the other tests start from without choosing one.
        // The character after the name is a small block drawn in the text itself.
        QCOMPARE(c.cbPaperSize->currentIndex(), 4);
        QCOMPARE(c.cbPaperSize->currentText(), QString::fromUtf8("Letter  \u258A"));
        QCOMPARE(c.cbPaperSize->itemText(1), QString::fromUtf8("A4  \u2585"));
        // The limits matter beyond the start: another test steps a margin up from 60 and expects
        // it to stay there. The text is checked with its suffix, since value() alone would not
        // show it.
        for (QSpinBox* edit : {c.seMarginTop, c.seMarginLeft, c.seMarginRight, c.seMarginBottom}) {
            QCOMPARE(edit->value(), 10);
            QCOMPARE(edit->minimum(), 1);
            QCOMPARE(edit->maximum(), 60);
            QCOMPARE(edit->suffix(), QStringLiteral(" mm"));
            QCOMPARE(edit->text(), QStringLiteral("10 mm"));
        }
        // The controls and the geometry have to agree from the start, before a change signal has
        // had a chance to carry a value from one to the other.
        QCOMPARE(window.Geometry().PaperWidthMm, 216.0f);
        QCOMPARE(window.Geometry().MarginTop, 10);
        QVERIFY(!c.chkPageNo->isChecked());
        QCOMPARE(c.chkPageNo->text(), QStringLiteral("Page No"));
        QVERIFY(c.tbnDebugOnly->isHidden());
        QVERIFY(c.tbnDebugDivider->isHidden());
        QCOMPARE(c.sgPages->rowCount(), 0);
        QCOMPARE(c.sgPages->horizontalHeaderItem(0)->text(), QStringLiteral("Page"));
        QCOMPARE(c.sgPages->horizontalHeaderItem(1)->text(), QStringLiteral("Image"));
        QCOMPARE(c.sgPages->horizontalHeaderItem(2)->text(), QStringLiteral("Index"));
        QVERIFY(c.sgPages->isColumnHidden(2));
        QCOMPARE(window.StatusText(), QStringLiteral(" Add some photos or images to make a PDF"));
        QVERIFY(window.windowTitle().startsWith(QStringLiteral("Quireon Varu")));
        QVERIFY(window.acceptDrops());
        // Hints and menu captions the user sees.
        QCOMPARE(c.tbnAdd->toolTip(), QStringLiteral("Add photos or images"));
        QCOMPARE(c.tbnBottom->toolTip(), QStringLiteral("Send to the bottom"));
        QCOMPARE(c.tbnRotateCCW->toolTip(), QStringLiteral("Rotate image -90°"));
        QCOMPARE(c.cbPaperSize->toolTip(), QStringLiteral("Set paper size"));
        QVERIFY(c.chkPageNo->toolTip().contains(QStringLiteral("page number")));
        QCOMPARE(c.miRotate->text(), QStringLiteral("&Rotate 90°"));
        QCOMPARE(c.miSavePDF->text(), QStringLiteral("&Save as PDF"));
        QVERIFY(!c.miAdd->icon().isNull());
        QVERIFY(!c.tbnCleanImage->icon().isNull());

        // A hidden button still answers click() as long as it is enabled, so the debug command can
        // be tested without showing it.
        c.tbnDebugOnly->click();
        QCOMPARE(window.StatusText(), QStringLiteral("[This text is for debug mode only]"));
    }

    void dialogSettings() {
        qv::TfmMain window;
        QCOMPARE(window.odAddFile->windowTitle(), QStringLiteral("Select images to make a PDF"));
        QCOMPARE(window.odAddFile->fileMode(), QFileDialog::ExistingFiles);
        // The order counts as well as the texts: the first filter is the one a file dialog starts
        // with, so the list of supported files has to come before the single formats and "All
        // files" last.
        QCOMPARE(window.odAddFile->nameFilters(),
                 QStringList({"All supported files (*.jpg *.jpeg *.gif *.bmp *.png *.tif *.tiff "
                              "*.heic *.heif *.hif *.avif *.jxl)",
                              "JPEG images (*.jpg *.jpeg)", "GIF images (*.gif)",
                              "BMP images (*.bmp)", "PNG images (*.png)",
                              "TIFF images (*.tif *.tiff)", "HEIF images (*.heic *.heif *.hif)",
                              "AVIF images (*.avif)", "JPEG XL images (*.jxl)", "All files (*)"}));
        QCOMPARE(window.sdSavePDF->windowTitle(), QStringLiteral("Save images as PDF"));
        QCOMPARE(window.sdSavePDF->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(window.sdSavePDF->nameFilters(), QStringList({"PDF file (*.pdf)"}));
        QCOMPARE(window.sdSavePDF->defaultSuffix(), QStringLiteral("pdf"));
        // The dialog is left to ask before replacing a file; the export tests rely on that
        // question and answer it.
        QVERIFY(!window.sdSavePDF->testOption(QFileDialog::DontConfirmOverwrite));
    }

    void addFiles() {
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {red_, notImage_, blue_}));
        // The text file between the two images is dropped without leaving a gap: the blue image,
        // third in the call, becomes page 2 and also gets 2 as its index.
        QCOMPARE(ImageColumn(window), QStringList({"red-40x20.png", "blue-10x30.png"}));
        QCOMPARE(window.Controls().sgPages->item(1, 0)->text(), QStringLiteral("2"));
        QCOMPARE(window.Controls().sgPages->item(1, 2)->text(), QStringLiteral("2"));
        // An add to an empty list selects its first page. The second add below must leave the
        // selection on page 2, although a new page comes after it.
        QCOMPARE(SelectedGridRow(window), 1);
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" 2 pages are added, some are not recognized as valid images"));

        // A later add leaves the selection where the user put it.
        window.Controls().sgPages->selectRow(1);
        QVERIFY(AddAndWait(window, {green_}));
        QCOMPARE(window.StatusText(), QStringLiteral(" 1 page is added"));
        QCOMPARE(SelectedGridRow(window), 2);
        QCOMPARE(window.Pages().Selected(), 2);
    }

    // Photos are turned upright by their orientation tag unless the Image menu's setting is
    // off; it holds for the pages added after it changes, and each page keeps its own.
    void photosAreTurnedUprightUnlessTurnedOff() {
        qv::TfmMain window;
        const auto& c = window.Controls();
        QAction* setting = c.miAutoOrient;
        QVERIFY(c.miImage->actions().contains(setting));
        QCOMPARE(setting->text(), QStringLiteral("&Turn photos upright by their orientation tag"));
        QVERIFY(setting->isCheckable());
        QVERIFY(setting->isChecked());
        const QString photo = QStringLiteral(QV_TEST_DATA_DIR "/imaging/orientation/tag-6.jpg");
        QVERIFY(AddAndWait(window, {photo}));
        // The setting is turned off for the second photo and on again for the third, so the same
        // file is added under on, off and on.
        setting->trigger();
        QVERIFY(!setting->isChecked());
        QVERIFY(AddAndWait(window, {photo}));
        setting->trigger();
        QVERIFY(AddAndWait(window, {photo}));
        const qv::PageStore& store = window.Store();
        QCOMPARE(store.EntryCount(), 3);
        // The photo is 16 x 24 as stored and 24 x 16 once it is upright. The middle entry was
        // added with the setting off and keeps the stored shape.
        const QSize sizes[] = {{24, 16}, {16, 24}, {24, 16}};
        // The pages are rendered after the last add, when the setting is on again. A page that
        // followed the current setting instead of its own would make entry 2 come out as 24 x 16.
        for (int entry = 1; entry <= 3; ++entry) {
            // As decoded again, not as cached at the add.
            const auto page =
                window.Pages().Render({entry, store.Entry(entry).Source, store.Entry(entry).Steps});
            QCOMPARE(QSize(page->Width(), page->Height()), sizes[entry - 1]);
        }
    }

    // Each file that was not added, or was added only in part, is named once with the reason
    // for its cause, in the status's tooltip and in the Details, whose lists are wide enough
    // to show each line whole.
    void filesNotAddedOrDamagedAreDetailed() {
        qv::TfmMain window;
        const QString cut = QStringLiteral(QV_TEST_DATA_DIR "/app/corner-red-40x30-cut-short.jpg");
        const QString missing = WorkPath("a photo that is not there at all.jpg");
        const QString folder = WorkPath("a folder of photos.jpg");
        // The folder carries an image's ending, so its name alone gives nothing away and the
        // reason "is a folder" has to come from looking at the disk.
        QDir().mkpath(folder);
        // Five paths go in: the cut photo and the red one become pages, and the other three fail
        // for three different reasons. That is why the status counts 2 pages, 1 of them in part.
        QVERIFY(AddAndWait(window, {cut, notImage_, red_, missing, folder}));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" 2 pages are added, 1 of them only in part (damaged file), "
                                "some are not recognized as valid images"));
        const QStringList notAdded = {notImage_ + ": is not an image this program reads",
                                      missing + ": not found", folder + ": is a folder"};
        const QStringList inPart = {cut + ": damaged: only part of the image could be read"};
        // The tooltip lists the files not added before those added in part, whatever their order
        // in the call; the cut photo was first there and comes last here.
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip(),
                 (notAdded + inPart).join(QLatin1Char('\n')));
        auto* details = window.findChild<QPushButton*>(QStringLiteral("bbnFailedFiles"));
        // The window has not been shown, so isVisible() would be false for its children.
        // isVisibleTo() tells whether the button would appear if the window did.
        QVERIFY(details->isVisibleTo(&window));

        QStringList headings, shown;
        // The findings are collected in variables and compared after the dialog has closed. A
        // failing check inside the lambda would leave just the lambda, and the dialog would stay
        // open.
        bool whole = true;
        AnswerModal([&](QWidget* modal) {
            for (const QLabel* label : modal->findChildren<QLabel*>())
                headings << label->text();
            for (const char* name : {"lbNotAdded", "lbAddedInPart"}) {
                const auto* list = modal->findChild<QListWidget*>(QLatin1String(name));
                // A dialog without one of the two lists is passed over here; the comparison of the
                // collected lines after the click then shows what is lacking.
                if (!list)
                    continue;
                for (int i = 0; i < list->count(); ++i) {
                    const QString line = list->item(i)->text();
                    shown << line;
                    // With word wrap off, a line is shown whole when its width in the list's font
                    // is smaller than the viewport. One line that does not fit turns the flag
                    // false, and it stays false.
                    whole = whole && !list->wordWrap() &&
                            list->fontMetrics().horizontalAdvance(line) < list->viewport()->width();
                }
            }
            qobject_cast<QDialog*>(modal)->accept();
        });
        details->click();
        QCOMPARE(headings, QStringList({"These files were not added:",
                                        "These files were added, but only in part:"}));
        QCOMPARE(shown, notAdded + inPart);
        QVERIFY(whole);

        // Damage alone shows the Details too; an add without either hides them.
        QVERIFY(AddAndWait(window, {cut}));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" 1 page is added, only in part (damaged file)"));
        QVERIFY(details->isVisibleTo(&window));
        // Both lists belong to the latest add: the three failures of the first one are gone, and
        // the cut file is the single entry among the damaged.
        QVERIFY(window.FailedFiles().empty());
        QCOMPARE(window.DamagedFiles().size(), std::size_t{1});
        QVERIFY(AddAndWait(window, {red_}));
        QVERIFY(!details->isVisibleTo(&window));
    }

    // Every page of a multi-page file becomes a page; a page that cannot be read fails alone.
    void addMultiPageFiles() {
        qv::TfmMain window;
        const QString dir = QStringLiteral(QV_TEST_DATA_DIR "/imaging/formats/");
        QVERIFY(AddAndWait(window, {dir + "tiff-3-pages.tif", red_}));
        // Each page of a file of several says which it is.
        QCOMPARE(ImageColumn(window),
                 QStringList({"tiff-3-pages.tif (1/3)", "tiff-3-pages.tif (2/3)",
                              "tiff-3-pages.tif (3/3)", "red-40x20.png"}));
        QCOMPARE(window.StatusText(), QStringLiteral(" 4 pages are added"));
        QVERIFY(AddAndWait(window, {dir + "tiff-3-pages-middle-broken.tif"}));
        QCOMPARE(window.Pages().PageCount(), 6);
        // The first four pages are from the earlier add. The labels keep each page's number within
        // its file, so with the middle page broken 1/3 is followed by 3/3 and not by a renumbered
        // 2/2.
        QCOMPARE(ImageColumn(window).mid(4), QStringList({"tiff-3-pages-middle-broken.tif (1/3)",
                                                          "tiff-3-pages-middle-broken.tif (3/3)"}));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" 2 pages are added, some are not recognized as valid images"));
    }

    void addThroughTheOpenDialog() {
        qv::TfmMain window;
        AnswerModal([&](QWidget* modal) {
            QCOMPARE(modal, window.odAddFile);
            // Two files typed at once, in the dialog's own quoting.
            window.odAddFile->setDirectory(QV_TEST_WORK_DIR);
            // Names in quotes with a space between them are read by the dialog as separate files.
            // They are given without a folder and are looked up in the directory set just above.
            TypeFileName(window.odAddFile,
                         QStringLiteral("\"%1\" \"%2\"")
                             .arg(QFileInfo(blue_).fileName(), QFileInfo(red_).fileName()));
            // QFileDialog makes accept() protected, while it is public in QDialog. The call is
            // virtual, so the file dialog's own version still runs and takes up the typed names.
            static_cast<QDialog*>(window.odAddFile)->accept();
        });
        window.Controls().tbnAdd->click();
        QVERIFY(WaitIdle(window));
        // The pages follow the order in which the names were typed, blue before red, and not the
        // alphabet or the order in which the images were made.
        QCOMPARE(ImageColumn(window), QStringList({"blue-10x30.png", "red-40x20.png"}));

        // The second time the dialog is dismissed. No wait is needed after it, because no work may
        // start and the two pages must simply still be there.
        AnswerModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        window.Controls().miAdd->trigger();
        QCOMPARE(ImageColumn(window).size(), 2);
    }

    void dropFiles() {
        qv::TfmMain window;
        QMimeData mime;
        mime.setUrls(
            {QUrl::fromLocalFile(green_), QUrl::fromLocalFile(red_), QUrl::fromLocalFile(blue_)});
        // Qt delivers a drop to a widget that has accepted the drag, so the enter event goes first
        // and its acceptance is checked. Both events are sent to the window itself, which puts the
        // files at the end of the list.
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QVERIFY(WaitIdle(window));
        // The pages keep the order of the dropped URLs, even if a smaller image should be decoded
        // sooner than the one before it.
        QCOMPARE(ImageColumn(window),
                 QStringList({"green-30x10.png", "red-40x20.png", "blue-10x30.png"}));
        QCOMPARE(window.StatusText(), QStringLiteral(" 3 pages are added"));
    }

    void moves_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("selectedAfter");
        const QString r = "red-40x20.png", g = "green-30x10.png", b = "blue-10x30.png";
        QTest::newRow("top from 3") << 3 << "tbnTop" << QStringList{b, r, g} << 1;
        QTest::newRow("up from 2") << 2 << "tbnUp" << QStringList{g, r, b} << 1;
        // Up on the first page and down on the last have nowhere to go: the order and the
        // selection stay as they are. In the other rows the selection follows the page that was
        // moved, as with the third page sent to the top, which is then page 1.
        QTest::newRow("up on 1") << 1 << "tbnUp" << QStringList{r, g, b} << 1;
        QTest::newRow("down from 1") << 1 << "tbnDown" << QStringList{g, r, b} << 2;
        QTest::newRow("down on last") << 3 << "tbnDown" << QStringList{r, g, b} << 3;
        QTest::newRow("bottom from 1") << 1 << "tbnBottom" << QStringList{g, b, r} << 3;
    }
    void moves() {
        QFETCH(int, selected);
        QFETCH(QString, button);
        QFETCH(QStringList, order);
        QFETCH(int, selectedAfter);
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {red_, green_, blue_}));
        // Selecting in the grid reaches the page list.
        window.Controls().sgPages->selectRow(selected - 1);
        QCOMPARE(window.Pages().Selected(), selected);
        window.findChild<QAbstractButton*>(button)->click();
        QCOMPARE(ImageColumn(window), order);
        QCOMPARE(SelectedGridRow(window), selectedAfter);
        // The numbers in the Page column are those of the rows and do not travel with the images,
        // so after a move they still read 1, 2, 3 from the top.
        for (int row = 0; row < 3; ++row)
            QCOMPARE(window.Controls().sgPages->item(row, 0)->text(), QString::number(row + 1));
    }

    void removeAsksFirst() {
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {red_, green_, blue_}));
        window.Controls().sgPages->selectRow(1);
        QString question;
        // The answer runs while click() is still waiting in the question's loop, so the text has
        // been stored by the time the click returns. No is pressed although Yes is the default, to
        // show that the page is kept then.
        AnswerModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            question = box->text();
            QCOMPARE(box->windowTitle(), QStringLiteral("Quireon Varu"));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Yes));
            ClickMessageButton(modal, QMessageBox::No);
        });
        window.Controls().tbnRemove->click();
        QCOMPARE(question, QStringLiteral("Do you really want to remove this page?"));
        QCOMPARE(ImageColumn(window).size(), 3);

        AnswerModal([](QWidget* modal) { ClickMessageButton(modal, QMessageBox::Yes); });
        window.Controls().miRemove->trigger();
        QCOMPARE(ImageColumn(window), QStringList({"red-40x20.png", "blue-10x30.png"}));
        // Page 2 of three is removed and the selection stays on row 2, where the blue image has
        // moved up. Removing the last row has to fall back to the row above, which the loop below
        // goes through until the list is empty.
        QCOMPARE(SelectedGridRow(window), 2);
        QCOMPARE(window.StatusText(), QStringLiteral(" Page is removed"));

        // Removing the last pages one by one; with none left, nothing is asked.
        for (int i = 0; i < 2; ++i) {
            AnswerModal([](QWidget* modal) { ClickMessageButton(modal, QMessageBox::Yes); });
            window.Controls().tbnRemove->click();
        }
        QCOMPARE(window.Controls().sgPages->rowCount(), 0);
        bool asked = false;
        AnswerModal([&](QWidget* modal) { asked = modal != nullptr; });
        window.Controls().tbnRemove->click();
        // Without a question no loop has run, so the timer set just before is still waiting.
        // Running the events here calls the lambda with null and leaves asked false; otherwise the
        // timer would fire later, in some other dialog.
        QCoreApplication::processEvents();
        QVERIFY(!asked);
    }

    void settingsReachTheGeometry() {
        qv::TfmMain window;
        window.show();
        const auto& c = window.Controls();
        // Index 1 is A4 landscape, so the width is the longer side: 297 by 210 mm. The paper's
        // direction is part of the choice and not a setting of its own.
        c.cbPaperSize->setCurrentIndex(1);
        QCOMPARE(window.Geometry().PaperWidthMm, 297.0f);
        QCOMPARE(window.Geometry().PaperHeightMm, 210.0f);
        // One margin is changed and the other three must stay at 10, which would catch a box
        // connected to the wrong side.
        c.seMarginTop->setValue(25);
        QCOMPARE(window.Geometry().MarginTop, 25);
        QCOMPARE(window.Geometry().MarginLeft, 10);
        QCOMPARE(window.Geometry().MarginRight, 10);
        QCOMPARE(window.Geometry().MarginBottom, 10);
        c.seMarginBottom->setValue(60);
        c.seMarginBottom->stepBy(1); // stays in 1..60
        QCOMPARE(window.Geometry().MarginBottom, 60);
    }

    void previewRedrawsOnChanges() {
        qv::TfmMain window;
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto& c = window.Controls();
        // Counts pure black pixels along the middle row. With no page on it, the sheet has black
        // in its outline alone, so the count is 2 when both side edges are there. The picture is
        // returned with the count for the comparison after the paper changes.
        auto sheetWidth = [&] {
            const QImage& bitmap = window.PreviewBitmap();
            const int y = bitmap.height() / 2;
            int black = 0;
            for (int x = 0; x < bitmap.width(); ++x)
                black += bitmap.pixel(x, y) == 0xFF000000 ? 1 : 0;
            QImage copy = bitmap;
            return std::pair{black, copy};
        };
        const auto [outlineBefore, portrait] = sheetWidth();
        QCOMPARE(outlineBefore, 2); // the sheet's left and right edges
        // Index 5 is Letter landscape. The same paper turned on its side gives a different sheet,
        // so the two pictures have to differ although nothing else was touched.
        c.cbPaperSize->setCurrentIndex(5);
        const auto [outlineAfter, landscape] = sheetWidth();
        QVERIFY(landscape != portrait);

        QVERIFY(AddAndWait(window, {red_, blue_}));
        // PreviewBitmap() refers to the window's own picture, which is painted again on a change.
        // copy() makes pixels of its own, so the comparison is with the picture as it was.
        const QImage withRed = window.PreviewBitmap().copy();
        int red = 0;
        for (int y = 0; y < withRed.height(); ++y)
            for (int x = 0; x < withRed.width(); ++x)
                red += withRed.pixel(x, y) == qRgb(255, 0, 0) ? 1 : 0;
        // The exact number depends on the window's size, so a floor is enough: 1000 pure red
        // pixels are more than an outline would give and show that the image was painted.
        QVERIFY(red > 1000);

        // Each change redraws the picture.
        const std::pair<const char*, std::function<void()>> changes[] = {
            {"selection", [&] { c.sgPages->selectRow(1); }},
            {"margin", [&] { c.seMarginLeft->setValue(30); }},
            {"page numbers", [&] { c.chkPageNo->setChecked(true); }},
            {"rotate", [&] { c.tbnRotate->click(); }},
            {"clean", [&] { c.tbnCleanImage->click(); }},
            {"resize", [&] { window.resize(1000, 700); }},
        };
        // The changes build on one another: the second page is selected first and then turned and
        // cleaned. Each step must differ from the picture just before it and not only from the
        // first one. The wait is needed because turning and cleaning may end after the click
        // returns.
        for (const auto& [what, change] : changes) {
            const QImage before = window.PreviewBitmap().copy();
            change();
            QVERIFY(WaitIdle(window));
            QVERIFY2(window.PreviewBitmap() != before, what);
        }
    }

    void rotateAndCleanReachTheSelectedPage() {
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {red_, green_}));
        window.Controls().sgPages->selectRow(1);
        const qv::PageStore& store = window.Store();
        // The pixels of store entry k, made from its recipe.
        const auto bitmap = [&](int k) { return window.Pages().Render(store.Snapshot(k)); };
        // Render takes entries of the store, which keep the order of adding, so 2 is the green
        // image here. A quarter turn makes its 30 x 10 into 10 x 30, and the red one must keep its
        // width of 40.
        window.Controls().tbnRotate->click();
        QVERIFY(WaitIdle(window));
        QCOMPARE(bitmap(2)->Width(), 10);
        QCOMPARE(bitmap(2)->Height(), 30);
        QCOMPARE(bitmap(1)->Width(), 40);
        // Two turns back from +90 degrees end at -90, so the picture is still 10 x 30. Had one of
        // the two been lost, it would be 30 x 10 again.
        for (int i = 0; i < 2; ++i) {
            window.Controls().miRotateCCW->trigger();
            QVERIFY(WaitIdle(window));
        }
        QCOMPARE(bitmap(2)->Width(), 10);
        QCOMPARE(bitmap(2)->Height(), 30);

        // Copies are taken of both pages before cleaning, so that a change to the selected page
        // and a change to its neighbour can be told apart.
        const qv::TBGRABitmap redBefore = bitmap(1)->Clone();
        const qv::TBGRABitmap greenBefore = bitmap(2)->Clone();
        window.Controls().tbnCleanImage->click();
        QVERIFY(WaitIdle(window));
        auto same = [](const qv::TBGRABitmap& a, const qv::TBGRABitmap& b) {
            // std::equal reads as many pixels from b as a has, so the bitmaps must have the same
            // size. Cleaning keeps the size, and the darker diagonal gives it something to change.
            return std::equal(a.Data(), a.Data() + a.PixelCount(), b.Data());
        };
        QVERIFY(!same(*bitmap(2), greenBefore));
        QVERIFY(same(*bitmap(1), redBefore));
    }

    void exportThroughTheCommand() {
        qv::TfmMain window;
        const QString pdf = WorkPath("export-command.pdf");
        QFile::remove(pdf);

        // No pages: no dialog, no message.
        bool asked = false;
        // With no pages the export must end before its dialog. The timer then finds no modal
        // widget once the events are run below, and asked stays false.
        AnswerModal([&](QWidget* modal) { asked = modal != nullptr; });
        window.Controls().bbnSavePDF->click();
        QCoreApplication::processEvents();
        QVERIFY(!asked);

        QVERIFY(AddAndWait(window, {red_, blue_}));
        // Cancelled: no file, status unchanged.
        QString proposed;
        AnswerModal([&](QWidget* modal) {
            QCOMPARE(modal, window.sdSavePDF);
            proposed =
                window.sdSavePDF->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            window.sdSavePDF->reject();
        });
        window.Controls().miSavePDF->trigger();
        // The proposed name has eight digits, then four. Matching the pattern and not a value
        // keeps the test independent of the clock.
        QVERIFY(QRegularExpression("^Quireon_\\d{8}_\\d{4}\\.pdf$").match(proposed).hasMatch());
        QVERIFY(!QFile::exists(pdf));
        QCOMPARE(window.StatusText(), QStringLiteral(" 2 pages are added"));

        AnswerModal([&](QWidget*) {
            TypeFileName(window.sdSavePDF, pdf);
            // The typed name is a full path, so it does not matter which folder the dialog is in.
            // accept() goes through QDialog, where it is public, and still runs the file dialog's
            // own version.
            static_cast<QDialog*>(window.sdSavePDF)->accept();
        });
        window.Controls().bbnSavePDF->click();
        QVERIFY(WaitIdle(window));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" PDF is generated with 2 pages: \"%1\"").arg(pdf));
        // qpdf reads the whole structure of the file and exits with 0 when it finds nothing wrong,
        // a check that does not depend on the program's own idea of a PDF.
        const gui_test::TRunResult check = gui_test::RunProgram("qpdf", {"--check", pdf});
        QVERIFY2(check.exitCode == 0, check.output.constData());
        // Beside the status: open the PDF, show its folder.
        QList<QUrl> opened;
        // The hook is replaced before the buttons are clicked, so the test records the URLs and no
        // viewer or file manager is started on the desktop.
        window.OpenUrl = [&](const QUrl& url) { opened << url; };
        auto* open = window.findChild<QPushButton*>(QStringLiteral("bbnOpenPdf"));
        auto* folder = window.findChild<QPushButton*>(QStringLiteral("bbnShowFolder"));
        QVERIFY(open->isVisibleTo(&window) && folder->isVisibleTo(&window));
        open->click();
        folder->click();
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(pdf),
                                      QUrl::fromLocalFile(QFileInfo(pdf).absolutePath())}));
        QByteArray bytes = ReadFile(pdf);
        // Letter is 8.5 x 11 inches, and at 72 points to the inch that is 612 x 792. The box is
        // looked for as plain text in the file, one for each of the two pages.
        QCOMPARE(bytes.count("/MediaBox [0 0 612 792]"), 2);
        // The font is needed for page numbers alone. With the box unticked it must not be in the
        // file, and after the second export below it must.
        QVERIFY(!bytes.contains("/Helvetica"));

        // The settings of the window reach the file. Overwriting asks first; Yes replaces it.
        window.Controls().cbPaperSize->setCurrentIndex(5);
        window.Controls().chkPageNo->setChecked(true);
        AnswerModal([&](QWidget*) {
            TypeFileName(window.sdSavePDF, pdf);
            // The inner answer is queued before accept(), because accept() opens the question
            // about replacing the file and waits in it. Queued afterwards, it would come too late
            // and the test would hang.
            AnswerModal([](QWidget* modal) { ClickMessageButton(modal, QMessageBox::Yes); });
            static_cast<QDialog*>(window.sdSavePDF)->accept();
        });
        window.Controls().miSavePDF->trigger();
        QVERIFY(WaitIdle(window));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" PDF is generated with 2 pages: \"%1\"").arg(pdf));
        bytes = ReadFile(pdf);
        // Letter landscape swaps the two sides. Finding it twice also shows that the first PDF was
        // replaced, since that one had the portrait box.
        QCOMPARE(bytes.count("/MediaBox [0 0 792 612]"), 2);
        QVERIFY(bytes.contains("/Helvetica"));
        // The page numbers can be searched for as they stand because the text is written into the
        // page uncompressed, in the parentheses of a PDF string.
        QVERIFY(bytes.contains("(1 / 2)"));
        QVERIFY(bytes.contains("(2 / 2)"));
        // They belong to that status only.
        QVERIFY(AddAndWait(window, {green_}));
        // Another add brings a new status, and the buttons for the last PDF go with the old one.
        QVERIFY(!open->isVisibleTo(&window) && !folder->isVisibleTo(&window));
    }

    // Quit (the menu, Ctrl+Q or closing the window) asks whether to save only when pages
    // would be lost: changed since the last save, or never saved.
    void quitAsksOnlyWhenPagesWouldBeLost() {
        qv::TfmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString asked;
        // Closes the window the way `how` says and answers the question, if one comes, with
        // `answer`; returns whether the window closed.
        const auto quit = [&](const char* how, QMessageBox::StandardButton answer) -> bool {
            // The text is emptied first, so after the call an empty string means that no question
            // came, and not that the last one is still remembered.
            asked.clear();
            window.show();
            window.activateWindow();
            // Ctrl+Q is a shortcut and reaches its command in the active window only, so the
            // window is shown and made active before each try. A window that does not become
            // active counts as not closed.
            if (!QTest::qWaitForWindowActive(&window))
                return false;
            AnswerModal([&asked, answer](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                // When the window closes without asking, there is no box; the lambda then leaves
                // asked empty and presses nothing.
                if (!box)
                    return;
                asked = box->windowTitle() + " | " + box->text();
                QVERIFY(box->button(QMessageBox::Save) && box->button(QMessageBox::Discard) &&
                        box->button(QMessageBox::Cancel));
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Save));
                box->button(answer)->click();
            });
            if (QByteArray(how) == "menu") {
                window.Controls().miQuit->trigger();
            } else if (QByteArray(how) == "Ctrl+Q") {
                QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
            } else {
                window.close();
            }
            // If no question came, the timer set above has not fired yet. It is let run now, while
            // there is nothing to answer; left over, it would press a button in the next dialog.
            QCoreApplication::processEvents();
            return !window.isVisible();
        };
        const QString question = QStringLiteral("Quireon Varu | Save the PDF first?");

        // Cancel is passed so that an unexpected question would keep the window open and fail this
        // check.
        QVERIFY(quit("close", QMessageBox::Cancel)); // no pages: nothing to lose
        QVERIFY(asked.isEmpty());

        QVERIFY(AddAndWait(window, {red_, blue_}));
        // The three ways out have to meet the same question. Cancel keeps the window and its
        // pages, so the loop can go round again with nothing restored in between.
        for (const char* how : {"menu", "Ctrl+Q", "close"}) {
            QVERIFY2(!quit(how, QMessageBox::Cancel), how);
            QCOMPARE(asked, question);
        }
        QCOMPARE(ImageColumn(window).size(), 2);
        // Discard closes the window, but the object and its pages live on. The steps below show it
        // again and still find pages that were not saved.
        QVERIFY(quit("menu", QMessageBox::Discard));
        QCOMPARE(asked, question);

        // Save: the save dialog, and the window closes once the file is written.
        const QString pdf = WorkPath("saved-on-quit.pdf");
        QFile::remove(pdf);
        // The dialog's answer is arranged from inside the question, just before Save is pressed,
        // because pressing it leads on to the save dialog. Closing is over when the export has
        // ended, which is why the test then waits for the window to become idle and to vanish.
        gui_test::AnswerBoxWhenShown([&](QWidget* modal) {
            gui_test::AnswerSaveDialog(window, pdf);
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Save)->click();
        });
        window.show();
        window.close();
        QVERIFY(window.isVisible() || !QFile::exists(pdf));
        QVERIFY(WaitIdle(window));
        QTRY_VERIFY(!window.isVisible());
        QVERIFY(QFile::exists(pdf));

        // Saved and unchanged: no question. A turn asks again; taking it back does not.
        QVERIFY(quit("close", QMessageBox::Cancel));
        // The two pages are as they were saved, so closing asks nothing. The turn that follows
        // makes them differ from the file, and Undo brings them back to the saved state, which
        // again needs no question.
        QVERIFY(asked.isEmpty());
        window.show();
        window.Controls().tbnRotate->click();
        QVERIFY(WaitIdle(window));
        QVERIFY(!quit("close", QMessageBox::Cancel));
        QCOMPARE(asked, question);
        window.miUndo->trigger();
        QVERIFY(quit("close", QMessageBox::Cancel));
        QVERIFY(asked.isEmpty());

        // Save, then no file chosen: the window stays.
        window.show();
        window.Controls().tbnRotate->click();
        QVERIFY(WaitIdle(window));
        gui_test::AnswerBoxWhenShown([&](QWidget* modal) {
            // The save dialog opens as a result of the click on the next line, so its refusal is
            // queued first. With no file chosen nothing has been saved, and the window must stay
            // open with no work running.
            QTimer::singleShot(0, [&] { window.sdSavePDF->reject(); });
            qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Save)->click();
        });
        window.close();
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
        QVERIFY(!window.Busy());
    }

    // The standard keys reach their commands; Delete asks before removing, and in a margin
    // box it stays the box's own key.
    void standardKeys_data() {
        // A key and its modifiers are packed into one int, which a data column can carry without
        // registering a type. The test unpacks it with fromCombined before sending the key.
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("modal");
        // The second column names what has to come up: a file dialog by its object name, a
        // question by its text. The lambda in the test fills the same variable from whichever of
        // the two appears.
        QTest::newRow("Ctrl+O adds") << (Qt::CTRL | Qt::Key_O).toCombined() << "odAddFile";
        QTest::newRow("Ctrl+S saves") << (Qt::CTRL | Qt::Key_S).toCombined() << "sdSavePDF";
        QTest::newRow("Delete removes") << QKeyCombination(Qt::Key_Delete).toCombined()
                                        << "Do you really want to "
                                           "remove this page?";
        QTest::newRow("Ctrl+Q quits")
            << (Qt::CTRL | Qt::Key_Q).toCombined() << "Save the PDF first?";
    }
    void standardKeys() {
        QFETCH(int, key);
        QFETCH(QString, modal);
        qv::TfmMain window;
        window.show();
        QVERIFY(AddAndWait(window, {red_, blue_}));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QKeyCombination keys = QKeyCombination::fromCombined(key);
        QString shown;
        AnswerModal([&](QWidget* up) {
            if (auto* box = qobject_cast<QMessageBox*>(up)) {
                shown = box->text();
                // The question on quitting has a Cancel button and the one on removing has No, so
                // the box's own buttons decide which is pressed. Either way both pages are still
                // there afterwards.
                box->button(box->button(QMessageBox::Cancel) ? QMessageBox::Cancel
                                                             : QMessageBox::No)
                    ->click();
            } else if (auto* dialog = qobject_cast<QFileDialog*>(up)) {
                shown = dialog->objectName();
                dialog->reject();
            }
        });
        window.Controls().sgPages->setFocus();
        QTest::keyClick(window.Controls().sgPages, keys.key(), keys.keyboardModifiers());
        QCOMPARE(shown, modal);
        QCOMPARE(window.Pages().PageCount(), 2);

        if (keys.key() == Qt::Key_Delete) {
            // In a margin box, Delete edits the number.
            shown.clear();
            window.activateWindow(); // the question took the focus with it
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QSpinBox* box = window.Controls().seMarginTop;
            box->setFocus();
            box->selectAll();
            QTest::keyClick(box, Qt::Key_Delete);
            // A question would have opened inside keyClick and left its text in shown only through
            // an answer; running the events here gives one that was merely queued the time to
            // appear before the check.
            QCoreApplication::processEvents();
            QVERIFY(shown.isEmpty());
            QCOMPARE(window.Pages().PageCount(), 2);
            // The number was selected and Delete has emptied it, so just the suffix is left. The
            // key was taken by the box, and the pages are untouched.
            QCOMPARE(box->text(), QStringLiteral(" mm"));
            // With the list focused again, the same key removes the selected page once Yes is
            // pressed, which leaves one of the two.
            AnswerModal([](QWidget* up) { ClickMessageButton(up, QMessageBox::Yes); });
            window.Controls().sgPages->setFocus();
            qDebug() << window.Controls().miRemove->isEnabled() << QApplication::activeWindow()
                     << QApplication::focusWidget() << window.Pages().Selected() << box->text();
            QTest::keyClick(window.Controls().sgPages, Qt::Key_Delete);
            QCOMPARE(window.Pages().PageCount(), 1);
        }
    }

    // The file dialogs start in the pictures folder, then in the folder last used with each.
    void dialogsRememberTheirFolders() {
        // QDir::home() has to be the tests' own home, set in initTestCase before the first test,
        // because the Pictures folder under it is deleted with its contents further down.
        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        const QString saves = WorkPath("my-pdfs");
        QVERIFY(QDir().mkpath(saves));
        QFile::remove(saves + "/remembered.pdf"); // or the save dialog asks to replace it
        // Folders remembered by earlier tests are wiped, so the first window has nothing to go by.
        // The names given here must be those the program uses, or its settings would not be
        // reached.
        QSettings(QStringLiteral("quireon-varu"), QStringLiteral("quireon-varu")).clear();
        // Without a pictures folder: the home folder.
        QDir(pictures).removeRecursively();
        {
            // The window lives in a block of its own and is gone before the pictures folder is
            // made. A dialog that was dismissed must not count as the use of a folder, or the next
            // window would start in the home folder.
            qv::TfmMain window;
            QString folder;
            AnswerModal([&](QWidget*) {
                folder = window.odAddFile->directory().absolutePath();
                window.odAddFile->reject();
            });
            window.Controls().miAdd->trigger();
            QCOMPARE(folder, QDir::homePath());
        }
        QVERIFY(QDir().mkpath(pictures));

        QString addFolder, saveFolder;
        {
            qv::TfmMain window;
            AnswerModal([&](QWidget*) {
                addFolder = window.odAddFile->directory().absolutePath();
                TypeFileName(window.odAddFile, red_);
                static_cast<QDialog*>(window.odAddFile)->accept();
            });
            window.Controls().miAdd->trigger();
            QVERIFY(WaitIdle(window));
            // Pictures now exists and is chosen over the home folder. The images were added from
            // another folder by then, yet the save dialog starts in Pictures as well: the two
            // dialogs remember separately.
            QCOMPARE(addFolder, pictures);
            AnswerModal([&](QWidget*) {
                saveFolder = window.sdSavePDF->directory().absolutePath();
                TypeFileName(window.sdSavePDF, saves + "/remembered.pdf");
                static_cast<QDialog*>(window.sdSavePDF)->accept();
            });
            window.Controls().miSavePDF->trigger();
            QVERIFY(WaitIdle(window));
            QCOMPARE(saveFolder, pictures);
            QVERIFY(QFile::exists(saves + "/remembered.pdf"));
        }
        // A window of a later run.
        qv::TfmMain window;
        AnswerModal([&](QWidget*) {
            addFolder = window.odAddFile->directory().absolutePath();
            window.odAddFile->reject();
        });
        window.Controls().miAdd->trigger();
        // The third window has never opened a dialog, so what it knows comes from the stored
        // settings: the images' folder for adding and my-pdfs for saving.
        QCOMPARE(addFolder, QFileInfo(red_).absolutePath());
        QVERIFY(AddAndWait(window, {red_}));
        AnswerModal([&](QWidget*) {
            saveFolder = window.sdSavePDF->directory().absolutePath();
            window.sdSavePDF->reject();
        });
        window.Controls().miSavePDF->trigger();
        // The dialog is read and then rejected; an answer inside the modal loop is the one moment
        // at which its starting folder can be seen.
        QCOMPARE(saveFolder, saves);
    }

    void exportErrorIsShown() {
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {red_}));
        const QString pdf = WorkPath("no-such-folder/out.pdf");
        QString shown;
        AnswerModal([&](QWidget*) {
            // The dialog itself refuses a missing folder: hand the name over as the user's.
            TypeFileName(window.sdSavePDF, pdf);
            static_cast<QDialog*>(window.sdSavePDF)->accept();
        });
        // The export fails on its worker; the window reports it when it has ended.
        gui_test::AnswerBoxWhenShown([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            shown = box->text();
            box->accept();
        });
        window.Controls().bbnSavePDF->click();
        // The click returns once the worker has started. The box comes up while this wait runs the
        // events, is answered there, and the text is ready to be checked after it.
        QVERIFY(WaitIdle(window));
        QVERIFY2(shown.contains(pdf), qPrintable(shown));
        // The status says that the export failed and names the file, instead of keeping
        // " Writing page 1".
        QVERIFY2(window.StatusText().startsWith(" PDF is not generated: ") &&
                     window.StatusText().contains(pdf),
                 qPrintable(window.StatusText()));
    }

    // Names that are not UTF-8 reach the files as their bytes: added by a name as Qt lists it,
    // dropped as a URL, and saved into a folder with such a name.
    void namesThatAreNotUtf8() {
        const QByteArray folder = QFile::encodeName(QV_TEST_WORK_DIR);
        // The byte E9 is an accented e in Latin-1 and is not valid UTF-8 before a dot. The path is
        // kept as bytes throughout, and QString forms of it are made with QFile::decodeName where
        // Qt asks for one.
        const QByteArray latin = folder + "/caf\xE9.png";
        const QByteArray outFolder = folder + "/d\xE9p\xF4t";
        ::unlink(latin.constData());
        ::unlink((outFolder + "/out.pdf").constData());
        ::rmdir(outFolder.constData());
        // The image is copied under a plain name and then renamed with the system call, which
        // takes the bytes as they are. Files and folders of an earlier run were removed first,
        // since neither the copy nor mkdir replaces what exists.
        QVERIFY(QFile::copy(red_, WorkPath("cafe-to-rename.png")));
        QCOMPARE(::rename(QFile::encodeName(WorkPath("cafe-to-rename.png")).constData(),
                          latin.constData()),
                 0);
        QCOMPARE(::mkdir(outFolder.constData(), 0755), 0);

        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {QFile::decodeName(latin)}));
        QCOMPARE(window.StatusText(), QStringLiteral(" 1 page is added"));
        // The stored name has to be the same bytes as on the disk. A detour through text that
        // replaced the odd byte would make the file impossible to find again.
        QCOMPARE(window.Store().Entry(1).FileName, latin.toStdString());

        QMimeData mime;
        // The bytes are percent-encoded one by one, so E9 becomes %E9, with the slashes kept as
        // they are. This is the form in which a file manager hands over such a name.
        mime.setUrls({QUrl::fromEncoded("file://" + latin.toPercentEncoding("/"))});
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        // Work must have started by the time the drop returns. Without this check the status could
        // still be that of the first add, which has the same text.
        QVERIFY(window.Busy());
        QVERIFY(WaitIdle(window));
        QCOMPARE(window.StatusText(), QStringLiteral(" 1 page is added"));
        QCOMPARE(window.Store().Entry(2).FileName, latin.toStdString());

        gui_test::AnswerSaveDialog(window, QFile::decodeName(outFolder) + "/out.pdf");
        window.Controls().bbnSavePDF->click();
        QVERIFY(WaitIdle(window));
        QVERIFY2(window.StatusText().startsWith(" PDF is generated with 2 pages: \""),
                 qPrintable(window.StatusText()));
        // The result is checked with the system call on the raw bytes, so the same conversion
        // cannot hide a wrong name on both sides.
        QCOMPARE(::access((outFolder + "/out.pdf").constData(), R_OK), 0);
    }

    // The PDF never replaces a page's image, named as it is or through a link.
    void savingOverAPageIsRefused() {
        const QString source = WorkPath("page-source.png");
        const QString link = WorkPath("page-source-link.png");
        QFile::remove(source);
        QFile::remove(link);
        // QFile::copy and QFile::link do not replace an existing file, so the leftovers of an
        // earlier run are removed above. The link points at the page's image, which makes it a
        // second name for the same file.
        QVERIFY(QFile::copy(red_, source));
        QVERIFY(QFile::link(source, link));
        // The content is kept before the window touches the file. It is compared after each try,
        // because a refusal that came after the file was opened for writing would already have
        // emptied it.
        const QByteArray before = ReadFile(source);
        qv::TfmMain window;
        QVERIFY(AddAndWait(window, {source}));
        for (const QString& target : {source, link}) {
            QString shown;
            // Yes to the dialog's question whether to replace the file; then the refusal.
            gui_test::AnswerBoxWhenShown([&](QWidget* question) {
                // The watch for the second box is set before Yes is pressed, since the refusal
                // follows from that click while the first answer is still running.
                gui_test::AnswerBoxWhenShown([&](QWidget* box) {
                    shown = qobject_cast<QMessageBox*>(box)->text();
                    qobject_cast<QMessageBox*>(box)->accept();
                });
                ClickMessageButton(question, QMessageBox::Yes);
            });
            gui_test::AnswerSaveDialog(window, target);
            window.Controls().bbnSavePDF->click();
            // The refusal comes before any work starts, so the window is idle as soon as the click
            // returns, and the status is still that of the add.
            QVERIFY(!window.Busy());
            QVERIFY2(shown.contains(QFileInfo(target).fileName()), qPrintable(shown));
            QCOMPARE(ReadFile(source), before);
            QCOMPARE(window.StatusText(), QStringLiteral(" 1 page is added"));
        }
    }

    // A page whose image cannot be encoded ends the export with a message naming the page and
    // its file, and the window selects that page.
    void pageThatCannotBeEncodedIsSelected() {
        qv::TfmMain window;
        // The image is one pixel wider than the 65500 that libjpeg takes, so it can be added and
        // shown as a page but not encoded. It stands between two ordinary pages, which makes the
        // page number in the message worth checking.
        const QString wide = QStringLiteral(QV_TEST_DATA_DIR "/app/too-wide-65501x1.png");
        QVERIFY(AddAndWait(window, {red_, wide, blue_}));
        // The selection is put on page 3 first, so that finding it on page 2 afterwards shows that
        // the window moved it there.
        window.Pages().SelectRow(3);
        const QString pdf = WorkPath("wide-page.pdf");
        QFile::remove(pdf);
        QString shown;
        gui_test::AnswerBoxWhenShown([&](QWidget* modal) {
            shown = qobject_cast<QMessageBox*>(modal)->text();
            qobject_cast<QMessageBox*>(modal)->accept();
        });
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        QVERIFY(WaitIdle(window));
        QVERIFY2(shown.contains(QStringLiteral("page 2 (\"") + wide + "\"): JPEG error"),
                 qPrintable(shown));
        QCOMPARE(window.Pages().Selected(), 2);
        // The grid counts rows from 0, so page 2 is row 1. The page list and the grid are checked
        // separately, because one could be moved without the other.
        QCOMPARE(window.Controls().sgPages->currentRow(), 1);
        QVERIFY(!QFile::exists(pdf));
    }

    void iconWidthRule_data() {
        QTest::addColumn<int>("computed");
        QTest::addColumn<int>("used");
        // Widths from 20 to 24 are drawn with the 24 pixel icons and those from 30 to 36 with the
        // 32 pixel ones. The values just outside, 19, 25, 29 and 37, come back unchanged and mark
        // where the two ranges end.
        for (const auto& [computed, used] : std::initializer_list<std::pair<int, int>>{{16, 16},
                                                                                       {19, 19},
                                                                                       {20, 24},
                                                                                       {22, 24},
                                                                                       {24, 24},
                                                                                       {25, 25},
                                                                                       {28, 28},
                                                                                       {29, 29},
                                                                                       {30, 32},
                                                                                       {33, 32},
                                                                                       {36, 32},
                                                                                       {37, 37}})
            QTest::addRow("%d", computed) << computed << used;
    }
    void iconWidthRule() {
        QFETCH(int, computed);
        QFETCH(int, used);
        QCOMPARE(qv::TfmMain::ImageList1GetWidthForPPI(computed), used);
    }

    void minimumSize() {
        qv::TfmMain window;
        window.show();
        window.resize(600, 400);
        // The size asked for is smaller than the window's minimum on both sides, so each is raised
        // to it. The larger size afterwards is taken as it is.
        QCOMPARE(window.size(), QSize(798, 568));
        window.resize(1200, 900);
        QCOMPARE(window.size(), QSize(1200, 900));
    }

    // No control covers another, at the smallest size the window takes and at larger ones:
    // a click meant for one must never reach the one drawn over it. The status bar's work
    // controls are shown too, as while work runs.
    void controlsDoNotOverlap_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("minimum") << QSize(798, 568);
        QTest::newRow("a little wider") << QSize(830, 600);
        QTest::newRow("large") << QSize(1280, 900);
    }
    void controlsDoNotOverlap() {
        QFETCH(QSize, size);
        qv::TfmMain window;
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // These three are hidden while nothing runs, and a clash with them would otherwise go
        // unseen. The events are run afterwards so that the layout makes room for them before the
        // places are read.
        for (const char* name : {"pbProgress", "bbnCancel", "bbnFailedFiles"})
            window.findChild<QWidget*>(name)->show();
        QCoreApplication::processEvents();
        QCOMPARE(window.size(), size);

        // The controls a user can see and click; the parts of a control (a spin box's edit
        // field, a list's header) belong to it.
        const auto isControl = [](const QWidget* widget) {
            return qobject_cast<const QAbstractButton*>(widget) ||
                   qobject_cast<const QAbstractSpinBox*>(widget) ||
                   qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLabel*>(widget) ||
                   qobject_cast<const QAbstractItemView*>(widget) ||
                   qobject_cast<const QProgressBar*>(widget) ||
                   qobject_cast<const QMenuBar*>(widget) ||
                   qobject_cast<const qv::TPreviewScreen*>(widget);
        };
        QList<QWidget*> controls;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            // Hidden controls cannot be clicked and are left out, and so are children that are
            // windows of their own, such as dialogs, which have their own place on the screen.
            if (!isControl(widget) || !widget->isVisibleTo(&window) || widget->isWindow())
                continue;
            bool part = false;
            // The parents are followed up to the main window. A control inside another one, like
            // the list of a combo box, naturally lies over it and would be reported as an overlap
            // if it were kept.
            for (QWidget* up = widget->parentWidget(); up && up != &window; up = up->parentWidget())
                part = part || isControl(up);
            if (!part)
                controls << widget;
        }
        // Guards the loops below: if the search found few or no controls, they would pass without
        // having compared anything.
        QVERIFY(controls.size() > 20);
        const auto place = [&](const QWidget* widget) {
            // A widget's position is relative to its parent, so it is mapped to the window; only
            // then can controls from different containers be compared.
            return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        };
        const auto describe = [&](const QWidget* widget) {
            const QRect r = place(widget);
            return QStringLiteral("%1 (%2,%3 %4x%5)")
                .arg(widget->objectName())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        for (qsizetype i = 0; i < controls.size(); ++i) {
            QVERIFY2(window.rect().contains(place(controls[i])),
                     qPrintable(describe(controls[i]) + " leaves the window"));
            // Starting at i + 1 takes each pair once and does not compare a control with itself.
            // Controls that merely touch pass: columns 0 to 9 and 10 to 19 share no pixel.
            for (qsizetype j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!place(controls[i]).intersects(place(controls[j])),
                         qPrintable(describe(controls[i]) + " overlaps " + describe(controls[j])));
        }
    }

    void aboutWindow() {
        qv::TfmAbout about;
        const auto& c = about.Controls();
        QCOMPARE(about.windowTitle(), QStringLiteral("About Quireon Varu"));
        QCOMPARE(about.size(), QSize(536, 246));
        // Equal smallest and largest sizes are what keeps the user from resizing the window.
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QCOMPARE(c.laReleaseDate->text(), QStringLiteral("Release date: 2021/12/29"));
        QCOMPARE(c.Label1->text(), QStringLiteral("Quireon Varu to create a PDF from photos"));
        QVERIFY(c.mInfo->isReadOnly());
        QVERIFY(!c.Image1->pixmap().isNull());

        // The link: hand cursor, blue while hovered, opened with the desktop's handler.
        const QUrl page(c.stHomePage->text());
        // The text of the label is itself the address, here a local README.md that has to exist,
        // so the link leads somewhere on the machine running the tests.
        QVERIFY(page.isLocalFile());
        QVERIFY(QFile::exists(page.toLocalFile()));
        QVERIFY(page.toLocalFile().endsWith("README.md"));
        QCOMPARE(c.stHomePage->cursor().shape(), Qt::PointingHandCursor);
        QEvent enter(QEvent::Enter);
        // The hover is sent as events, so the colour does not depend on where the real mouse is.
        // On leaving, the label must take the window's own text colour again and not a fixed
        // black.
        QApplication::sendEvent(c.stHomePage, &enter);
        QCOMPARE(c.stHomePage->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(c.stHomePage, &leave);
        QCOMPARE(c.stHomePage->palette().color(QPalette::WindowText),
                 about.palette().color(QPalette::WindowText));
        QUrl opened;
        // The hook takes the place of the desktop's handler, so the click records the address and
        // opens nothing.
        about.OpenUrl = [&](const QUrl& url) { opened = url; };
        QTest::mouseClick(c.stHomePage, Qt::LeftButton);
        QCOMPARE(opened, page);

        // Enter right after showing presses OK.
        QVERIFY(c.bbnOK->isDefault());
        QWidget* focused = nullptr;
        // The focus is read inside the dialog's loop, while the window is up. Return is sent to
        // the dialog itself, so it has to find the default button by its own means; otherwise
        // exec() would not come back.
        AnswerModal([&](QWidget* modal) {
            focused = modal->focusWidget();
            QTest::keyClick(modal, Qt::Key_Return);
        });
        QCOMPARE(about.exec(), int(QDialog::Accepted));
        QCOMPARE(focused, c.bbnOK);
    }

    void aboutFromTheMainWindow() {
        qv::TfmMain window;
        qv::TfmAbout about(&window);
        // The main window shows the about window it is handed here. The pointer is to a local
        // object declared after the window, so no command may use it once the test has ended.
        window.fmAbout = &about;
        QWidget* shown = nullptr;
        AnswerModal([&](QWidget* modal) {
            shown = modal;
            about.Controls().bbnOK->click();
        });
        window.Controls().miAbout->trigger();
        QCOMPARE(shown, &about);
    }

    void splashClosesOnAClick() {
        qv::TfmSplash splash;
        splash.show();
        QVERIFY(QTest::qWaitForWindowExposed(&splash));
        QVERIFY(!splash.SplashDone);
        QTest::mouseClick(&splash, Qt::LeftButton, {}, QPoint(100, 100));
        // A click does what the timer would have done: it sets the flag, closes the window and
        // stops the timer, which would otherwise fire after the splash is gone.
        QVERIFY(splash.SplashDone);
        QVERIFY(!splash.isVisible());
        QVERIFY(!splash.Timer1->isActive());
    }

    void splashWindow() {
        qv::TfmSplash splash;
        QCOMPARE(splash.Controls().laReleaseDate->text(),
                 QStringLiteral("Release date: 2021/12/29"));
        QCOMPARE(splash.size(), QSize(494, 204));
        QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!splash.Timer1->isActive());
        // The clock starts before the window is shown, so the time measured covers the timer's
        // whole run and cannot come out shorter than it.
        QElapsedTimer clock;
        clock.start();
        splash.show();
        QVERIFY(!splash.SplashDone);
        QVERIFY(splash.Timer1->isActive());
        QCOMPARE(splash.Timer1->interval(), 3000);
        QSignalSpy tick(splash.Timer1, &QTimer::timeout);
        // The spy is set up after show() and waits in an event loop until the timer fires. The
        // long limit is for slow machines; the check that follows sets a lower bound of 3000 ms
        // and no upper one.
        QVERIFY(tick.wait(60000));
        QVERIFY2(clock.elapsed() >= 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(splash.SplashDone);
        QVERIFY(!splash.Timer1->isActive());
        // A later show neither resets the flag nor restarts the timer.
        splash.hide();
        splash.show();
        QVERIFY(splash.SplashDone);
        // The timer belongs to the first showing. With SplashDone already true, a later show keeps
        // the window up with nothing set to close it.
        QVERIFY(!splash.Timer1->isActive());
    }

    // Each page shows a small picture of itself, at most 64 pixels long, which follows its
    // turns and their undoing.
    void thumbnailsFollowThePages() {
        const QString wide = MakePng("wide-200x100.png", 200, 100, Qt::red);
        qv::TfmMain window;
        window.show();
        QVERIFY(AddAndWait(window, {wide, blue_}));
        const auto thumbnail = [&](int row) {
            return window.Controls().sgPages->item(row, qv::ColumnImage)->icon();
        };
        const auto size = [&](int row) {
            const QList<QSize> sizes = thumbnail(row).availableSizes();
            // An item without an icon gives an empty size, so a thumbnail that was not made fails
            // the comparison instead of reading past an empty list.
            return sizes.isEmpty() ? QSize() : sizes.first();
        };
        // The longer side is brought to 64: 200 x 100 is scaled by 64 / 200 to 64 x 32. The 10 x
        // 30 picture is below the limit and keeps its size.
        QCOMPARE(size(0), QSize(64, 32));
        QCOMPARE(size(1), QSize(10, 30)); // small pictures are not blown up
        const QImage blue = thumbnail(1).pixmap(QSize(10, 30)).toImage();
        // The darker diagonal runs where x equals y, so (5, 15) here and (30, 15) in the red
        // thumbnail are points of the plain colour.
        QCOMPARE(blue.pixelColor(5, 15), QColor(Qt::blue));
        QCOMPARE(thumbnail(0).pixmap(QSize(64, 32)).toImage().pixelColor(30, 15), QColor(Qt::red));
        window.Controls().tbnRotate->click();
        QVERIFY(WaitIdle(window));
        // The turned page is 100 x 200 and its thumbnail 32 x 64. The other page's thumbnail must
        // not change with it.
        QCOMPARE(size(0), QSize(32, 64));
        QCOMPARE(size(1), QSize(10, 30));
        window.miUndo->trigger();
        // There is no wait after Undo or Redo, so the right thumbnail has to be in place when the
        // command returns.
        QCOMPARE(size(0), QSize(64, 32));
        window.miRedo->trigger();
        QCOMPARE(size(0), QSize(32, 64));
    }

    // Ctrl adds a page to the selection, Shift a run of pages; a turn turns them all, one
    // step of the history. The preview shows the page clicked last.
    void turnsApplyToEverySelectedPage() {
        qv::TfmMain window;
        window.show();
        QVERIFY(AddAndWait(window, {red_, green_, blue_}));
        ClickRow(window, 0);
        ClickRow(window, 2, Qt::ControlModifier);
        QCOMPARE(window.Pages().SelectedRows(), (std::vector<int>{1, 3}));
        QCOMPARE(window.Pages().Selected(), 3);
        window.Controls().tbnRotate->click();
        QVERIFY(WaitIdle(window));
        // Red goes from 40 to 20 wide and blue from 10 to 30; green was not selected and stays at
        // 30. A turn of the page shown in the preview alone would have left red at 40.
        QCOMPARE(PageWidths(window), (QList<int>{20, 30, 30}));
        QCOMPARE(window.Pages().SelectedRows(), (std::vector<int>{1, 3}));
        window.miUndo->trigger();
        QCOMPARE(PageWidths(window), (QList<int>{40, 30, 10}));
        // A single Undo took both turns back, and nothing is left after it, so the two turns were
        // one step and the add is not in the history at all.
        QVERIFY(!window.miUndo->isEnabled());

        ClickRow(window, 0);
        // Shift takes the run from the last plain click to this one, so the green page between
        // them is selected too and this time turns from 30 to 10 wide.
        ClickRow(window, 2, Qt::ShiftModifier);
        QCOMPARE(window.Pages().SelectedRows(), (std::vector<int>{1, 2, 3}));
        QCOMPARE(SelectedGridRow(window), 1);
        window.Controls().miRotateCCW->trigger();
        QVERIFY(WaitIdle(window));
        QCOMPARE(PageWidths(window), (QList<int>{20, 10, 30}));
        // A click without a key selects one page again.
        ClickRow(window, 1);
        QCOMPARE(window.Pages().SelectedRows(), (std::vector<int>{2}));
    }

    // Delete asks, worded for the pages selected, and removes them all; Ctrl+Z puts them
    // back where they were. Undo takes back the list's edits in the order they were made,
    // whatever page they were on, and Redo does them again.
    void removedPagesComeBackOnUndo() {
        qv::TfmMain window;
        window.show();
        QVERIFY(AddAndWait(window, {red_, green_, blue_}));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTableWidget* grid = window.Controls().sgPages;
        // Each question takes the focus with it: the window gets it back first.
        const auto keys = [&](QKeyCombination combination,
                              std::function<void(QWidget*)> answer = {}) {
            // Shortcuts need an active window, and each answered box has taken that away. The
            // answer is queued only after the wait: queued earlier, its timer would fire during
            // the wait and find no dialog.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            if (answer)
                AnswerModal(answer);
            grid->setFocus();
            QTest::keyClick(grid, combination.key(), combination.keyboardModifiers());
            QVERIFY(WaitIdle(window));
        };
        const QStringList all{"red-40x20.png", "green-30x10.png", "blue-10x30.png"};

        ClickRow(window, 0);
        window.Controls().tbnRotate->click(); // page 1 turned
        QVERIFY(WaitIdle(window));
        // The turn of page 1 is recorded before the removal. It is still in the history
        // underneath, which the end of the test uses to check the order of undoing.
        ClickRow(window, 0);
        ClickRow(window, 2, Qt::ControlModifier);
        QString asked;
        keys(QKeyCombination(Qt::Key_Delete), [&](QWidget* up) {
            asked = qobject_cast<QMessageBox*>(up)->text();
            ClickMessageButton(up, QMessageBox::No);
        });
        QCOMPARE(asked, QStringLiteral("Do you really want to remove these 2 pages?"));
        QCOMPARE(ImageColumn(window), all);
        keys(QKeyCombination(Qt::Key_Delete),
             [](QWidget* up) { ClickMessageButton(up, QMessageBox::Yes); });
        QCOMPARE(ImageColumn(window), QStringList{"green-30x10.png"});
        // The page that is left is renumbered to 1, although it was page 2 a moment ago.
        QCOMPARE(PageColumn(window), QStringList{"1"});
        QCOMPARE(window.StatusText(), QStringLiteral(" 2 pages are removed"));

        keys(Qt::CTRL | Qt::Key_Z);
        QCOMPARE(ImageColumn(window), all);
        QCOMPARE(PageColumn(window), (QStringList{"1", "2", "3"}));
        // Undo restores the selection along with the pages, so the two that came back are marked.
        // Their gaps are filled where they were, with green between them again.
        QCOMPARE(window.Pages().SelectedRows(), (std::vector<int>{1, 3}));
        // Page 1 returns with its turn, 20 wide and not 40: the removal is a step of its own, and
        // undoing it does not reach the turn before it.
        QCOMPARE(PageWidths(window), (QList<int>{20, 30, 10})); // the turn stays
        keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        QCOMPARE(ImageColumn(window), QStringList{"green-30x10.png"});
        keys(Qt::CTRL | Qt::Key_Z);
        QCOMPARE(ImageColumn(window), all);
        // The next step back is the turn of page 1, made before the removal.
        ClickRow(window, 1);
        keys(Qt::CTRL | Qt::Key_Z);
        // Page 2 was clicked, yet the step taken back is that of page 1, and the selection moves
        // there to show what changed. The history belongs to the list and not to the page
        // selected.
        QCOMPARE(PageWidths(window), (QList<int>{40, 30, 10}));
        QCOMPARE(window.Pages().Selected(), 1);
        QVERIFY(!window.miUndo->isEnabled());

        // One page: the question as it always was.
        keys(QKeyCombination(Qt::Key_Delete), [&](QWidget* up) {
            asked = qobject_cast<QMessageBox*>(up)->text();
            ClickMessageButton(up, QMessageBox::Yes);
        });
        QCOMPARE(asked, QStringLiteral("Do you really want to remove this page?"));
        QCOMPARE(window.StatusText(), QStringLiteral(" Page is removed"));
        QCOMPARE(ImageColumn(window), all.mid(1));
    }

    // Rows dragged within the list land in the gap where they are dropped, and so do files
    // dropped on the list (files dropped on the preview are added after the last page).
    void dropsLandWhereTheyAreDropped() {
        qv::TfmMain window;
        window.show();
        QVERIFY(AddAndWait(window, {red_, green_, blue_}));
        QTableWidget* grid = window.Controls().sgPages;
        const auto top = [&](int row) { return grid->rowViewportPosition(row); };
        // Half a row decides where a drop lands: above the middle it goes before the row, below
        // the middle after it. The drops below stay two pixels clear of the limits.
        const int half = grid->rowHeight(0) / 2;
        ClickRow(window, 1);
        ClickRow(window, 2, Qt::ControlModifier);
        QMimeData rows;
        // The data is the address of the list the rows come from, written as a decimal number. The
        // list compares it with its own, so the "1" used further down counts as rows of another
        // list and is refused.
        rows.setData(qv::TPageGrid::RowsMimeType(),
                     QByteArray::number(reinterpret_cast<quintptr>(grid)));
        QVERIFY(DropOnList(window, rows, top(0) + 2)); // above the middle of the first row
        QCOMPARE(ImageColumn(window),
                 QStringList({"green-30x10.png", "blue-10x30.png", "red-40x20.png"}));
        QCOMPARE(PageColumn(window), (QStringList{"1", "2", "3"}));
        // The moved rows stay selected at their new places. Green was page 2 and blue page 3; they
        // are now 1 and 2, and blue, clicked last, is the page still shown.
        QCOMPARE(window.Pages().SelectedRows(), (std::vector<int>{1, 2}));
        QCOMPARE(window.Pages().Selected(), 2); // the page clicked last is still shown
        window.miUndo->trigger();
        QCOMPARE(ImageColumn(window),
                 QStringList({"red-40x20.png", "green-30x10.png", "blue-10x30.png"}));
        // Rows of another list are not this list's to move.
        QMimeData foreign;
        foreign.setData(qv::TPageGrid::RowsMimeType(), "1");
        QVERIFY(!DropOnList(window, foreign, top(0) + 2));

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(blue_), QUrl::fromLocalFile(green_)});
        // The drop is below the middle of the first row, so the files go in as pages 2 and 3, in
        // the order of the URLs: blue, then green. The pages that followed are pushed down.
        QVERIFY(DropOnList(window, files, top(0) + half + 2)); // below the middle of row 1
        QVERIFY(WaitIdle(window));
        QCOMPARE(ImageColumn(window),
                 QStringList({"red-40x20.png", "blue-10x30.png", "green-30x10.png",
                              "green-30x10.png", "blue-10x30.png"}));
        // The page numbers run on from top to bottom again, while the hidden index column keeps
        // the order of adding and so tells the two blue images apart.
        QCOMPARE(PageColumn(window), (QStringList{"1", "2", "3", "4", "5"}));
        // The hidden column names each page's image by the number it was added under.
        QCOMPARE(PageColumn(window, qv::ColumnIndex), (QStringList{"1", "4", "5", "2", "3"}));
        QCOMPARE(window.StatusText(), QStringLiteral(" 2 pages are added"));
        // A point near the bottom of the list is below the last row, where no row gives a half to
        // go by; the files are then put at the end.
        QVERIFY(DropOnList(window, files, grid->viewport()->height() - 2)); // below the last
        QVERIFY(WaitIdle(window));
        QCOMPARE(ImageColumn(window).mid(5), QStringList({"blue-10x30.png", "green-30x10.png"}));
    }
};

QTEST_MAIN(TestWindows)
#include "windows_test.moc"
