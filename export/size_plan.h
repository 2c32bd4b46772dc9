#pragma once

#include <cstdint>
#include <vector>

#include "export/page_image.h"
#include "imaging/bitmap.h"
#include "layout/geometry.h"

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
    // The share of the sheet the image covers: a page's loss counts in proportion to it, as
    // the sheet is what a reader sees.
    double area = 1.0;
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
    double psnr = 0;                  // the least of the pages', in dB (as measured)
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
// the least loss over all the sheets: each byte goes where it takes the most squared error
// away (every page's setting is the one of least loss plus bytes at a common price, and that
// price is the lowest that fits), so a detailed page that would cost much for a little
// less loss gives way to pages that gain more from the same bytes.
// `scale` multiplies every estimated image size (a correction learnt from a real write).
SizePlan PlanForSize(const std::vector<PageCurve>& pages, std::uint64_t budget, bool pageNumbers,
                     double scale = 1.0);

} // namespace qv
