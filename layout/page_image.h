#pragma once

#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/page_color.h"
#include "pdf/images.h"

namespace qv {

// How the export writes each page's image.
struct ImageSettings {
    // Color: an RGB JPEG of quality 75, as always. Gray: a grey JPEG of the same quality. Bw:
    // one bit per pixel, Group 4 or deflated, whichever is smaller. Auto: one of the three
    // for each page, by what the page shows (ChooseColorMode).
    ColorMode color = ColorMode::Color;
};

// Appends the page image's bytes to `out` as `settings` ask and says what they are. Safe on
// any thread (each thread keeps its own JPEG encoder). Throws EImageError.
TPDFImageKind EncodePageImage(const TBGRABitmap& bitmap, const ImageSettings& settings,
                              std::vector<std::uint8_t>& out);

} // namespace qv
