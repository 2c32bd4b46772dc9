/*
 * Shrinks a bitmap by area averaging. The shares of source pixels in each new pixel are worked out
 * once per axis; then every needed source row is narrowed along x and added, times its vertical
 * share, into the new row's sums. The values stay floats through both steps and become bytes only
 * at the end, so rounding happens once per channel.
 */
#include "imaging/scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv {

namespace {

// For each new pixel along one axis, the source pixels it covers and their shares.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    // The runs of shares differ in length from pixel to pixel, so each one's start has to be
    // stored.
    std::vector<std::size_t> offset; // into weights
    std::vector<float> weights;
};

// Works in source coordinates: new pixel i covers the span from i * step to (i + 1) * step. For 5
// to 2 the step is 2.5: pixel 0 takes sources 0, 1 and 2 with shares 0.4, 0.4 and 0.2, and pixel 1
// takes 2, 3 and 4 with 0.2, 0.4 and 0.4.
Taps AreaTaps(int from, int to) {
    Taps taps;
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
        const double start = i * step;
        const double end = std::min<double>(from, (i + 1) * step);
        const int first = static_cast<int>(start);
        // The ceiling less one leaves out a pixel that the span only touches: an end of exactly
        // 4.0 gives 3 as the last source.
        const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
        taps.first.push_back(first);
        taps.offset.push_back(taps.weights.size());
        int count = 0;
        for (int j = first; j <= last; ++j) {
            const double covered = std::min<double>(j + 1, end) - std::max<double>(j, start);
            if (covered <= 0)
                continue;
            // Readers pair share k with source first + k, so the shares must be pushed without
            // gaps, starting at first.
            taps.weights.push_back(static_cast<float>(covered / step));
            ++count;
        }
        taps.count.push_back(count);
    }
    return taps;
}

// One source row made `taps` wide, four channels per pixel.
void ScaleRow(const TBGRAPixel* row, const Taps& taps, std::vector<float>& out) {
    const std::size_t width = taps.first.size();
    for (std::size_t x = 0; x < width; ++x) {
        float b = 0, g = 0, r = 0, a = 0;
        const TBGRAPixel* p = row + taps.first[x];
        const float* w = taps.weights.data() + taps.offset[x];
        for (int k = 0; k < taps.count[x]; ++k) {
            b += w[k] * p[k].blue;
            g += w[k] * p[k].green;
            r += w[k] * p[k].red;
            a += w[k] * p[k].alpha;
        }
        float* o = out.data() + 4 * x;
        o[0] = b;
        o[1] = g;
        o[2] = r;
        o[3] = a;
    }
}

// Adding a half makes the truncating cast round to nearest, and the clamp catches float shares
// that sum to slightly more than 1: 255.01 becomes 255.51 and then 255.
std::uint8_t Channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(value + 0.5f, 0.0f, 255.0f));
}

} // namespace

TBGRABitmap ScaleDown(const TBGRABitmap& source, int width, int height) {
    if (width < 1 || height < 1 || width > source.Width() || height > source.Height())
        throw EImageError("Cannot scale a " + std::to_string(source.Width()) + " x " +
                          std::to_string(source.Height()) + " image to " + std::to_string(width) +
                          " x " + std::to_string(height));
    const Taps across = AreaTaps(source.Width(), width);
    const Taps down = AreaTaps(source.Height(), height);
    TBGRABitmap result;
    result.SetSize(width, height);
    const std::size_t values = 4 * static_cast<std::size_t>(width);
    std::vector<float> sum(values);
    // A source row that straddles two new rows is made narrow once: keep the last one.
    std::vector<float> narrow(values);
    // No row has this index, so the first one needed is always narrowed.
    int narrowRow = -1;
    for (int y = 0; y < height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const std::size_t y0 = static_cast<std::size_t>(y);
        const float* w = down.weights.data() + down.offset[y0];
        for (int k = 0; k < down.count[y0]; ++k) {
            const int row = down.first[y0] + k;
            // Rows are visited in rising order, so only the last row of one new row can come up
            // again in the next: in 5 to 2, row 2 serves both.
            if (row != narrowRow) {
                ScaleRow(source.ScanLine(row), across, narrow);
                narrowRow = row;
            }
            for (std::size_t i = 0; i < values; ++i)
                sum[i] += w[k] * narrow[i];
        }
        TBGRAPixel* out = result.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const float* s = sum.data() + 4 * static_cast<std::size_t>(x);
            out[x] = {Channel(s[0]), Channel(s[1]), Channel(s[2]), Channel(s[3])};
        }
    }
    return result;
}

} // namespace qv
