#pragma once

#include <cstdint>
#include <string>

#include "layout/paper.h"

namespace qv {

struct PointF {
    float x = 0;
    float y = 0;
    friend bool operator==(const PointF&, const PointF&) = default;
};

// A rectangle whose (x, y) is the corner nearest the page's origin: the lower-left corner
// in the export (millimetres, y upwards), the top-left corner in the preview (points,
// y downwards). The fit below is the same arithmetic in both.
struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    friend bool operator==(const RectF&, const RectF&) = default;
};

// Font size of the exported page number, in points.
inline constexpr std::int32_t PageNumberFontSize = 12;

// The one paper size, orientation and set of margins of the whole document.
// A default-constructed geometry is the window's start: Letter portrait, margins 10 mm.
struct PageGeometry {
    float PaperWidthPt = 0;
    float PaperHeightPt = 0;
    PointF PaperSizePt;
    float PaperRatio = 0;
    float PaperWidthMm = 0;
    float PaperHeightMm = 0;
    std::int32_t MarginLeft = 10;
    std::int32_t MarginRight = 10;
    std::int32_t MarginTop = 10;
    std::int32_t MarginBottom = 10;

    PageGeometry() { ApplyPaperSize(InitialPaperIndex); }

    // Takes the millimetres of paper row `index`; an index outside the table keeps the
    // current millimetres. Points and ratio are recomputed in every case.
    void ApplyPaperSize(int index);

    // Area inside the margins in millimetres, (x, y) its lower-left corner.
    RectF PrintableAreaMm() const;
    // Area inside the margins in points, (x, y) its top-left corner.
    RectF PrintableAreaPt() const;
};

// Scales a width x height pixel image uniformly so that it fills `area` along one axis and
// centres it along the other. The result's (x, y) is measured like the area's.
RectF FitImage(const RectF& area, std::int32_t width, std::int32_t height);

// "%d / %d" with the page number and the page count.
std::string PageNumberText(int page, int count);

// Start of the page number's baseline (millimetres, y upwards) below an image placed at
// `image` by the export's fit: one third of the text's width left of the image's centre
// line, 12 points below the image's lower edge.
PointF PageNumberPosition(const RectF& image, const std::string& text);

} // namespace qv
