#include "imaging/page_color.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv {

namespace {

// Sauvola's weight of the neighbourhood's spread, and the spread that counts as full
// contrast. A larger weight keeps faint strokes out; this one keeps pencil-grey text and
// leaves the grain of paper white.
constexpr double SauvolaK = 0.3;
constexpr double SauvolaRange = 128.0;
// Nearly black is ink wherever it is, also on a page that is dark all over (which has no
// paper to compare with).
constexpr std::uint8_t AlwaysInk = 40;

// Half the side of the neighbourhood: a 1/40 of the longer side, a little more than a line
// of text on a page photographed or scanned whole, and never below 7 pixels.
int ThresholdRadius(int width, int height) {
    return std::max(7, (std::max(width, height) + 40) / 80);
}

std::vector<std::uint8_t> GrayPlane(const TBGRABitmap& bitmap) {
    std::vector<std::uint8_t> gray(bitmap.PixelCount());
    const int width = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y)
        GrayRow(bitmap.ScanLine(y), gray.data() + static_cast<std::size_t>(y) * width, width);
    return gray;
}

// The measures are taken on a copy whose longer side is at most this: enough for the
// strokes of body text on a whole page, and quick on a photo of 50 megapixels.
constexpr int MeasureSide = 1024;

// A reduced copy: each pixel the mean of a square of the page's.
struct Reduced {
    int width = 0;
    int height = 0;
    std::vector<std::array<float, 3>> rgb; // red, green, blue
};

Reduced Reduce(const TBGRABitmap& bitmap) {
    const int step = (std::max(bitmap.Width(), bitmap.Height()) + MeasureSide - 1) / MeasureSide;
    Reduced out;
    out.width = (bitmap.Width() + step - 1) / step;
    out.height = (bitmap.Height() + step - 1) / step;
    out.rgb.assign(static_cast<std::size_t>(out.width) * out.height, {0, 0, 0});
    std::vector<int> counts(out.rgb.size(), 0);
    for (int y = 0; y < bitmap.Height(); ++y) {
        const TBGRAPixel* row = bitmap.ScanLine(y);
        const std::size_t base = static_cast<std::size_t>(y / step) * out.width;
        for (int x = 0; x < bitmap.Width(); ++x) {
            std::array<float, 3>& sum = out.rgb[base + x / step];
            sum[0] += row[x].red;
            sum[1] += row[x].green;
            sum[2] += row[x].blue;
            ++counts[base + x / step];
        }
    }
    for (std::size_t i = 0; i < out.rgb.size(); ++i)
        for (float& c : out.rgb[i])
            c /= static_cast<float>(counts[i]);
    return out;
}

float Luma(const std::array<float, 3>& c) {
    return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

// The gains that make the page's brightest pixels (the top 5 % by luminance: the paper, on a
// page) neutral. Limited, so that a photo whose brightest part is a coloured sky keeps most
// of its colour.
std::array<float, 3> WhiteBalance(const Reduced& image) {
    std::vector<float> luma(image.rgb.size());
    for (std::size_t i = 0; i < luma.size(); ++i)
        luma[i] = Luma(image.rgb[i]);
    std::vector<float> sorted = luma;
    const std::size_t at = sorted.size() - 1 - sorted.size() / 20;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at),
                     sorted.end());
    const float bright = sorted[at];
    std::array<double, 3> sum{0, 0, 0};
    for (std::size_t i = 0; i < luma.size(); ++i)
        if (luma[i] >= bright)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.rgb[i][c];
    const double top = std::max({sum[0], sum[1], sum[2]});
    std::array<float, 3> gains{1, 1, 1};
    for (int c = 0; c < 3; ++c)
        if (sum[c] > 0)
            gains[c] = static_cast<float>(std::min(1.25, top / sum[c]));
    return gains;
}

