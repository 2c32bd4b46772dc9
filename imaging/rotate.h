#pragma once

#include "imaging/bitmap.h"

namespace qv {

// Quarter turns. Each returns a new bitmap of swapped width and height; every pixel keeps
// its four bytes and the source is left untouched.
TBGRABitmap RotateClockwise(const TBGRABitmap& source);
TBGRABitmap RotateCounterClockwise(const TBGRABitmap& source);

} // namespace qv
