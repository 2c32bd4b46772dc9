/*
 * Makes a small copy of an image by averaging a fixed grid of samples for each new pixel, so the
 * work grows with the thumbnail and not with the source. An image that already fits is cloned, and
 * an empty image or a side below 1 gives an empty bitmap.
 */
#include "imaging/thumbnail.h"

#include <algorithm>
#include <cstdint>

namespace qv {

namespace {

// Samples per output pixel along each axis: enough to keep thin lines from flickering in
// and out, few enough that a photo of any size costs the same.
constexpr int SamplesPerSide = 6;

} // namespace

TBGRABitmap MakeThumbnail(const TBGRABitmap& image, int longSide) {
    const int width = image.Width(), height = image.Height();
    if (image.Empty() || longSide < 1)
        return TBGRABitmap();
    if (width <= longSide && height <= longSide)
        return image.Clone();
    // The longer side sets the scale for both. 4000 x 3000 at 64 gives 0.016 and so 64 x 48; 10000
    // x 20 would round to a height of 0, which the clamp raises to 1.
    const double scale = static_cast<double>(longSide) / std::max(width, height);
    const int outWidth = std::clamp(static_cast<int>(width * scale + 0.5), 1, longSide);
    const int outHeight = std::clamp(static_cast<int>(height * scale + 0.5), 1, longSide);
    TBGRABitmap small(outWidth, outHeight);
    for (int y = 0; y < outHeight; ++y) {
        const double top = static_cast<double>(y) * height / outHeight;
        const double rowSpan = static_cast<double>(height) / outHeight;
        TBGRAPixel* out = small.ScanLine(y);
        for (int x = 0; x < outWidth; ++x) {
            const double left = static_cast<double>(x) * width / outWidth;
            const double columnSpan = static_cast<double>(width) / outWidth;
            std::uint32_t blue = 0, green = 0, red = 0, alpha = 0;
            for (int sy = 0; sy < SamplesPerSide; ++sy) {
                // Each sample sits in the middle of its sixth of the span. With 3000 rows made 48
                // the span is 62.5, so the first new row reads source rows 5, 15, 26, 36, 46 and
                // 57. A span under six pixels reads some of them repeatedly, roughly in proportion
                // to the part covered: a span of 1.5 from 0 takes pixel 0 four times and pixel 1
                // twice.
                const int py = std::min(
                    height - 1, static_cast<int>(top + (sy + 0.5) * rowSpan / SamplesPerSide));
                const TBGRAPixel* line = image.ScanLine(py);
                for (int sx = 0; sx < SamplesPerSide; ++sx) {
                    const int px =
                        std::min(width - 1,
                                 static_cast<int>(left + (sx + 0.5) * columnSpan / SamplesPerSide));
                    const TBGRAPixel& p = line[px];
                    blue += p.blue;
                    green += p.green;
                    red += p.red;
                    alpha += p.alpha;
                }
            }
            // Adding half of the 36 samples before dividing rounds to nearest. A sum is at most 36
            // * 255 = 9180, far within 32 bits.
            constexpr std::uint32_t n = SamplesPerSide * SamplesPerSide;
            out[x] = {static_cast<std::uint8_t>((blue + n / 2) / n),
                      static_cast<std::uint8_t>((green + n / 2) / n),
                      static_cast<std::uint8_t>((red + n / 2) / n),
                      static_cast<std::uint8_t>((alpha + n / 2) / n)};
        }
    }
    return small;
}

} // namespace qv
