#pragma once

#include "imaging/bitmap.h"

#include <cstddef>

namespace qv {

// Pixel memory holding four inks per pixel (cyan, magenta, yellow, black, a byte each, in
// that memory order) becomes BGRA in place, every pixel opaque. `inksInverted`: 0 is full
// ink, as Adobe applications store CMYK JPEGs; otherwise 0 is no ink. Every format that
// holds CMYK goes through this one rule, so the same inks give the same colour whatever
// file they come from.
void CmykToBgra(TBGRABitmap& bitmap, bool inksInverted);
// The same for `count` pixels from `pixels` on, for a decoder that has a row at a time.
void CmykToBgra(TBGRAPixel* pixels, std::size_t count, bool inksInverted);

} // namespace qv
