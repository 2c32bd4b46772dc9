// The preview painted into bitmaps of known sizes, checked pixel by pixel.
#include "app/preview.h"

#include <QGuiApplication>
#include <QTest>

namespace {

using qv::PageGeometry;
using qv::PreviewPage;
using qv::TBGRABitmap;
using qv::TBGRAPixel;

constexpr QRgb Grey = 0xFF808080;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Black = 0xFF000000;
// The fields run blue, green, red, alpha, so the third value makes this an opaque red, which reads
// back from the painted bitmap as qRgb(255, 0, 0).
constexpr TBGRAPixel Red{0, 0, 255, 255};

// The margins are set after the paper size, so the caller's value stands on the four sides
// whatever the paper brings with it. One number for all four keeps the expected rectangles easy to
// work out by hand.
PageGeometry Geometry(int paperIndex, int margin = 10) {
    PageGeometry geometry;
    geometry.ApplyPaperSize(paperIndex);
    geometry.MarginLeft = geometry.MarginRight = geometry.MarginTop = geometry.MarginBottom =
        margin;
    return geometry;
}

// QImage leaves the pixels of a new bitmap uninitialised, so they are filled with the preview's
// background before painting; the tests look for that grey around the sheet. The scale goes to the
// painting alone: the layout functions used below do not take it.
QImage Paint(int width, int height, const PageGeometry& geometry, const PreviewPage& page,
             double scale = 1.0) {
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(QColor::fromRgba(qv::PreviewBackground));
    qv::PaintPreview(bitmap, scale, geometry, page);
    return bitmap;
}

// Compares channel by channel and leaves alpha out. The tolerance is meant for blended colours,
// where rounding may move a channel by one or two; unblended colours are compared exactly with
// QCOMPARE instead.
bool Near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// The margin frame colour (128, 160, 192) at alpha 128 over white.
constexpr QRgb FrameOnWhite = 0xFFBFCFDF;

} // namespace

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    void sheetRectangle_data() {
        QTest::addColumn<int>("paper");
        QTest::addColumn<QRect>("sheet");
        // The worked examples: Letter portrait and A4 landscape in 570 x 494.
        QTest::newRow("Letter portrait") << 4 << QRect(94, 0, 382, 494);
        // A4 landscape is 297 x 210 mm, so the width sets the size: 570 * 210 / 297 gives 403
        // rows, and of the 91 rows left 45 go above. Letter portrait is held by the height: its
        // 382 columns leave 188 of 570, which is 94 on either side.
        QTest::newRow("A4 landscape") << 1 << QRect(0, 45, 570, 403);
    }
    void sheetRectangle() {
        QFETCH(int, paper);
        QFETCH(QRect, sheet);
        const QImage bitmap = Paint(570, 494, Geometry(paper), {});
        QCOMPARE(qv::ComputePreviewLayout(570, 494, Geometry(paper), nullptr).sheet, sheet);
        // QRect::right() and bottom() are the last pixels inside the rectangle, 475 and 493 for
        // Letter, so the outline is looked for within the sheet and the grey one pixel beyond it.
        const int midY = sheet.center().y(), midX = sheet.center().x();
        // Outline on the sheet's own border pixels, white inside, grey around.
        QCOMPARE(bitmap.pixel(sheet.left(), midY), Black);
        QCOMPARE(bitmap.pixel(sheet.right(), midY), Black);
        QCOMPARE(bitmap.pixel(midX, sheet.top()), Black);
        QCOMPARE(bitmap.pixel(midX, sheet.bottom()), Black);
        QCOMPARE(bitmap.pixel(sheet.left() + 1, midY), White);
        // A sheet that touches the bitmap's edge has no pixel beyond it to read. Letter starts at
        // row 0 and A4 landscape at column 0, so the two data rows test different pairs of sides.
        if (sheet.left() > 0) {
            QCOMPARE(bitmap.pixel(sheet.left() - 1, midY), Grey);
            QCOMPARE(bitmap.pixel(sheet.right() + 1, midY), Grey);
        }
        if (sheet.top() > 0) {
            QCOMPARE(bitmap.pixel(midX, sheet.top() - 1), Grey);
            QCOMPARE(bitmap.pixel(midX, sheet.bottom() + 1), Grey);
        }
    }

    void marginFrameAndImage_data() {
        QTest::addColumn<int>("paper");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("imageWidth");
        QTest::addColumn<int>("imageHeight");
        QTest::addColumn<QRect>("frame"); // left, top, right, bottom as the corners
        QTest::addColumn<QRect>("image");
        // Letter is 216 mm wide on 382 pixels, so 10 mm come to about 18: the frame runs from 94 +
        // 18 = 112 to 476 - 18 = 458. The image, twice as wide as high, fills the 346 columns up
        // to 457 and is centred between top and bottom.
        QTest::newRow("Letter, wide image")
            << 4 << 10 << 100 << 50 << QRect(QPoint(112, 18), QPoint(458, 476))
            << QRect(QPoint(112, 160), QPoint(457, 333));
        // The tall image is held by the frame's height: it fills rows 18 to 475, and its 230
        // columns, about half as many, are centred between the left and right edges.
        QTest::newRow("Letter, tall image")
            << 4 << 10 << 50 << 100 << QRect(QPoint(112, 18), QPoint(458, 476))
            << QRect(QPoint(170, 18), QPoint(399, 475));
        QTest::newRow("A4 landscape")
            << 1 << 10 << 100 << 50 << QRect(QPoint(19, 64), QPoint(551, 429))
            << QRect(QPoint(19, 114), QPoint(550, 378));
        QTest::newRow("Letter, margins 30")
            << 4 << 30 << 100 << 50 << QRect(QPoint(147, 53), QPoint(423, 441))
            << QRect(QPoint(147, 178), QPoint(422, 315));
    }
    void marginFrameAndImage() {
        QFETCH(int, paper);
        QFETCH(int, margin);
        QFETCH(int, imageWidth);
        QFETCH(int, imageHeight);
        QFETCH(QRect, frame);
        QFETCH(QRect, image);
        const TBGRABitmap red(imageWidth, imageHeight, Red);
        const PageGeometry geometry = Geometry(paper, margin);
        const QImage bitmap = Paint(570, 494, geometry, {&red, 1, 1, false});

        const auto layout = qv::ComputePreviewLayout(570, 494, geometry, &red);
        // The layout gives the frame as four line positions. Corner points take them as they are,
        // where a width and height would have to be one more than the distance between the lines.
        QCOMPARE(QRect(QPoint(layout.frameLeft, layout.frameTop),
                       QPoint(layout.frameRight, layout.frameBottom)),
                 frame);
        QCOMPARE(layout.image, image);

        // The frame's left edge: one blended column with white on both sides, away from the
        // image.
        const int y = frame.top() + 3;
        // The tall image starts at the frame's top, so this row would cross it and the frame's
        // edge would not have white on both sides. The edge is probed where the image begins lower
        // down.
        if (image.top() > y) {
            // Alpha 128 is about half: over white, 128 becomes 191, 160 becomes 207 and 192
            // becomes 223. The tolerance of 2 allows for rounding in the blend.
            QVERIFY(Near(bitmap.pixel(frame.left(), y), FrameOnWhite, 2));
            QCOMPARE(bitmap.pixel(frame.left() - 1, y), White);
            QCOMPARE(bitmap.pixel(frame.left() + 1, y), White);
            QVERIFY(Near(bitmap.pixel(frame.right(), y), FrameOnWhite, 2));
        }
        // Image inside its rectangle (one pixel in from the dashed frame), nothing around it.
        QCOMPARE(bitmap.pixel(image.left() + 1, image.top() + 1), qRgb(255, 0, 0));
        QCOMPARE(bitmap.pixel(image.right() - 1, image.bottom() - 1), qRgb(255, 0, 0));
        QCOMPARE(bitmap.pixel(image.center()), qRgb(255, 0, 0));
        // Where the image reaches the frame, the next pixel is the frame's own line and not white,
        // so that side is skipped: the tall image ends at row 475 and the frame's bottom is 476.
        if (image.bottom() + 1 < frame.bottom())
            QCOMPARE(bitmap.pixel(image.center().x(), image.bottom() + 1), White);
        if (image.top() - 1 > frame.top())
            QCOMPARE(bitmap.pixel(image.center().x(), image.top() - 1), White);
    }

    void nothingOutsideTheFrame() {
        // Every pixel of the sheet outside the frame stays white (no page number): neither
        // the image nor its dashed frame leaks into the margins.
        const PageGeometry geometry = Geometry(4, 40);
        // The wide image is held by the frame's left and right, the tall one by its top and
        // bottom, and the 3 x 3 one is enlarged many times over, so a rounding error at an edge
        // has a chance to show.
        for (const QSize size : {QSize(50, 10), QSize(10, 50), QSize(3, 3)}) {
            const TBGRABitmap red(size.width(), size.height(), Red);
            const QImage bitmap = Paint(300, 300, geometry, {&red, 1, 1, false});
            const auto layout = qv::ComputePreviewLayout(300, 300, geometry, &red);
            const QRect inner = layout.sheet.adjusted(1, 1, -1, -1);
            for (int y = inner.top(); y <= inner.bottom(); ++y) {
                for (int x = inner.left(); x <= inner.right(); ++x) {
                    // Both ends count as inside, because the frame's lines are drawn at frameRight
                    // and frameBottom themselves.
                    const bool inFrame = x >= layout.frameLeft && x <= layout.frameRight &&
                                         y >= layout.frameTop && y <= layout.frameBottom;
                    if (!inFrame && bitmap.pixel(x, y) != White)
                        QFAIL(qPrintable(QStringLiteral("pixel %1,%2 drawn").arg(x).arg(y)));
                }
            }
        }
    }

    void dashedFrameFollowsScale_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("dash");
        QTest::addColumn<double>("frameWidth");
        QTest::newRow("scale 1") << 1.0 << 2 << 1.0;
        QTest::newRow("scale 2") << 2.0 << 4 << 2.0;
    }
    void dashedFrameFollowsScale() {
        QFETCH(double, scale);
        QFETCH(int, dash);
        QFETCH(double, frameWidth);
        const TBGRABitmap red(100, 50, Red);
        const PageGeometry geometry = Geometry(4);
        const QImage bitmap = Paint(570, 494, geometry, {&red, 1, 1, false}, scale);
        const auto layout = qv::ComputePreviewLayout(570, 494, geometry, &red);

        // Along the image's top row the dashes alternate dark and light, `dash` pixels each.
        const QRgb dark = qRgb(128, 0, 0), light = qRgb(255, 128, 128);
        const int top = layout.image.top(), left = layout.image.left();
        // Four runs are read. With dash 2, pixels 0 and 1 are dark, 2 and 3 light, 4 and 5 dark, 6
        // and 7 light. Dark is the red mixed half with black, light the red mixed half with white.
        for (int i = 0; i < 4 * dash; ++i) {
            const QRgb expected = (i / dash) % 2 == 0 ? dark : light;
            QVERIFY2(Near(bitmap.pixel(left + i, top), expected, 1),
                     qPrintable(QStringLiteral("dash pixel %1").arg(i)));
        }
        // The margin frame's width: the ink across its left edge adds up to `frameWidth`
        // pixels of the full blend.
        const int y = layout.frameTop + 20;
        // A stroke may straddle pixel columns, so its blend is summed over seven of them. A fully
        // covered column has red 191, 64 below white, and adds 1; two half-covered ones add 0.5
        // each. The row lies above the image, so white is behind the stroke.
        double ink = 0;
        for (int x = layout.frameLeft - 3; x <= layout.frameLeft + 3; ++x)
            ink += (255.0 - qRed(bitmap.pixel(x, y))) / (255.0 - qRed(FrameOnWhite));
        QVERIFY2(std::abs(ink - frameWidth) < 0.1, qPrintable(QString::number(ink)));
    }

    void pageNumber_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("selected");
        QTest::newRow("off") << false << 2;
        QTest::newRow("on, page 2 of 3") << true << 2;
        QTest::newRow("on, no page") << true << 0;
    }
    void pageNumber() {
        QFETCH(bool, on);
        QFETCH(int, selected);
        const TBGRABitmap red(100, 50, Red);
        const PageGeometry geometry = Geometry(4);
        const QImage bitmap =
            Paint(570, 494, geometry, {selected ? &red : nullptr, selected, 3, on});
        // The layout is computed with the image even where the page is painted without one, so
        // that layout.image still tells where to look for red that must be absent.
        const auto layout = qv::ComputePreviewLayout(570, 494, geometry, &red);
        // Grey text in the band under the frame, centred on the printable area.
        int count = 0;
        double sumX = 0;
        for (int y = layout.frameBottom + 1; y < layout.sheet.bottom(); ++y) {
            for (int x = layout.sheet.left() + 1; x < layout.sheet.right(); ++x) {
                const QRgb p = bitmap.pixel(x, y);
                if (p != White) {
                    QVERIFY(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
                    ++count;
                    sumX += x;
                }
            }
        }
        QCOMPARE(count > 0, on);
        if (on) {
            // The check above leaves the test when it fails, so count is above zero here and the
            // mean can be taken. For Letter the centre is (112 + 458) / 2 = 285.
            const double centre = (layout.frameLeft + layout.frameRight) / 2;
            QVERIFY2(std::abs(sumX / count - centre) < 4,
                     qPrintable(QString::number(sumX / count)));
        }
        // Without a selected page there is no image.
        QCOMPARE(bitmap.pixel(layout.image.center()) == qRgb(255, 0, 0), selected > 0);
    }

    void nearestNeighbourAndAlpha() {
        // Two columns, left red, right half-transparent blue: the stretch keeps a hard edge
        // in the middle and blends the right half over the white sheet.
        TBGRABitmap two(2, 1);
        two.At(0, 0) = Red;
        // Blue at alpha 128 over white keeps blue at 255 and lets about half of the white's red
        // and green through, which gives the (127, 127, 255) expected below.
        two.At(1, 0) = TBGRAPixel{255, 0, 0, 128};
        const PageGeometry geometry = Geometry(4);
        const QImage bitmap = Paint(570, 494, geometry, {&two, 1, 1, false});
        const QRect image = qv::ComputePreviewLayout(570, 494, geometry, &two).image;
        const int y = image.center().y();
        // This is the first column of the right half: an image from 112, 346 wide, gives 285.
        // Column 284 must then be pure red, which a smoothing stretch would not leave.
        const int half = image.left() + image.width() / 2;
        QCOMPARE(bitmap.pixel(half - 1, y), qRgb(255, 0, 0));
        QVERIFY(Near(bitmap.pixel(half, y), qRgb(127, 127, 255), 1));
        QVERIFY(Near(bitmap.pixel(image.right() - 1, y), qRgb(127, 127, 255), 1));
    }
};

QTEST_MAIN(TestPreview)
#include "preview_test.moc"
