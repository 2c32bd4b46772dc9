#pragma once

#include "imaging/bitmap.h"
#include "imaging/blur.h"

namespace qv {

// Evens out the background brightness of a photographed page and stretches the brightest
// tones: paper becomes white, writing black. Changes `bitmap` in place; its size stays.
void CleanBitmap(TBGRABitmap& bitmap);

// The same cleaning into a new bitmap, `source` left as it is: the pixels CleanBitmap would
// give a copy of it, without the copy.
TBGRABitmap CleanedBitmap(const TBGRABitmap& source);

} // namespace qv
