/*
 * Turns a paper row and four margins into the rectangles a page is laid out in, in millimetres for
 * the export and in points for the preview. ApplyPaperSize has to run before either printable area
 * is asked for, which the constructor sees to. FitImage works in whatever unit its area has, and
 * PageNumberPosition starts from a fitted rectangle in millimetres.
 */
#include "layout/geometry.h"

namespace qv {

void PageGeometry::ApplyPaperSize(int index) {
    if (IsPaperIndex(index)) {
        PaperWidthMm = PaperTable[index].WidthMm;
        PaperHeightMm = PaperTable[index].HeightMm;
    }
    // Letter portrait, 216 x 279 mm, gives about 612.3 x 790.9 points and a ratio of 0.774.
    PaperWidthPt = DotsFromMm(PaperWidthMm, 72);
    PaperHeightPt = DotsFromMm(PaperHeightMm, 72);
    PaperSizePt = {PaperWidthPt, PaperHeightPt};
    PaperRatio = PaperWidthPt / PaperHeightPt;
}

RectF PageGeometry::PrintableAreaMm() const {
    const float left = static_cast<float>(MarginLeft);
    const float bottom = static_cast<float>(MarginBottom);
    // Not clamped: margins that together exceed the paper give a negative width or height.
    return {left, bottom, PaperWidthMm - left - static_cast<float>(MarginRight),
            PaperHeightMm - static_cast<float>(MarginTop) - bottom};
}

RectF PageGeometry::PrintableAreaPt() const {
    const float left = DotsFromMm(static_cast<float>(MarginLeft), 72);
    const float top = DotsFromMm(static_cast<float>(MarginTop), 72);
    return {left, top, PaperSizePt.x - left - DotsFromMm(static_cast<float>(MarginRight), 72),
            PaperSizePt.y - top - DotsFromMm(static_cast<float>(MarginBottom), 72)};
}

RectF FitImage(const RectF& area, std::int32_t width, std::int32_t height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Equality keeps the width's scale, so an image of the area's proportions touches all
    // four margins with exactly the area's width.
    float scale = area.width / w;
    // In an area of 196 x 259, a 1000 x 2000 image would be 392 high at the width's scale, so the
    // height decides and it is drawn 129.5 x 259.
    if (h * scale > area.height)
        scale = area.height / h;
    const float drawnWidth = w * scale;
    const float drawnHeight = h * scale;
    return {area.x + (area.width - drawnWidth) * 0.5f, area.y + (area.height - drawnHeight) * 0.5f,
            drawnWidth, drawnHeight};
}

std::string PageNumberText(int page, int count) {
    return std::to_string(page) + " / " + std::to_string(count);
}

PointF PageNumberPosition(const RectF& image, const std::string& text) {
    const float t = MmFromDots(PageNumberWidth(text, PageNumberFontSize), 72);
    return {image.x + image.width * 0.5f - t / 3.0f,
            image.y - MmFromDots(static_cast<float>(PageNumberFontSize), 72)};
}

} // namespace qv
