#pragma once

#include <functional>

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

// Receives one finished row of a blur: its number and its pixels (valid during the call).
using TBlurRowSink = std::function<void(int y, const TBGRAPixel* row)>;

// The rows of BlurBitmap(source, radius, kind) without storing the result: `sink` gets each
// row once, in no fixed order, from up to two threads at a time. The sink must not throw:
// once the first row is handed over, the blur runs to its end. Before the first row reaches
// `sink`, `spare` is given a bitmap of the source's size (its pixels unset) that the blur no
// longer needs, so a sink that makes a new image from the blurred rows writes row y of
// `spare` when it gets row y, and no memory beyond the blur's own is taken.
void BlurBitmapRows(const TBGRABitmap& source, float radius, TRadialBlurType kind,
                    const TBlurRowSink& sink, TBGRABitmap& spare);

} // namespace qv
