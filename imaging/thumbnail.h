#pragma once

#include "imaging/bitmap.h"

namespace qv {

// The long side of the pictures a page list shows beside each page.
inline constexpr int ThumbnailSide = 64;

// `image` made small enough to fit `longSide` x `longSide` pixels, keeping its proportions
// (a side never shrinks below one pixel); an image already that small is copied. Each pixel
// is the mean of an even grid of samples of the area it covers: a few thousand reads per
// picture, whatever the image's size, and smooth enough for a list.
TBGRABitmap MakeThumbnail(const TBGRABitmap& image, int longSide = ThumbnailSide);

} // namespace qv
