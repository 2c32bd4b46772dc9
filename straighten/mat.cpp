#include "straighten/mat.h"

#include <algorithm>
#include <mutex>
#include <opencv2/imgproc.hpp>

namespace qv {

void UseOnlyOurThreads() {
    static std::once_flag once;
    std::call_once(once, [] { cv::setNumThreads(0); });
}

cv::Mat ReducedGrey(const TBGRABitmap& bitmap, int longSide, double& scale) {
    UseOnlyOurThreads();
    const int longer = std::max(bitmap.Width(), bitmap.Height());
    scale = longer > longSide ? double(longSide) / longer : 1.0;
    const cv::Mat photo = MatView(bitmap);
    cv::Mat reduced;
    if (scale < 1.0) {
        // Area averaging: every photo pixel counts, so the reduced copy is free of aliasing
        // that would make edges and text lines ragged.
        const cv::Size size(std::max(1, int(bitmap.Width() * scale + 0.5)),
                            std::max(1, int(bitmap.Height() * scale + 0.5)));
        cv::resize(photo, reduced, size, 0, 0, cv::INTER_AREA);
    } else {
        reduced = photo;
    }
    cv::Mat grey;
    cv::cvtColor(reduced, grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

} // namespace qv
