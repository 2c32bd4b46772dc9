#pragma once

#include "imaging/bitmap.h"
#include "imaging/blur.h"

namespace qv {

enum TBlendOperation { boSubtract, boAdditive };

// Combines every pixel of `source` into the pixel at the same place of `dest`, in linear
// light. Both bitmaps must have the same size.
void BlendBitmap(TBGRABitmap& dest, const TBGRABitmap& source, TBlendOperation operation);

// The last step of the cleaning: channel values up to 175 become 0, the rest are stretched
// over 0..255. Alpha is left alone.
void StretchLevels(TBGRABitmap& bitmap);

// Evens out the background brightness of a photographed page and stretches the brightest
// tones: paper becomes white, writing black. Changes `bitmap` in place; its size stays.
void CleanBitmap(TBGRABitmap& bitmap);

// The same cleaning into a new bitmap, `source` left as it is: the pixels CleanBitmap would
// give a copy of it, without the copy.
TBGRABitmap CleanedBitmap(const TBGRABitmap& source);

} // namespace qv
