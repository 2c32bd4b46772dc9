/*
 * Works out in pixels where the sheet, its margins and the page image go in a preview bitmap, then
 * paints them. A layout step fits the sheet into the bitmap, derives a points-to-pixels transform
 * from it and maps the margin corners and the fitted image through that transform. Painting starts
 * from that layout and has two stages: QPainter draws the sheet, margin frame and page number,
 * then loops writing straight to the scan lines add the image and its dashed outline. No state is
 * kept between calls.
 */
#include "app/preview.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qv {

namespace {

// Colours are 0xAARRGGBB with straight alpha. The 0x80 ones are half transparent, so the sheet or
// image shows through the margin frame and the dashes.
constexpr QRgb SheetOutline = 0xFF000000;
constexpr QRgb SheetFill = 0xFFFFFFFF;
constexpr QRgb MarginFrameColour = 0x8080A0C0;
constexpr QRgb PageNumberColour = 0xFF808080;
constexpr QRgb DashFirst = 0x80000000;
constexpr QRgb DashSecond = 0x80FFFFFF;

// Halves go to the even neighbour, as the layout's numbers assume.
int RoundEven(double value) {
    return static_cast<int>(std::nearbyint(value));
}

// Maps points on the paper to bitmap pixels: the sheet's top left corner plus pixels per point on
// each axis. The axes have separate scales because the sheet's sides are whole pixels, so their
// ratio can differ slightly from the paper's.
struct PageTransform {
    float x0, y0, sx, sy;
    QPoint Map(float px, float py) const {
        return {RoundEven(x0 + sx * px), RoundEven(y0 + sy * py)};
    }
};

PageTransform TransformOf(const QRect& sheet, const PageGeometry& geometry) {
    return {static_cast<float>(sheet.left()), static_cast<float>(sheet.top()),
            static_cast<float>(sheet.width()) / geometry.PaperWidthPt,
            static_cast<float>(sheet.height()) / geometry.PaperHeightPt};
}

// Largest centred rectangle with the paper's width-to-height ratio. For 800 x 600 and ratio 0.75,
// 800 is not below 450, so the height rules: 450 x 600 at left 175. For 300 x 600 the width rules:
// 300 x 400 at top 100.
QRect SheetRect(int width, int height, float ratio) {
    int pw, ph;
    if (static_cast<float>(width) < static_cast<float>(height) * ratio) {
        pw = width;
        ph = RoundEven(static_cast<float>(width) / ratio);
    } else {
        ph = height;
        pw = RoundEven(static_cast<float>(height) * ratio);
    }
    return {(width - pw) / 2, (height - ph) / 2, pw, ph};
}

// Straight-alpha colour over a premultiplied (or opaque) pixel.
QRgb BlendOver(QRgb dst, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    const std::uint32_t keep = 255 - a;
    // Adding 127 before dividing by 255 rounds to nearest. Black at alpha 128 over opaque white
    // gives (0 + 255 * 127 + 127) / 255 = 127, and the resulting alpha stays 255.
    auto mix = [&](std::uint32_t src, std::uint32_t d) { return (src * a + d * keep + 127) / 255; };
    const std::uint32_t outA = a + (qAlpha(dst) * keep + 127) / 255;
    return qRgba(static_cast<int>(mix(r, qRed(dst))), static_cast<int>(mix(g, qGreen(dst))),
                 static_cast<int>(mix(b, qBlue(dst))), static_cast<int>(outA));
}

void BlendPixel(QImage& bitmap, int x, int y, QRgb colour) {
    // Points outside the bitmap are dropped here, because the dashed frame may run one pixel
    // beyond its edges.
    if (x < 0 || y < 0 || x >= bitmap.width() || y >= bitmap.height())
        return;
    auto* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
    line[x] = BlendOver(line[x], qRed(colour), qGreen(colour), qBlue(colour), qAlpha(colour));
}

void DrawSheet(QPainter& painter, const QRect& sheet) {
    // Source mode writes the colours as they are, whatever was underneath. The white fill, one
    // pixel smaller on each side, leaves the first fill visible as the outline. SourceOver must
    // come back afterwards for the translucent margin frame to blend.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(sheet, QColor::fromRgba(SheetOutline));
    painter.fillRect(sheet.adjusted(1, 1, -1, -1), QColor::fromRgba(SheetFill));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void DrawMarginFrame(QPainter& painter, const PreviewLayout& layout, double scale) {
    // Coordinates name pixel centres, so the outline covers the frame's own pixel columns.
    QPen pen(QColor::fromRgba(MarginFrameColour));
    pen.setWidthF(scale);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawRect(QRectF(layout.frameLeft + 0.5, layout.frameTop + 0.5,
                            layout.frameRight - layout.frameLeft,
                            layout.frameBottom - layout.frameTop));
}

void DrawPageNumber(QPainter& painter, const PreviewLayout& layout, const PageTransform& t,
                    const PreviewPage& page) {
    QFont font(QStringLiteral("Helvetica"));
    // Twelve points in pixels at the sheet's scale, so the number grows with the preview. Qt needs
    // a pixel size above zero, hence the lower limit for tiny sheets.
    font.setPixelSize(std::max(1, RoundEven(12.0f * t.sy)));
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(PageNumberColour));
    const int centre = (layout.frameLeft + layout.frameRight) / 2;
    const QString text = QStringLiteral("%1 / %2").arg(page.selectedRow).arg(page.pageCount);
    // A box far wider than the text, symmetric about the frame's centre, lets AlignHCenter do the
    // centring without measuring the text.
    constexpr int Wide = 1 << 14;
    painter.drawText(QRect(centre - Wide, layout.frameBottom, 2 * Wide + 1, Wide),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, text);
}

// Nearest-neighbour stretch of the whole source onto `target`, drawn only inside `clip`.
// Each target pixel takes the source pixel under its centre, so equal sizes copy one to one.
void StretchImage(QImage& bitmap, const TBGRABitmap& source, const QRect& target,
                  const QRect& clip) {
    const QRect area = target.intersected(clip).intersected(bitmap.rect());
    if (area.isEmpty())
        return;
    const std::int64_t sw = source.Width(), sh = source.Height();
    const std::int64_t tw = target.width(), th = target.height();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // Measured from the target's top, not the clipped area's, so clipping never shifts the
        // picture. Two source rows stretched to four give 2/8, 6/8, 10/8 and 14/8, which truncate
        // to rows 0, 0, 1, 1.
        const std::int64_t sy = std::min(sh - 1, ((2 * (y - target.top()) + 1) * sh) / (2 * th));
        const TBGRAPixel* src = source.ScanLine(static_cast<int>(sy));
        auto* dst = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::int64_t sx =
                std::min(sw - 1, ((2 * (x - target.left()) + 1) * sw) / (2 * tw));
            const TBGRAPixel p = src[sx];
            dst[x] = BlendOver(dst[x], p.red, p.green, p.blue, p.alpha);
        }
    }
}

