#pragma once

#include <cstdint>
#include <vector>

#include "imaging/page_color.h"

namespace qv {

// The image as CCITT Group 4 (T.6) data, one strip: no end-of-line codes, rows not aligned
// to bytes, ended by the end-of-block code; ink is coded black. This is what a PDF's
// CCITTFaxDecode filter reads with K -1, the image's columns and rows, and BlackIs1 false.
// Throws EImageError naming libtiff's complaint.
std::vector<std::uint8_t> EncodeFaxG4(const BitImage& image);

// The image's rows with 1 for paper and 0 for ink (a 1-bit DeviceGray image), zlib-deflated
// at the best compression: what a PDF's FlateDecode filter reads.
std::vector<std::uint8_t> EncodeFlateBits(const BitImage& image);

} // namespace qv
