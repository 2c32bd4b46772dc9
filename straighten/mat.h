#pragma once

// Internal to the library: OpenCV's view of our bitmaps. Not included by users of the
// library, who need no OpenCV headers.

#include "imaging/bitmap.h"

#include <opencv2/core.hpp>

namespace qv {

// The bitmap's pixels as a 4-channel matrix, shared, not copied: BGRA is OpenCV's own
// channel order.
inline cv::Mat MatView(TBGRABitmap& bitmap) {
    return cv::Mat(bitmap.Height(), bitmap.Width(), CV_8UC4, bitmap.Data());
}

// Read-only by convention: OpenCV has no const matrix, so the caller must not write to it.
inline cv::Mat MatView(const TBGRABitmap& bitmap) {
    return cv::Mat(bitmap.Height(), bitmap.Width(), CV_8UC4,
                   const_cast<TBGRAPixel*>(bitmap.Data()));
}

// OpenCV's own thread pool would run beside our workers and fight them for the cores: every
// entry into the library runs OpenCV on the calling thread.
void UseOnlyOurThreads();

// A grey copy of `bitmap` whose longer side is at most `longSide` pixels (the bitmap's own
// size when smaller), and the scale from the bitmap to it.
cv::Mat ReducedGrey(const TBGRABitmap& bitmap, int longSide, double& scale);

} // namespace qv
