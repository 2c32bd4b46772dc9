#include "imaging/clean.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "imaging/gamma.h"

namespace qv {

namespace {

constexpr float CleaningRadius = 60.0f;
constexpr int LevelThreshold = 175;
constexpr int LevelSpan = 255 - LevelThreshold;

std::uint8_t Stretched(int v) {
    return static_cast<std::uint8_t>(v <= LevelThreshold ? 0
                                                         : (v - LevelThreshold) * 255 / LevelSpan);
}

// Destination channel d minus source channel s in linear light, for an opaque destination.
std::uint8_t Subtracted(std::uint8_t d, std::uint8_t s) {
    if (s >= d)
        return 0;
    return GammaCompress()[GammaExpand()[d] - GammaExpand()[s]];
}

// Destination channel d, already scaled by the destination's alpha, plus source channel s.
std::uint8_t Added(std::uint8_t d, std::uint8_t s) {
    const unsigned sum = unsigned{GammaExpand()[d]} + GammaExpand()[s];
    return GammaCompress()[std::min(sum, 65535u)];
}

std::uint8_t Scaled(std::uint8_t c, std::uint8_t alpha) {
    return alpha == 255 ? c : static_cast<std::uint8_t>((c * alpha) >> 8);
}

// The whole of blend, blend and stretch for one channel, as one lookup: the inverted blur
// of background channel b added to image channel d (already scaled by the image's alpha),
// then stretched. Indexed by d * 256 + b.
std::array<std::uint8_t, 65536> BuildCleaningTable() {
    std::array<std::uint8_t, 65536> table{};
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t inverted = Subtracted(255, static_cast<std::uint8_t>(b));
        for (int d = 0; d < 256; ++d)
            table[static_cast<std::size_t>(d * 256 + b)] =
                Stretched(Added(static_cast<std::uint8_t>(d), inverted));
    }
    return table;
}

const std::array<std::uint8_t, 65536>& CleaningTable() {
    static const std::array<std::uint8_t, 65536> table = BuildCleaningTable();
    return table;
}

// Steps 2 to 6 of the cleaning for one row of `image`, written to `out`, with the inverted
// blur never stored: it is a function of the blurred channel
// alone and folded into the table.
void ApplyCleaning(const TBGRAPixel* image, const TBGRAPixel* blurred, TBGRAPixel* out, int width) {
    const std::uint8_t* table = CleaningTable().data();
    for (int i = 0; i < width; ++i) {
        const TBGRAPixel d = image[i];
        const TBGRAPixel b = blurred[i];
        const std::uint8_t a = d.alpha;
        out[i] = {table[Scaled(d.blue, a) * 256 + b.blue],
                  table[Scaled(d.green, a) * 256 + b.green], table[Scaled(d.red, a) * 256 + b.red],
                  b.alpha};
    }
}

} // namespace

void CleanBitmap(TBGRABitmap& bitmap) {
    // No more memory than in place: the result takes a temporary of the blur, and the old
    // pixels go when it is done.
    bitmap = CleanedBitmap(bitmap);
}

TBGRABitmap CleanedBitmap(const TBGRABitmap& source) {
    TBGRABitmap cleaned;
    if (source.Empty())
        return cleaned;
    CleaningTable();
    const int width = source.Width();
    // The result takes the memory of one of the blur's temporaries.
    BlurBitmapRows(
        source, CleaningRadius, rbFast,
        [&](int y, const TBGRAPixel* background) {
            ApplyCleaning(source.ScanLine(y), background, cleaned.ScanLine(y), width);
        },
        cleaned);
    return cleaned;
}

} // namespace qv