// A one-pixel closed frame on the image's outermost pixels, dashes alternating two colours.
void DrawDashedFrame(QImage& bitmap, const QRect& frame, int dash) {
    const int l = frame.left(), t = frame.top();
    const int r = frame.right(), b = frame.bottom(); // the outermost pixels themselves
    const QPoint corners[] = {{l, t}, {r, t}, {r, b}, {l, b}, {l, t}};
    // Counts on across the corners, so the dash pattern does not restart on each side. With a dash
    // of 2, pixels 0 and 1 take the first colour, 2 and 3 the second.
    int walked = 0;
    for (int i = 0; i + 1 < 5; ++i) {
        QPoint p = corners[i];
        const QPoint end = corners[i + 1];
        const QPoint step((end.x() > p.x()) - (end.x() < p.x()),
                          (end.y() > p.y()) - (end.y() < p.y()));
        // Each segment stops short of its end point, which starts the next one; the closing
        // point is therefore never drawn twice.
        while (p != end) {
            BlendPixel(bitmap, p.x(), p.y(), (walked / dash) % 2 == 0 ? DashFirst : DashSecond);
            ++walked;
            p += step;
        }
    }
}

} // namespace

PreviewLayout ComputePreviewLayout(int width, int height, const PageGeometry& geometry,
                                   const TBGRABitmap* image) {
    return ComputePreviewLayout(width, height, geometry, image ? image->Width() : 0,
                                image ? image->Height() : 0);
}

