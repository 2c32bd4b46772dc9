// The main window while long work runs: driven with stand-in operations that wait at a gate
// the test opens, so that the work is as slow as the test needs. A stand-in that finds the
// gate closed for long goes on by itself: a window that waited for it on its own thread
// would then show up as late instead of hanging the test.
#include "app/uMain.h"
#include "gui_helpers.h"
#include "ui_uMain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

using gui_test::ImageColumn;
using gui_test::WaitIdle;

namespace {

// Lets calls through by number: call k waits until at least k passes have been opened. The
// wait is bounded only so that a test that forgets a pass fails instead of hanging; on
// destruction every call still waiting goes through before the gate is gone.
class TGate {
public:
    TGate() = default;
    TGate(const TGate&) = delete;
    TGate& operator=(const TGate&) = delete;
    ~TGate() {
        std::unique_lock lock(mutex_);
        opened_ = std::numeric_limits<int>::max();
        changed_.notify_all();
        changed_.wait(lock, [&] { return waiting_ == 0; });
    }
    void Open(int passes) {
        {
            std::lock_guard lock(mutex_);
            opened_ += passes;
        }
        changed_.notify_all();
    }
    void Wait(int number) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return number <= opened_; });
        --waiting_;
        changed_.notify_all();
    }
    // Calls numbered in the order they arrive.
    void WaitInTurn() {
        int number = 0;
        {
            std::lock_guard lock(mutex_);
            number = ++calls_;
        }
        Wait(number);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int opened_ = 0;
    int calls_ = 0;
    int waiting_ = 0;
};

// The number at the end of a stand-in's file name: "/pictures/photo12.png" is 12.
int NumberOf(const std::string& path) {
    const std::size_t end = path.rfind('.');
    std::size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(path[start - 1])))
        --start;
    return std::stoi(path.substr(start, end - start));
}

// Pictures made from their names: file k is 10 + k pixels wide, 8 high, of one colour; a
// name with "bad" does not decode; a "big" one is 700 x 700.
const QColor PictureColour(200, 100, 40);
qv::TBGRABitmap PictureOf(const std::string& path) {
    if (path.find("bad") != std::string::npos)
        throw qv::EImageError("The image format is unknown.");
    const bool big = path.find("big") != std::string::npos;
    return qv::TBGRABitmap(big ? 700 : 10 + NumberOf(path), big ? 700 : 8,
                           qv::TBGRAPixel{40, 100, 200, 255});
}

// File k of an add decodes once k passes of `loads` are open; the cleaning filter waits its
// turn at `cleans`.
qv::PageImageOperations GatedOperations(TGate& loads, TGate& cleans) {
    qv::PageImageOperations operations = qv::DefaultPageImageOperations();
    operations.Capture = {}; // the stand-in files exist only by name
    operations.LoadReduced = {};
    operations.Load = [&loads](const qv::PageSource& source) {
        loads.Wait(NumberOf(source.FileName));
        return PictureOf(source.FileName);
    };
    operations.Clean = [&cleans](const qv::TBGRABitmap& source) {
        cleans.WaitInTurn();
        qv::TBGRABitmap bitmap = source.Clone();
        for (std::size_t i = 0; i < bitmap.PixelCount(); ++i)
            bitmap.Data()[i].red = 255 - bitmap.Data()[i].red;
        return bitmap;
    };
    return operations;
}

QStringList Names(int count, int badAt = -1) {
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("/pictures/%1%2.png").arg(i == badAt ? "bad" : "photo").arg(i);
    return names;
}

QProgressBar* Progress(qv::TfmMain& window) {
    return window.findChild<QProgressBar*>(QStringLiteral("pbProgress"));
}

QPushButton* CancelButton(qv::TfmMain& window) {
    return window.findChild<QPushButton*>(QStringLiteral("bbnCancel"));
}

// A timer started now fires while the work is still held at its gate: the window's thread
// is free. A window thread doing the work would wait at the gate, and the timer never fire.
void CheckEventLoopTurns() {
    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(10);
    QVERIFY(fired.wait(60000));
}

