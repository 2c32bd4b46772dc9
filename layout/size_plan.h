#pragma once

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "layout/geometry.h"
#include "layout/page_image.h"

namespace qv {

// What a page would cost and lose at each resolution and quality it may be written at,
// measured on a sample of its rows: the planner never encodes whole pages to find a size.
struct PageCurve {
    struct Level {
        int dpi = 0; // 0: the page's own pixel size
        PixelSize size;
        // Mean squared error (per sample, 0..255) of the level made back to the reference
        // resolution, against the reference.
        double resolutionMse = 0;
        // For each of PlanQualities(): bytes of JPEG data per pixel, and the coding's own
        // mean squared error.
        std::vector<double> bytesPerPixel;
        std::vector<double> codingMse;
    };
    std::vector<Level> levels; // finest first
    // The mode the page is written in (Auto resolved as EncodePageImage would at the cap):
    // colour and grey pages are measured at each level in their own kind of JPEG. Black and
    // white has no quality to choose: the page is written at the cap (bitsDpi) whatever the
    // budget and counts at its size, bitsBytes; its levels stay empty.
    ColorMode color = ColorMode::Color;
    int bitsDpi = 0;
    std::uint64_t bitsBytes = 0;
};

// The qualities measured; the planner interpolates between them.
const std::vector<int>& PlanQualities();

// Measures one page as it would be placed with `geometry` and written in `mode`. `dpiCap`
// (0: none) is the most pixels per inch any level may have. The loss is judged at the page's
// resolution, or at 200 pixels per inch where it is finer: what a screen or an office print
// shows; a grey page's against its grey.
PageCurve MeasurePage(const TBGRABitmap& bitmap, const PageGeometry& geometry, int dpiCap,
                      ColorMode mode = ColorMode::Color);

struct PagePlan {
    int dpi = 0;
    int quality = DefaultJpegQuality;
    ColorMode color = ColorMode::Color; // never Auto: the mode measured
};

struct SizePlan {
    std::vector<PagePlan> pages;
    std::uint64_t estimatedBytes = 0; // the whole file
    double psnr = 0;                  // the least of the pages', in dB
    bool fits = false;                // false: the pages are at their smallest
};

// The bytes EncodePageImage would write for the page with `settings` (dpi, colour, quality),
// estimated from strips of rows spread over the page (an eighth of it), coded at the page's
// resolution and quality: a fraction of a whole page's coding. Black and white, cheap at the
// resolutions it is used at and with no quality to vary, is coded whole.
std::uint64_t EstimatePageBytes(const TBGRABitmap& bitmap, const PageGeometry& geometry,
                                const OutputSettings& settings);

// Bytes of the file besides the image data: objects, tables, JPEG headers.
std::uint64_t EstimatedOverhead(std::size_t pageCount, bool pageNumbers);

// The resolution and quality of every page so that the file stays within `budget` bytes with
// the highest loss of any page as small as it can be: every page gets the cheapest setting
// that reaches a common quality in dB, and that common quality is the highest that fits.
// `scale` multiplies every estimated image size (a correction learnt from a real write).
SizePlan PlanForSize(const std::vector<PageCurve>& pages, std::uint64_t budget, bool pageNumbers,
                     double scale = 1.0);

} // namespace qv
