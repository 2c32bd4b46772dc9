// Image > Straighten in the window: handles on the preview at the sheet's corners, dragged,
// applied with Enter or left with Esc; a second Straighten starts from the first one's
// corners; the setting straightens photos of paper as they are added.
#include "app/preview.h"
#include "app/uMain.h"
#include "gui_helpers.h"
#include "tests/straighten/synthetic_photos.h"
#include "ui_uMain.h"

#include <QTest>

#include <cmath>

namespace {

QString WriteJpeg(const qv::TBGRABitmap& bitmap, const char* name) {
    std::vector<std::uint8_t> bytes;
    qv::EncodeJpeg(bitmap, bytes);
    const QString path = QDir(QStringLiteral(QV_TEST_WORK_DIR)).filePath(QString::fromLatin1(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
}

double Distance(const qv::SheetPoint& a, const qv::SheetPoint& b) {
    return std::hypot(a.X - b.X, a.Y - b.Y);
}

// Where a point of the straightened pixels is on the preview, in its device pixels.
QPoint OnPreview(qv::TfmMain& window, const qv::SheetPoint& p) {
    const QImage& preview = window.PreviewBitmap();
    const qv::TBGRABitmap* pixels = window.Straightening().Pixels();
    const QRect image =
        qv::ComputePreviewLayout(preview.width(), preview.height(), window.Geometry(), pixels)
            .image;
    // Photo pixels are scaled to the size of the image on the preview. With a photo 900 wide shown
    // 300 wide from column 100, X = 450 gives 100 + 450 * 300 / 900 = 250. Pixels() is used
    // without a check, so straightening has to be active.
    return {int(std::lround(image.left() + p.X * image.width() / pixels->Width())),
            int(std::lround(image.top() + p.Y * image.height() / pixels->Height()))};
}

} // namespace

class TestStraighten : public QObject {
    Q_OBJECT

    qv::synthetic::SheetPhoto sheet_;
    QString sheetPath_, landscapePath_;

private slots:
    void initTestCase() {
        gui_test::UseHomeOfTheTests("home-straighten");
        QDir().mkpath(QStringLiteral(QV_TEST_WORK_DIR));
        // Truth holds where the sheet's corners are in the generated photo, and the corners found
        // by the window are measured against it. Both photos are made once and shared by the
        // tests.
        sheet_ = qv::synthetic::PhotoOfSheet({12, 4, 0.5}, 900, 1200);
        sheetPath_ = WriteJpeg(sheet_.Photo, "letter-on-desk.jpg");
        landscapePath_ = WriteJpeg(qv::synthetic::Landscape(900, 600), "hills.jpg");
    }

    void handlesAreFoundDraggedAppliedAndStartedFromAgain() {
        qv::TfmMain window;
        window.resize(1000, 800);
        window.show();
        const auto& c = window.Controls();
        QVERIFY2(!c.miStraighten->isEnabled(), "no page");
        QVERIFY(gui_test::AddAndWait(window, {sheetPath_}));
        QVERIFY(c.miStraighten->isEnabled());
        QVERIFY(!c.tbnStraighten->icon().isNull());
        QCOMPARE(c.miStraighten->text(), QStringLiteral("&Straighten"));

        // Esc leaves the page as it was.
        c.miStraighten->trigger();
        QVERIFY(window.Straightening().Active());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.Straightening().Active());
        QCOMPARE(window.Store().Entry(1).Steps, std::string());

        c.tbnStraighten->click();
        QVERIFY(window.Straightening().Active());
        const qv::SheetCorners found = window.Straightening().Corners();
        // Corners 0 and 2 lie opposite each other. Measuring the error against their distance ties
        // the tolerance to the sheet's size: with a diagonal of 1000 pixels a corner may be found
        // up to 10 pixels off.
        const double diagonal = Distance(sheet_.Truth[0], sheet_.Truth[2]);
        for (std::size_t i = 0; i < 4; ++i)
            QVERIFY2(Distance(found[i], sheet_.Truth[i]) < 0.01 * diagonal,
                     qPrintable(QStringLiteral("corner %1").arg(i)));

        // The top left handle dragged 40 preview pixels right and down.
        QWidget* preview = c.BGRAVirtualScreen1;
        // OnPreview answers in device pixels, but mouse events take the widget's logical ones. On
        // a screen with ratio 2, device column 400 is logical column 200; without the division the
        // press would miss the handle.
        const QPoint from = OnPreview(window, found[0]) / preview->devicePixelRatioF();
        QTest::mousePress(preview, Qt::LeftButton, {}, from);
        QTest::mouseMove(preview, from + QPoint(40, 40));
        QTest::mouseRelease(preview, Qt::LeftButton, {}, from + QPoint(40, 40));
        const qv::SheetCorners dragged = window.Straightening().Corners();
        // The 40 pixels are measured on the preview, and how many photo pixels they make depends
        // on the window's size, so a clear move is asked for and no exact distance. The opposite
        // corner must not move with it.
        QVERIFY(dragged[0].X > found[0].X + 10 && dragged[0].Y > found[0].Y + 10);
        QCOMPARE(dragged[2], found[2]);

        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY(gui_test::WaitIdle(window));
        QVERIFY(!window.Straightening().Active());
        const std::optional<qv::PageStep> first = window.Pages().LastStraighten(1);
        QVERIFY(first);
        // The dragged corners go through a PageStep as well, so both sides of the comparison have
        // had the same conversion and can be compared exactly.
        QCOMPARE(first->Corners, qv::PageStep(dragged).Corners);
        QCOMPARE(window.StatusText(), QStringLiteral(" Page 1 is straightened"));

        // Again: the handles start where they were left, on the photo as it was.
        c.miStraighten->trigger();
        QVERIFY(window.Straightening().Active());
        QCOMPARE(window.Straightening().Corners(), first->Corners);
        // The page is already flattened, so the photo's full width shows that the handles are
        // placed on the picture from before the first straightening and not on its result.
        QCOMPARE(window.Straightening().Pixels()->Width(), sheet_.Photo.Width());
        QTest::keyClick(&window, Qt::Key_Enter);
        QVERIFY(gui_test::WaitIdle(window));
        // A second straightening replaces the first step instead of adding to it, so one 'S' is
        // left in the recipe. Undo then has to bring back the first step's exact text.
        QCOMPARE(std::count(window.Store().Entry(1).Steps.begin(),
                            window.Store().Entry(1).Steps.end(), 'S'),
                 1);
        window.miUndo->trigger();
        QVERIFY(gui_test::WaitIdle(window));
        QCOMPARE(window.Store().Entry(1).Steps, first->Text());
    }

    void photosOfPaperAreStraightenedWhenAddedIfAsked() {
        qv::TfmMain window;
        const auto& c = window.Controls();
        QVERIFY(c.miImage->actions().contains(c.miStraightenOnAdd));
        QCOMPARE(c.miStraightenOnAdd->text(),
                 QStringLiteral("Straighten photos of paper when adding"));
        QVERIFY(!c.miStraightenOnAdd->isChecked());
        QVERIFY(gui_test::AddAndWait(window, {sheetPath_}));
        QCOMPARE(window.Store().Entry(1).Steps, std::string()); // off by default

        c.miStraightenOnAdd->trigger();
        QVERIFY(gui_test::AddAndWait(window, {sheetPath_, landscapePath_}));
        // The add can be over before the straightening it leads to, so the test waits for the step
        // itself. Entry 1 is from the first add; the sheet is entry 2 and the landscape entry 3.
        QTRY_VERIFY(!window.Busy() && window.Pages().LastStraighten(2));
        QVERIFY(gui_test::WaitIdle(window));
        QCOMPARE(window.Store().Entry(3).Steps, std::string()); // no sheet: left as it is
        const auto flat = window.Pages().PageBitmap(2);
        // The flattened page should have Letter's proportions, 850 / 1100 or about 0.773. The
        // tolerance of 0.03 leaves room for small errors in the corners found.
        QVERIFY(std::abs(double(flat->Width()) / flat->Height() - 850.0 / 1100) < 0.03);
        // Undo takes back the straightening and leaves the page: entry 2 is still there, with no
        // steps.
        window.miUndo->trigger();
        QCOMPARE(window.Store().Entry(2).Steps, std::string()); // one step of the history
    }
};

QTEST_MAIN(TestStraighten)
#include "straighten_test.moc"
