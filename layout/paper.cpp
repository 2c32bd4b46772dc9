/*
 * Holds the paper list, converts between millimetres and dots, and estimates a page number's width
 * from Helvetica's character widths.
 */
#include "layout/paper.h"

#include <algorithm>

#include "pdf/fonts.h"

namespace qv {

// Row 4 has to stay Letter portrait, because InitialPaperIndex selects it.
const std::array<PaperSize, PaperSizeCount> PaperTable{{
    {"A4  \u258A", 210, 297},
    {"A4  \u2585", 297, 210},
    {"B5  \u258A", 182, 257},
    {"B5  \u2585", 257, 182},
    {"Letter  \u258A", 216, 279},
    {"Letter  \u2585", 279, 216},
    {"Legal  \u258A", 216, 356},
    {"Legal  \u2585", 356, 216},
}};

float DotsFromMm(float mm, std::int32_t dpi) noexcept {
    const float product = mm * static_cast<float>(dpi);
    return static_cast<float>(static_cast<double>(product) / 25.4);
}

float MmFromDots(float dots, std::int32_t dpi) noexcept {
    return static_cast<float>(static_cast<double>(dots) * 25.4 / dpi);
}

namespace {

// The page number is measured with the very widths the PDF writer gives Helvetica, so the
// two can never disagree.
std::array<std::int32_t, 256> HelveticaCharWidths() {
    const TPDFFontWidths& writer = StandardFontWidths("Helvetica");
    std::array<std::int32_t, 256> widths{};
    std::copy(writer.begin(), writer.end(), widths.begin());
    return widths;
}

} // namespace

// Filled by a function call at start-up, so it should not be read from another file's static
// initializer.
const std::array<std::int32_t, 256> CharWidths = HelveticaCharWidths();

float PageNumberWidth(std::string_view text, std::int32_t fontSize) noexcept {
    double sum = 0.0;
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    for (const char c : text)
        sum += CharWidths[static_cast<unsigned char>(c)];
    // A sum of 3080 at size 12 gives 24.
    return static_cast<float>(fontSize * sum / 1540);
}

} // namespace qv