// Which page commands are enabled, in a fixed order: add, remove, top, up, down, bottom,
// rotate, rotate back, clean, save.
QString EnabledCommands(const qv::TfmMain& window) {
    const auto& c = window.Controls();
    QString flags;
    const QList<QPair<QAction*, QWidget*>> commands = {
        {c.miAdd, c.tbnAdd},
        {c.miRemove, c.tbnRemove},
        {c.miTop, c.tbnTop},
        {c.miUp, c.tbnUp},
        {c.miDown, c.tbnDown},
        {c.miBottom, c.tbnBottom},
        {c.miRotate, c.tbnRotate},
        {c.miRotateCCW, c.tbnRotateCCW},
        {c.miCleanImage, c.tbnCleanImage},
        {c.miSavePDF, c.bbnSavePDF},
    };
    for (const auto& [action, button] : commands) {
        if (action->isEnabled() != button->isEnabled())
            return QStringLiteral("menu and button differ for ") + action->objectName();
        flags += action->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    }
    return flags;
}

bool SamePixels(const qv::TBGRABitmap& a, const qv::TBGRABitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Data(), a.Data() + a.PixelCount(), b.Data());
}

void PressEscape(qv::TfmMain& window) {
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(window.Controls().sgPages, Qt::Key_Escape);
}

} // namespace