double Colorfulness(const Reduced& image) {
    const std::array<float, 3> gains = WhiteBalance(image);
    double sumRg = 0, sumYb = 0, sumRg2 = 0, sumYb2 = 0;
    for (const auto& c : image.rgb) {
        const double r = std::min(255.0f, c[0] * gains[0]);
        const double g = std::min(255.0f, c[1] * gains[1]);
        const double b = std::min(255.0f, c[2] * gains[2]);
        const double rg = r - g;
        const double yb = 0.5 * (r + g) - b;
        sumRg += rg;
        sumYb += yb;
        sumRg2 += rg * rg;
        sumYb2 += yb * yb;
    }
    const double n = static_cast<double>(image.rgb.size());
    const double meanRg = sumRg / n, meanYb = sumYb / n;
    const double varRg = std::max(0.0, sumRg2 / n - meanRg * meanRg);
    const double varYb = std::max(0.0, sumYb2 / n - meanYb * meanYb);
    return std::sqrt(varRg + varYb) + 0.3 * std::sqrt(meanRg * meanRg + meanYb * meanYb);
}

// Paper is found per block of the page as its bright level (the 90th percentile of the
// block's luminance, high enough to pass over the ink of a line, low enough to ignore a
// speck); a block much darker than the brightest of its eight neighbours (filled by a
// heading or a picture) takes that one's level instead, while the slow fall of uneven light
// from block to block is kept. The measures use blocks of 32
// pixels of the reduced page (1/32 of its longer side); the black and white, blocks of the
// same share of the page.
constexpr int PaperBlock = 32;

int PaperBlockOf(int width, int height) {
    return std::max(PaperBlock, (std::max(width, height) + PaperBlock - 1) / PaperBlock);
}

template <class T>
std::vector<float> PaperLevels(const std::vector<T>& luma, int width, int height, int block,
                               int& blocksX) {
    blocksX = (width + block - 1) / block;
    const int blocksY = (height + block - 1) / block;
    std::vector<float> level(static_cast<std::size_t>(blocksX) * blocksY);
    std::vector<float> values;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx) {
            values.clear();
            for (int y = by * block; y < std::min(height, (by + 1) * block); ++y)
                for (int x = bx * block; x < std::min(width, (bx + 1) * block); ++x)
                    values.push_back(
                        static_cast<float>(luma[static_cast<std::size_t>(y) * width + x]));
            const std::size_t at = values.size() * 9 / 10;
            std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                             values.end());
            level[static_cast<std::size_t>(by) * blocksX + bx] = values[at];
        }
    std::vector<float> spread(level.size());
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx) {
            float best = 0;
            for (int ny = std::max(0, by - 1); ny <= std::min(blocksY - 1, by + 1); ++ny)
                for (int nx = std::max(0, bx - 1); nx <= std::min(blocksX - 1, bx + 1); ++nx)
                    best = std::max(best, level[static_cast<std::size_t>(ny) * blocksX + nx]);
            const float own = level[static_cast<std::size_t>(by) * blocksX + bx];
            spread[static_cast<std::size_t>(by) * blocksX + bx] = own >= 0.75f * best ? own : best;
        }
    return spread;
}

// Row y of the paper levels, each block's level taken at its centre and interpolated
// between centres, so that no block's edge shows in the black and white.
void PaperRow(const std::vector<float>& levels, int blocksX, int block, int y,
              std::vector<float>& out) {
    const int blocksY = static_cast<int>(levels.size()) / blocksX;
    const float fy = std::clamp((static_cast<float>(y) + 0.5f) / static_cast<float>(block) - 0.5f,
                                0.0f, static_cast<float>(blocksY - 1));
    const int y0 = static_cast<int>(fy);
    const int y1 = std::min(blocksY - 1, y0 + 1);
    const float wy = fy - static_cast<float>(y0);
    const float* top = levels.data() + static_cast<std::size_t>(y0) * blocksX;
    const float* bottom = levels.data() + static_cast<std::size_t>(y1) * blocksX;
    for (std::size_t x = 0; x < out.size(); ++x) {
        const float fx =
            std::clamp((static_cast<float>(x) + 0.5f) / static_cast<float>(block) - 0.5f, 0.0f,
                       static_cast<float>(blocksX - 1));
        const int x0 = static_cast<int>(fx);
        const int x1 = std::min(blocksX - 1, x0 + 1);
        const float wx = fx - static_cast<float>(x0);
        const float upper = top[x0] + (top[x1] - top[x0]) * wx;
        const float lower = bottom[x0] + (bottom[x1] - bottom[x0]) * wx;
        out[x] = upper + (lower - upper) * wy;
    }
}

