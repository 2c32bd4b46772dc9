/*
 * Shrinks an image by averaging a fixed grid of sample points for each output pixel, so only the
 * source rows holding such points are read. The constructor works out all positions up front, as a
 * chain of uses per source row and a flat list of columns. Feeding a row adds its samples to
 * running sums, so the order of rows is free, but a row given twice counts twice. Taking the
 * picture divides the sums and moves the bitmap out, so it comes last.
 */
#include "imaging/thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qv {

namespace {

// Samples per output pixel along each axis: enough to keep thin lines from flickering in
// and out, few enough that a photo of any size costs the same.
constexpr int SamplesPerSide = 6;

} // namespace

ThumbnailSampler::ThumbnailSampler(int width, int height, int longSide)
    : width_(width), height_(height) {
    if (width <= 0 || height <= 0 || longSide < 1)
        return;
    firstUse_.assign(static_cast<std::size_t>(height), -1);
    if (width <= longSide && height <= longSide) {
        copy_ = true;
        out_.SetSize(width, height);
        // Zero only marks each row as wanted here: uses_ stays empty, and AddRow returns before it
        // would follow the index.
        std::fill(firstUse_.begin(), firstUse_.end(), 0);
        return;
    }
    const double scale = static_cast<double>(longSide) / std::max(width, height);
    // The lower bound matters for long strips: 10000 x 20 at 64 gives a height of 0.128, which
    // rounds to 0 and is raised to 1.
    const int outWidth = std::clamp(static_cast<int>(width * scale + 0.5), 1, longSide);
    const int outHeight = std::clamp(static_cast<int>(height * scale + 0.5), 1, longSide);
    out_.SetSize(outWidth, outHeight);
    sums_.assign(static_cast<std::size_t>(outWidth) * outHeight * 4, 0);
    // The sample positions as a pass over the whole image takes them, output pixel by output
    // pixel, so that both give the same picture.
    const double rowSpan = static_cast<double>(height) / outHeight;
    for (int y = 0; y < outHeight; ++y) {
        const double top = static_cast<double>(y) * height / outHeight;
        for (int sy = 0; sy < SamplesPerSide; ++sy) {
            const int py =
                std::min(height - 1, static_cast<int>(top + (sy + 0.5) * rowSpan / SamplesPerSide));
            // The new use becomes the head of the row's chain, with the old head, or -1, as its
            // next. With 100 rows shrunk to 64, output row 0 samples rows 0, 0, 0, 0, 1, 1 and
            // output row 1 begins with row 1 twice, so row 1 has four uses.
            uses_.emplace_back(y, firstUse_[static_cast<std::size_t>(py)]);
            firstUse_[static_cast<std::size_t>(py)] = static_cast<int>(uses_.size() - 1);
        }
    }
    const double columnSpan = static_cast<double>(width) / outWidth;
    for (int x = 0; x < outWidth; ++x) {
        const double left = static_cast<double>(x) * width / outWidth;
        for (int sx = 0; sx < SamplesPerSide; ++sx)
            columns_.push_back(std::min(
                width - 1, static_cast<int>(left + (sx + 0.5) * columnSpan / SamplesPerSide)));
    }
}

bool ThumbnailSampler::WantsRow(int y) const noexcept {
    return y >= 0 && y < height_ && firstUse_[static_cast<std::size_t>(y)] >= 0;
}

void ThumbnailSampler::AddRow(int y, const TBGRAPixel* row) {
    if (!WantsRow(y))
        return;
    if (copy_) {
        std::memcpy(out_.ScanLine(y), row, static_cast<std::size_t>(width_) * sizeof(TBGRAPixel));
        return;
    }
    const int outWidth = out_.Width();
    for (int use = firstUse_[static_cast<std::size_t>(y)]; use >= 0;
         use = uses_[static_cast<std::size_t>(use)].second) {
        std::uint32_t* sum =
            sums_.data() + static_cast<std::size_t>(uses_[static_cast<std::size_t>(use)].first) *
                               static_cast<std::size_t>(outWidth) * 4;
        const int* column = columns_.data();
        for (int x = 0; x < outWidth; ++x, sum += 4) {
            for (int sx = 0; sx < SamplesPerSide; ++sx) {
                const TBGRAPixel& p = row[*column++];
                sum[0] += p.blue;
                sum[1] += p.green;
                sum[2] += p.red;
                sum[3] += p.alpha;
            }
        }
    }
}

TBGRABitmap ThumbnailSampler::Take() {
    if (!copy_ && !out_.Empty()) {
        // A sum is at most 36 * 255 = 9180, and adding 18 rounds to nearest. The divisor is fixed,
        // so a wanted row that was not given counts as zeros.
        constexpr std::uint32_t n = SamplesPerSide * SamplesPerSide;
        const std::uint32_t* sum = sums_.data();
        for (int y = 0; y < out_.Height(); ++y) {
            TBGRAPixel* out = out_.ScanLine(y);
            for (int x = 0; x < out_.Width(); ++x, sum += 4)
                out[x] = {static_cast<std::uint8_t>((sum[0] + n / 2) / n),
                          static_cast<std::uint8_t>((sum[1] + n / 2) / n),
                          static_cast<std::uint8_t>((sum[2] + n / 2) / n),
                          static_cast<std::uint8_t>((sum[3] + n / 2) / n)};
        }
    }
    return std::move(out_);
}

TBGRABitmap MakeThumbnail(const TBGRABitmap& image, int longSide) {
    ThumbnailSampler sampler(image.Width(), image.Height(), longSide);
    for (int y = 0; y < image.Height(); ++y)
        if (sampler.WantsRow(y))
            sampler.AddRow(y, image.ScanLine(y));
    return sampler.Take();
}

} // namespace qv
