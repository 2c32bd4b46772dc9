#pragma once

#include "imaging/bitmap.h"

namespace qv {

// The bitmap made smaller by area averaging: each new pixel is the mean of the source pixels
// it covers, parts of pixels counted by the part covered, so no detail is dropped and no
// aliasing added. Sizes at least 1 and at most the source's; the same size gives a copy.
TBGRABitmap ScaleDown(const TBGRABitmap& source, int width, int height);

} // namespace qv