// Thresholds of the automatic choice, found on renderings, scans and photos of printed
// pages, on colour photos and on the same photos in grey (see the tests): colour photos
// measure 14 and more, pages under a warm lamp after the white balance and grey photos
// below 7. Printed pages have 85 % paper or more, at most five times as many tones in
// between as ink (the edges of the strokes) and all their ink in thin strokes; grey photos
// with as much light have more tones in between, or their dark parts are wide.
constexpr double ColorfulFrom = 12.0;
constexpr double TextPaperFrom = 0.6; // the light mode holds most of the page
constexpr double TextInkFrom = 0.002; // some writing: a blank or flat page stays grey
constexpr double TextBetweenUpTo = 0.15;
constexpr double TextBetweenPerInk = 6.0;
constexpr double TextThinInkFrom = 0.8;

} // namespace

void GrayRow(const TBGRAPixel* row, std::uint8_t* out, int width) {
    for (int x = 0; x < width; ++x)
        out[x] = GrayOf(row[x]);
}

BitImage Binarize(const TBGRABitmap& bitmap) {
    BitImage out;
    out.Width = bitmap.Width();
    out.Height = bitmap.Height();
    out.Stride = (static_cast<std::size_t>(out.Width) + 7) / 8;
    out.Bits.assign(out.Stride * static_cast<std::size_t>(out.Height), 0);
    if (bitmap.Empty())
        return out;
    const int width = out.Width;
    const int height = out.Height;
    const std::vector<std::uint8_t> gray = GrayPlane(bitmap);
    const int r = ThresholdRadius(width, height);
    // Inside a dark area wider than the neighbourhood, the neighbourhood is all dark and
    // Sauvola's rule sees paper: whatever is darker than half the paper around it is ink.
    const int block = PaperBlockOf(width, height);
    int blocksX = 0;
    const std::vector<float> paper = PaperLevels(gray, width, height, block, blocksX);
    std::vector<float> paperRow(static_cast<std::size_t>(width));
    // Sums over the rows of the neighbourhood, per column, moved down a row at a time; the
    // row's prefix sums over them give each pixel's box in two subtractions.
    std::vector<std::uint32_t> columnSum(static_cast<std::size_t>(width), 0);
    std::vector<std::uint32_t> columnSquares(static_cast<std::size_t>(width), 0);
    std::vector<std::uint64_t> prefixSum(static_cast<std::size_t>(width) + 1, 0);
    std::vector<std::uint64_t> prefixSquares(static_cast<std::size_t>(width) + 1, 0);
    const auto addRow = [&](int y, int sign) {
        const std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = row[x];
            if (sign > 0) {
                columnSum[x] += v;
                columnSquares[x] += v * v;
            } else {
                columnSum[x] -= v;
                columnSquares[x] -= v * v;
            }
        }
    };
    for (int y = 0; y <= std::min(r, height - 1); ++y)
        addRow(y, 1);
    for (int y = 0; y < height; ++y) {
        if (y > 0) {
            if (y + r < height)
                addRow(y + r, 1);
            if (y - r - 1 >= 0)
                addRow(y - r - 1, -1);
        }
        const int rows = std::min(height - 1, y + r) - std::max(0, y - r) + 1;
        for (int x = 0; x < width; ++x) {
            prefixSum[x + 1] = prefixSum[x] + columnSum[x];
            prefixSquares[x + 1] = prefixSquares[x] + columnSquares[x];
        }
        PaperRow(paper, blocksX, block, y, paperRow);
        const std::uint8_t* row = gray.data() + static_cast<std::size_t>(y) * width;
        std::uint8_t* bits = out.Bits.data() + static_cast<std::size_t>(y) * out.Stride;
        for (int x = 0; x < width; ++x) {
            const int x0 = std::max(0, x - r);
            const int x1 = std::min(width - 1, x + r);
            const double n = static_cast<double>((x1 - x0 + 1) * rows);
            const double mean = static_cast<double>(prefixSum[x1 + 1] - prefixSum[x0]) / n;
            const double squares =
                static_cast<double>(prefixSquares[x1 + 1] - prefixSquares[x0]) / n;
            const double spread = std::sqrt(std::max(0.0, squares - mean * mean));
            const double threshold = mean * (1.0 + SauvolaK * (spread / SauvolaRange - 1.0));
            if (row[x] < threshold || row[x] < 0.5f * paperRow[x] || row[x] < AlwaysInk)
                bits[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
    }
    return out;
}

PageColorMeasures MeasurePageColor(const TBGRABitmap& bitmap) {
    PageColorMeasures m;
    if (bitmap.Empty())
        return m;
    const Reduced image = Reduce(bitmap);
    m.Colorfulness = Colorfulness(image);
    std::vector<float> luma(image.rgb.size());
    for (std::size_t i = 0; i < luma.size(); ++i)
        luma[i] = Luma(image.rgb[i]);
    int blocksX = 0;
    const std::vector<float> paper =
        PaperLevels(luma, image.width, image.height, PaperBlock, blocksX);
    std::size_t paperCount = 0, inkCount = 0, thinCount = 0;
    const int thinRun = std::max(4, image.width / 64);
    std::vector<float> paperRow(static_cast<std::size_t>(image.width));
    for (int y = 0; y < image.height; ++y) {
        PaperRow(paper, blocksX, PaperBlock, y, paperRow);
        int run = 0;
        for (int x = 0; x <= image.width; ++x) {
            const float level = x < image.width ? std::max(1.0f, paperRow[x]) : 1.0f;
            const float v =
                x < image.width ? luma[static_cast<std::size_t>(y) * image.width + x] / level : 1;
            if (v < 0.5f) {
                ++inkCount;
                ++run;
                continue;
            }
            if (run > 0 && run <= thinRun)
                thinCount += static_cast<std::size_t>(run);
            run = 0;
            if (x < image.width && v >= 0.8f)
                ++paperCount;
        }
    }
    const double n = static_cast<double>(luma.size());
    m.Paper = static_cast<double>(paperCount) / n;
    m.Ink = static_cast<double>(inkCount) / n;
    m.Between = 1.0 - m.Paper - m.Ink;
    m.ThinInk = inkCount > 0 ? static_cast<double>(thinCount) / static_cast<double>(inkCount) : 0;
    return m;
}

ColorMode ChooseColorMode(const PageColorMeasures& m) {
    if (m.Colorfulness >= ColorfulFrom)
        return ColorMode::Color;
    if (m.Paper >= TextPaperFrom && m.Ink >= TextInkFrom && m.Between <= TextBetweenUpTo &&
        m.Between <= TextBetweenPerInk * m.Ink && m.ThinInk >= TextThinInkFrom)
        return ColorMode::Bw;
    return ColorMode::Gray;
}

ColorMode ResolveColorMode(const TBGRABitmap& bitmap, ColorMode mode) {
    return mode == ColorMode::Auto ? ChooseColorMode(MeasurePageColor(bitmap)) : mode;
}

TBGRABitmap PreviewInColorMode(const TBGRABitmap& bitmap, ColorMode mode) {
    mode = ResolveColorMode(bitmap, mode);
    if (mode == ColorMode::Color || bitmap.Empty())
        return bitmap.Clone();
    TBGRABitmap out;
    out.SetSize(bitmap.Width(), bitmap.Height());
    if (mode == ColorMode::Gray) {
        for (int y = 0; y < bitmap.Height(); ++y) {
            const TBGRAPixel* in = bitmap.ScanLine(y);
            TBGRAPixel* row = out.ScanLine(y);
            for (int x = 0; x < bitmap.Width(); ++x) {
                const std::uint8_t g = GrayOf(in[x]);
                row[x] = {g, g, g, 255};
            }
        }
        return out;
    }
    const BitImage bits = Binarize(bitmap);
    for (int y = 0; y < bitmap.Height(); ++y) {
        TBGRAPixel* row = out.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            row[x] = bits.Ink(x, y) ? TBGRAPixel{0, 0, 0, 255} : BGRAWhite;
    }
    return out;
}

} // namespace qv
