#pragma once

#include "imaging/bitmap.h"

namespace qv {

enum TRadialBlurType { rbNormal, rbDisk, rbCorona, rbPrecise, rbFast, rbBox };

// One alpha-weighted box average of radius `radius` (whole pixels plus sixteenths) from
// `source` into `dest`, which must already have the source's size. Pixels outside the
// image do not count, so borders are averaged over fewer pixels rather than darkened.
void BoxBlurPass(const TBGRABitmap& source, TBGRABitmap& dest, float radius);

// A new, blurred copy of `source`. Only rbFast is implemented (four box passes);
// other kinds throw std::invalid_argument.
TBGRABitmap BlurBitmap(const TBGRABitmap& source, float radius, TRadialBlurType kind);

} // namespace qv