PreviewLayout ComputePreviewLayout(int width, int height, const PageGeometry& geometry,
                                   int imageWidth, int imageHeight) {
    PreviewLayout layout;
    layout.sheet = SheetRect(width, height, geometry.PaperRatio);
    const PageTransform t = TransformOf(layout.sheet, geometry);
    const RectF area = geometry.PrintableAreaPt();
    const float right =
        geometry.PaperSizePt.x - DotsFromMm(static_cast<float>(geometry.MarginRight), 72);
    const float bottom =
        geometry.PaperSizePt.y - DotsFromMm(static_cast<float>(geometry.MarginBottom), 72);
    const QPoint topLeft = t.Map(area.x, area.y);
    const QPoint bottomRight = t.Map(right, bottom);
    layout.frameLeft = topLeft.x();
    layout.frameTop = topLeft.y();
    layout.frameRight = bottomRight.x();
    layout.frameBottom = bottomRight.y();

    // The sheet and frame are already set, so they are still drawn; the image rectangle stays
    // empty, which tells the painting to stop there.
    if (area.width <= 0 || area.height <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return layout;
    const RectF fit = FitImage(area, imageWidth, imageHeight);
    const QPoint imageTopLeft = t.Map(fit.x, fit.y);
    const QPoint imageBottomRight = t.Map(fit.x + fit.width, fit.y + fit.height);
    // QRect takes an inclusive bottom right corner, while the mapped one is exclusive: edges at 10
    // and 60 cover columns 10 to 59, a width of 50.
    layout.image = QRect(imageTopLeft, imageBottomRight - QPoint(1, 1));
    return layout;
}

void PaintPreview(QImage& bitmap, double canvasScale, const PageGeometry& geometry,
                  const PreviewPage& page) {
    const TBGRABitmap* image = page.selectedRow > 0 ? page.image : nullptr;
    const bool placed = image && page.placedWidth > 0 && page.placedHeight > 0;
    // The layout uses the placed size when both its sides are given, while the stretch reads the
    // bitmap's real size. A reduced picture therefore fills the same rectangle as the full one.
    const PreviewLayout layout =
        ComputePreviewLayout(bitmap.width(), bitmap.height(), geometry,
                             image ? (placed ? page.placedWidth : image->Width()) : 0,
                             image ? (placed ? page.placedHeight : image->Height()) : 0);
    {
        // The painter goes away before the pixel loops below touch the bitmap directly.
        QPainter painter(&bitmap);
        DrawSheet(painter, layout.sheet);
        painter.setClipRect(layout.sheet);
        DrawMarginFrame(painter, layout, canvasScale);
        if (page.pageNumbers)
            DrawPageNumber(painter, layout, TransformOf(layout.sheet, geometry), page);
    }
    if (!image)
        return;
    // Leaves out the frame's right column and bottom row, so the image does not paint over those
    // two lines.
    const QRect frame(QPoint(layout.frameLeft, layout.frameTop),
                      QPoint(layout.frameRight - 1, layout.frameBottom - 1));
    const QRect clip = frame.intersected(layout.sheet);
    if (clip.isEmpty() || layout.image.isEmpty())
        return;
    StretchImage(bitmap, *image, layout.image, clip);
    // One extra pixel around the bitmap keeps the walk short for a huge image, yet puts a cut-off
    // side just outside, where it is not drawn. Without it a false edge would appear along the
    // bitmap's border.
    const QRect dashed = layout.image.intersected(bitmap.rect().adjusted(-1, -1, 1, 1));
    if (!dashed.isEmpty())
        DrawDashedFrame(bitmap, dashed, std::max(1, RoundEven(2.0 * canvasScale)));
}

} // namespace qv