class TestJobs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { gui_test::UseHomeOfTheTests("home-jobs"); }

    void addRunsOffTheWindowThread() {
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        window.AddImageFiles(Names(5, 3));
        QVERIFY(window.Busy());
        CheckEventLoopTurns();
        QVERIFY(Progress(window)->isVisible());
        QCOMPARE(Progress(window)->maximum(), 5);
        QCOMPARE(Progress(window)->value(), 0);
        QVERIFY(CancelButton(window)->isVisible());
        QCOMPARE(EnabledCommands(window), QStringLiteral("0000000000"));
        QVERIFY(!window.miUndo->isEnabled());

        gate.Open(2);
        QTRY_COMPARE(Progress(window)->value(), 2);
        // The whole count shows, inside the bar.
        QCOMPARE(Progress(window)->text(), QStringLiteral("2 / 5"));
        QCOMPARE(Progress(window)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        // The grid follows once the window's thread is free again.
        QTRY_COMPARE(ImageColumn(window), QStringList({"photo1.png", "photo2.png"}));
        // The list and the preview stay usable while the rest arrives.
        window.Controls().sgPages->selectRow(1);
        QCOMPARE(window.Pages().Selected(), 2);
        QCOMPARE(window.StatusText(), QStringLiteral(" Adding 5 files"));

        gate.Open(3);
        QVERIFY(WaitIdle(window));
        QCOMPARE(ImageColumn(window),
                 QStringList({"photo1.png", "photo2.png", "photo4.png", "photo5.png"}));
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" 4 pages are added, some are not recognized as valid images"));
        // The page the user turned to while the files arrived stays selected.
        QCOMPARE(window.Pages().Selected(), 2);
        QCOMPARE(gui_test::SelectedRow(window), 2);
        QVERIFY(!Progress(window)->isVisible());
        QVERIFY(!CancelButton(window)->isVisible());
        QCOMPARE(EnabledCommands(window), QStringLiteral("1111111111"));
        // The add kept the pixels of its first page; the pages nobody has looked at are made
        // again when shown.
        const auto cached = [&](int row) {
            const qv::PageList& pages = window.Pages();
            return pages.Store().Cache().Find({pages.StoreIndexOf(row), ""}) != nullptr;
        };
        QVERIFY(cached(1));
        QVERIFY(!cached(3));
        QVERIFY(!cached(4));

        // Which file failed, and why, is in reach of the user.
        QCOMPARE(window.FailedFiles().size(), std::size_t{1});
        QCOMPARE(window.FailedFiles()[0].path, std::string("/pictures/bad3.png"));
        const QString details = window.findChild<QLabel*>(QStringLiteral("StatusPanel"))->toolTip();
        QCOMPARE(details, QStringLiteral("/pictures/bad3.png: is not an image this program reads"));
        QVERIFY(window.findChild<QPushButton*>(QStringLiteral("bbnFailedFiles"))->isVisible());
    }

    void cancelAddKeepsThePagesSoFar_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelAddKeepsThePagesSoFar() {
        QFETCH(bool, byEscape);
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        window.AddImageFiles(Names(8));
        gate.Open(3);
        QTRY_COMPARE(window.Controls().sgPages->rowCount(), 3);
        window.Controls().sgPages->selectRow(2);
        if (byEscape)
            PressEscape(window);
        else
            QTest::mouseClick(CancelButton(window), Qt::LeftButton);
        // Ends at once, although files are still being decoded.
        QVERIFY(!window.Busy());
        QCOMPARE(window.StatusText(), QStringLiteral(" 3 pages are added"));
        QCOMPARE(ImageColumn(window), QStringList({"photo1.png", "photo2.png", "photo3.png"}));
        QCOMPARE(window.Pages().Selected(), 3);
        QCOMPARE(gui_test::SelectedRow(window), 3);
        QCOMPARE(EnabledCommands(window), QStringLiteral("1111001111"));
        // What was still being decoded never arrives.
        gate.Open(100);
        QTest::qWait(100);
        QCOMPARE(window.Controls().sgPages->rowCount(), 3);
    }

    void fullStoreNamesWhatWasNotAdded() {
        TGate gate, cleans;
        gate.Open(qv::MaxPageEntries + 10);
        qv::TfmMain window(GatedOperations(gate, cleans));
        QVERIFY(gui_test::AddAndWait(window, Names(qv::MaxPageEntries - 2)));
        QVERIFY(gui_test::AddAndWait(window, Names(5, 1)));
        // A failed file takes no room: three are tried after it, two fit.
        QCOMPARE(window.StatusText(), QStringLiteral(" 2 pages are added, some are not "
                                                     "recognized as valid images, 2 files are "
                                                     "not added: the page list is full"));
        QCOMPARE(window.Pages().PageCount(), qv::MaxPageEntries);
    }

    void cleaningCancelledOrUndone() {
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        gate.Open(2);
        QVERIFY(gui_test::AddAndWait(window, Names(2)));
        const auto pixels = [&] { return window.Pages().PageBitmap(1); };
        const qv::TBGRABitmap original = pixels()->Clone();

        window.Controls().tbnCleanImage->click();
        QVERIFY(window.Busy());
        CheckEventLoopTurns();
        QCOMPARE(EnabledCommands(window), QStringLiteral("0000000000"));
        // A busy bar (the filter cannot say how far it is) and a status while it runs.
        QVERIFY(Progress(window)->isVisible());
        QCOMPARE(Progress(window)->maximum(), 0);
        QCOMPARE(window.StatusText(), QStringLiteral(" Cleaning page 1"));
        PressEscape(window);
        QVERIFY(!window.Busy());
        QVERIFY(!Progress(window)->isVisible());
        QCOMPARE(window.StatusText(),
                 QStringLiteral(" Cleaning is cancelled, page 1 is unchanged"));
        cleans.Open(1); // the abandoned filter finishes unseen
        QTest::qWait(50);
        QVERIFY(SamePixels(*pixels(), original));
        QVERIFY(!window.miUndo->isEnabled());

        cleans.Open(1);
        window.Controls().miCleanImage->trigger();
        QVERIFY(WaitIdle(window));
        QCOMPARE(window.StatusText(), QStringLiteral(" Page 1 is cleaned"));
        const qv::TBGRABitmap cleaned = pixels()->Clone();
        QVERIFY(!SamePixels(cleaned, original));
        window.Controls().tbnRotate->click();
        QVERIFY(WaitIdle(window));
        QCOMPARE(pixels()->Width(), 8);

        // Ctrl+Z takes back the turn, then the cleaning; Ctrl+Shift+Z does them again.
        const auto keys = [&](QKeyCombination combination) {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(window.Controls().sgPages, combination.key(),
                            combination.keyboardModifiers());
            QVERIFY(WaitIdle(window));
        };
        keys(Qt::CTRL | Qt::Key_Z);
        QVERIFY(SamePixels(*pixels(), cleaned));
        keys(Qt::CTRL | Qt::Key_Z);
        QVERIFY(SamePixels(*pixels(), original));
        QVERIFY(!window.miUndo->isEnabled());
        QVERIFY(window.miRedo->isEnabled());
        cleans.Open(1);
        keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        QVERIFY(SamePixels(*pixels(), cleaned));
        keys(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
        QCOMPARE(pixels()->Width(), 8);
        QVERIFY(!window.miRedo->isEnabled());
        // One history for the list: from the other page, Undo takes back page 1's turn and
        // shows page 1.
        window.Controls().sgPages->selectRow(1);
        QVERIFY(window.miUndo->isEnabled());
        keys(Qt::CTRL | Qt::Key_Z);
        QVERIFY(SamePixels(*pixels(), cleaned));
        QCOMPARE(window.Pages().Selected(), 1);
    }

    void exportRunsOffTheWindowThread() {
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        gate.Open(3);
        QVERIFY(gui_test::AddAndWait(window, Names(3)));
        TGate pages;
        window.PageJobs().beforeExportPage = [&pages](int page) { pages.Wait(page); };
        window.PageJobs().threads = 1; // each page placed as it comes
        const QString pdf = QDir(QV_TEST_WORK_DIR).filePath("jobs-export.pdf");
        QFile::remove(pdf);

        QStringList statuses;
        connect(&window, &qv::TfmMain::StatusChanged, this,
                [&statuses](const QString& text) { statuses << text; });
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        QVERIFY(window.Busy());
        CheckEventLoopTurns();
        QCOMPARE(Progress(window)->maximum(), 3);
        QCOMPARE(EnabledCommands(window), QStringLiteral("0000000000"));
        QVERIFY(!window.Controls().cbPaperSize->isEnabled());
        QVERIFY(!window.Controls().seMarginLeft->isEnabled());
        QVERIFY(!window.Controls().chkPageNo->isEnabled());
        pages.Open(1);
        QTRY_COMPARE(Progress(window)->value(), 1);
        QCOMPARE(window.StatusText(), QStringLiteral(" Writing page 1"));
        pages.Open(2);
        QVERIFY(WaitIdle(window));
        QCOMPARE(statuses, QStringList({" Writing page 1", " Writing page 2", " Writing page 3",
                                        " PDF is generated with 3 pages: \"" + pdf + "\""}));
        QVERIFY(QFile(pdf).size() > 0);
        QVERIFY(window.Controls().cbPaperSize->isEnabled());
        QCOMPARE(EnabledCommands(window), QStringLiteral("1100111111"));
    }

    void cancelExportLeavesTheFile_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelExportLeavesTheFile() {
        QFETCH(bool, byEscape);
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        gate.Open(3);
        QVERIFY(gui_test::AddAndWait(window, Names(3)));
        TGate pages;
        window.PageJobs().beforeExportPage = [&pages](int page) { pages.Wait(page); };
        window.PageJobs().threads = 1;
        const QString pdf = QDir(QV_TEST_WORK_DIR).filePath("jobs-cancelled.pdf");
        QFile existing(pdf);
        QVERIFY(existing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        existing.write("the old contents\n");
        existing.close();

        // The dialog asks before replacing the file.
        gui_test::AnswerBoxWhenShown([](QWidget* box) {
            qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click();
        });
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        pages.Open(1);
        QTRY_COMPARE(window.StatusText(), QStringLiteral(" Writing page 1"));
        if (byEscape)
            PressEscape(window);
        else
            QTest::mouseClick(CancelButton(window), Qt::LeftButton);
        pages.Open(10);
        QVERIFY(WaitIdle(window));
        QFile after(pdf);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("the old contents\n"));
        QVERIFY2(window.StatusText().startsWith(" PDF is not generated: cancelled"),
                 qPrintable(window.StatusText()));
        QCOMPARE(EnabledCommands(window), QStringLiteral("1100111111"));
        QVERIFY(window.Controls().cbPaperSize->isEnabled());
    }

    // Quitting while a save runs asks first: Save lets it finish and closes the window once
    // the file is written; Discard stops it, the old file stays, and the window closes.
    void quitWhileSaving_data() {
        QTest::addColumn<bool>("save");
        QTest::newRow("Save") << true;
        QTest::newRow("Discard") << false;
    }
    void quitWhileSaving() {
        QFETCH(bool, save);
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        gate.Open(3);
        QVERIFY(gui_test::AddAndWait(window, Names(3)));
        TGate pages;
        window.PageJobs().beforeExportPage = [&pages](int page) { pages.Wait(page); };
        window.PageJobs().threads = 1;
        const QString pdf = QDir(QV_TEST_WORK_DIR).filePath("jobs-quit.pdf");
        QFile::remove(pdf);
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        QVERIFY(window.Busy());

        QString asked;
        gui_test::AnswerBoxWhenShown([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            asked = box->text();
            box->button(save ? QMessageBox::Save : QMessageBox::Discard)->click();
        });
        window.close();
        QCOMPARE(asked, QStringLiteral("Save the PDF first?"));
        if (save) {
            QVERIFY(window.isVisible()); // until the file is written
            pages.Open(3);
            QVERIFY(WaitIdle(window));
            QTRY_VERIFY(!window.isVisible());
            QVERIFY(QFile(pdf).size() > 0);
        } else {
            QVERIFY(!window.isVisible());
            pages.Open(3);
            QVERIFY(WaitIdle(window));
            QVERIFY(!QFile::exists(pdf));
        }
    }

    // A page that cannot be encoded stops the export: the page is selected, the status and
    // the message name the failure and the files, and no file is written.
    void failedExportSelectsThePage() {
        TGate gate, cleans;
        gate.Open(3);
        qv::PageImageOperations operations = GatedOperations(gate, cleans);
        operations.Encode = [encode = operations.Encode](const qv::TBGRABitmap& bitmap,
                                                         std::vector<std::uint8_t>& out) {
            if (bitmap.Width() == 12) // the second picture
                throw qv::EImageError("JPEG error");
            encode(bitmap, out);
        };
        qv::TfmMain window(operations);
        QVERIFY(gui_test::AddAndWait(window, Names(3)));
        const QString pdf = QDir(QV_TEST_WORK_DIR).filePath("jobs-failed.pdf");
        QFile::remove(pdf);
        QString shown;
        gui_test::AnswerBoxWhenShown([&](QWidget* box) {
            shown = qobject_cast<QMessageBox*>(box)->text();
            qobject_cast<QMessageBox*>(box)->accept();
        });
        gui_test::AnswerSaveDialog(window, pdf);
        window.Controls().bbnSavePDF->click();
        QVERIFY(WaitIdle(window));
        QCOMPARE(window.Pages().Selected(), 2);
        QCOMPARE(gui_test::SelectedRow(window), 2);
        QVERIFY2(shown.contains(pdf) && shown.contains("photo2.png") &&
                     shown.contains("JPEG error"),
                 qPrintable(shown));
        QVERIFY2(window.StatusText().startsWith(" PDF is not generated: ") &&
                     window.StatusText().contains(pdf),
                 qPrintable(window.StatusText()));
        QVERIFY(!QFile::exists(pdf));
        QCOMPARE(EnabledCommands(window), QStringLiteral("1111111111"));
    }

    // A page whose pixels left the cache is made again off the window's thread: the list
    // and the preview go on, the preview showing the sheet alone until the pixels are ready.
    void previewOfAPageOutOfTheCache() {
        qputenv("QUIREON_VARU_CACHE_MB", "1"); // holds no more than the selected page
        TGate gate, cleans, again;
        gate.Open(3);
        qv::PageImageOperations operations = GatedOperations(gate, cleans);
        auto decoded = std::make_shared<std::map<std::string, int>>();
        auto mutex = std::make_shared<std::mutex>();
        operations.Load = [load = operations.Load, decoded, mutex,
                           &again](const qv::PageSource& source) {
            bool first = false;
            {
                std::lock_guard lock(*mutex);
                first = ++(*decoded)[source.FileName] == 1;
            }
            if (!first)
                again.WaitInTurn();
            return load(source);
        };
        qv::TfmMain window(operations);
        qunsetenv("QUIREON_VARU_CACHE_MB");
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(gui_test::AddAndWait(window, {"/pictures/big1.png", "/pictures/big2.png"}));
        const auto centre = [&] {
            const QImage& preview = window.PreviewBitmap();
            return preview.pixelColor(preview.rect().center());
        };
        // Even the first page is over the budget until it is selected and kept: it is made
        // again for the preview.
        again.Open(1);
        QTRY_COMPARE(centre(), PictureColour);

        window.Controls().sgPages->selectRow(1);
        QCOMPARE(window.Pages().Selected(), 2);
        CheckEventLoopTurns();
        QCOMPARE(centre(), QColor(Qt::white));
        window.Controls().sgPages->selectRow(0); // and back, while page 2 is still being made
        QCOMPARE(window.Pages().Selected(), 1);
        QCOMPARE(centre(), PictureColour);
        again.Open(10);
        QTRY_COMPARE(centre(), PictureColour);
        window.Controls().sgPages->selectRow(1);
        QTRY_COMPARE(centre(), PictureColour);
    }

    // A page out of the cache shows a picture decoded at the size shown at once, then its
    // own pixels, which alone enter the cache; a render the user has left is dropped, its
    // pixels kept nowhere.
    void previewShowsASmallPictureFirst() {
        qputenv("QUIREON_VARU_CACHE_MB", "1"); // holds no more than the selected page
        TGate gate, cleans;
        qv::PageImageOperations operations = GatedOperations(gate, cleans);
        // Full decodes of page 2's file.
        auto loaded = std::make_shared<std::atomic<int>>(0);
        operations.Load = [load = operations.Load, loaded](const qv::PageSource& source) {
            qv::TBGRABitmap bitmap = load(source);
            if (NumberOf(source.FileName) == 2)
                ++*loaded;
            return bitmap;
        };
        const QColor small(0, 200, 0);
        operations.LoadReduced = [small](const qv::PageSource&, qv::ImageSize least) {
            return qv::ReducedBitmap{
                qv::TBGRABitmap(least.width, least.height,
                                qv::TBGRAPixel{static_cast<std::uint8_t>(small.blue()),
                                               static_cast<std::uint8_t>(small.green()),
                                               static_cast<std::uint8_t>(small.red()), 255}),
                {700, 700}};
        };
        qv::TfmMain window(operations);
        qunsetenv("QUIREON_VARU_CACHE_MB");
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(gui_test::AddAndWait(window, {"/pictures/big1.png", "/pictures/big2.png"}));
        const auto centre = [&] {
            const QImage& preview = window.PreviewBitmap();
            return preview.pixelColor(preview.rect().center());
        };
        QTRY_COMPARE(centre(), small);
        QVERIFY(!window.Store().Cache().Find({1, ""}));
        gate.Open(1);
        QTRY_COMPARE(centre(), PictureColour);
        QVERIFY(window.Store().Cache().Find({1, ""}));

        window.Controls().sgPages->selectRow(1); // its full decode waits at the gate
        QTRY_COMPARE(centre(), small);
        window.Controls().sgPages->selectRow(0);
        QCOMPARE(centre(), PictureColour);
        gate.Open(1);
        QTRY_COMPARE(loaded->load(), 1);
        QCOMPARE(centre(), PictureColour);
        // Page 2's pixels were dropped: shown again, it is decoded again.
        window.Controls().sgPages->selectRow(1);
        QTRY_COMPARE(centre(), PictureColour);
        QCOMPARE(loaded->load(), 2);
    }

    // The memory that the C library keeps free for the next photo goes back once the window
    // has been idle for a while after its last work, and not while work runs. (The free
    // block at the top of the heap, which the library reports as keepcost, is what a bitmap
    // freed last leaves there.)
    void idleWindowGivesFreedMemoryBack() {
        qv::KeepFreedMemoryForReuse(); // as the program does first thing
        constexpr std::size_t MiB = std::size_t{1} << 20;
        TGate gate, cleans;
        qv::TfmMain window(GatedOperations(gate, cleans));
        auto* idle = window.findChild<QTimer*>(QStringLiteral("tmIdleRelease"));
        QVERIFY(idle);
        idle->setInterval(50);
        window.AddImageFiles(Names(2));
        { qv::TBGRABitmap released(2048, 2048); }
        if (mallinfo2().keepcost < 8 * MiB) {
            gate.Open(2);
            QVERIFY(WaitIdle(window));
            QSKIP("this build's allocator gives large blocks back at once");
        }
        QTest::qWait(200);
        QVERIFY(mallinfo2().keepcost >= 8 * MiB);
        gate.Open(2);
        QVERIFY(WaitIdle(window));
        QTRY_VERIFY(mallinfo2().keepcost < MiB);
    }

    void commandsThatCanDoNothingAreDisabled() {
        TGate gate, cleans;
        gate.Open(3);
        qv::TfmMain window(GatedOperations(gate, cleans));
        QCOMPARE(EnabledCommands(window), QStringLiteral("1000000000"));
        QVERIFY(!window.miUndo->isEnabled());
        QVERIFY(!window.miRedo->isEnabled());
        QVERIFY(gui_test::AddAndWait(window, Names(3)));
        QCOMPARE(EnabledCommands(window), QStringLiteral("1100111111"));
        window.Controls().sgPages->selectRow(1);
        QCOMPARE(EnabledCommands(window), QStringLiteral("1111111111"));
        window.Controls().sgPages->selectRow(2);
        QCOMPARE(EnabledCommands(window), QStringLiteral("1111001111"));
    }

    void tabLeavesThePageList() {
        TGate gate, cleans;
        gate.Open(2);
        qv::TfmMain window(GatedOperations(gate, cleans));
        window.show();
        QVERIFY(gui_test::AddAndWait(window, Names(2)));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTableWidget* grid = window.Controls().sgPages;
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
        QCOMPARE(window.Pages().Selected(), 2);
        QTest::keyClick(grid, Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != grid);
        QCOMPARE(window.Pages().Selected(), 2);
    }
};

QTEST_MAIN(TestJobs)
#include "jobs_test.moc"
