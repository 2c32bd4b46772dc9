#pragma once

#include "imaging/bitmap.h"

#include <cstdint>
#include <vector>

namespace qv {

// The long side of the pictures a page list shows beside each page.
inline constexpr int ThumbnailSide = 64;

// `image` made small enough to fit `longSide` x `longSide` pixels, keeping its proportions
// (a side never shrinks below one pixel); an image already that small is copied. Each pixel
// is the mean of an even grid of samples of the area it covers: a few thousand reads per
// picture, whatever the image's size, and smooth enough for a list.
TBGRABitmap MakeThumbnail(const TBGRABitmap& image, int longSide = ThumbnailSide);

// MakeThumbnail fed one row at a time, in any order, for a decoder that never holds the
// whole image: only the rows it samples are wanted, and the picture is the same.
class ThumbnailSampler {
public:
    ThumbnailSampler(int width, int height, int longSide = ThumbnailSide);

    // Whether row `y` of the image is sampled.
    bool WantsRow(int y) const noexcept;
    // Row `y` of the image, `width` pixels.
    void AddRow(int y, const TBGRAPixel* row);
    // The picture of the rows given (every wanted row, for MakeThumbnail's).
    TBGRABitmap Take();

private:
    int width_, height_;
    bool copy_ = false; // the image is small enough to be its own picture
    TBGRABitmap out_;
    std::vector<int> firstUse_;             // per image row: index into uses_, or -1
    std::vector<std::pair<int, int>> uses_; // (output row, next use of the same image row)
    std::vector<int> columns_;              // per output column, its samples' image columns
    std::vector<std::uint32_t> sums_;       // per output pixel: blue, green, red, alpha
};

} // namespace qv
