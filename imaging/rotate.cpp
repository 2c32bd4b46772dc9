#include "imaging/rotate.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qv {

namespace {

// Square tiles keep both the rows read and the columns written within the L1 cache; a
// plain row-by-row turn misses the cache on every pixel written. Tiles are whole blocks of
// eight, and every destination row of a tile is a full run of cache lines.
constexpr int TileSize = 64;

// Rows below this many pixels are turned on the calling thread only.
constexpr std::size_t ParallelPixels = std::size_t{1} << 20;

// The mapping of a source pixel (x, y) to its destination index is dx * x + dy * y + base.
struct TTurn {
    const TBGRABitmap& source;
    TBGRAPixel* dest;
    std::ptrdiff_t dx;
    std::ptrdiff_t dy;
    std::ptrdiff_t base;
};

void TurnPixels(const TTurn& t, int x0, int x1, int y0, int y1) {
    for (int x = x0; x < x1; ++x) {
        TBGRAPixel* column = t.dest + t.base + t.dx * x;
        for (int y = y0; y < y1; ++y)
            column[t.dy * y] = t.source.ScanLine(y)[x];
    }
}

#if defined(__x86_64__)

// Eight by eight pixels as a transpose of 32-bit lanes. For the clockwise turn (dy < 0)
// the rows are taken bottom up, so each turned column comes out in destination order.
__attribute__((target("avx2"))) void TurnBlock8(const TTurn& t, int x0, int y0) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        const int y = t.dy < 0 ? y0 + 7 - i : y0 + i;
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.source.ScanLine(y) + x0));
    }
    __m256i u[8];
    for (int i = 0; i < 8; i += 4) {
        const __m256i a = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        const __m256i b = _mm256_unpackhi_epi32(r[i], r[i + 1]);
        const __m256i c = _mm256_unpacklo_epi32(r[i + 2], r[i + 3]);
        const __m256i d = _mm256_unpackhi_epi32(r[i + 2], r[i + 3]);
        u[i] = _mm256_unpacklo_epi64(a, c);
        u[i + 1] = _mm256_unpackhi_epi64(a, c);
        u[i + 2] = _mm256_unpacklo_epi64(b, d);
        u[i + 3] = _mm256_unpackhi_epi64(b, d);
    }
    const std::ptrdiff_t first = t.dy < 0 ? t.dy * (y0 + 7) : t.dy * y0;
    for (int j = 0; j < 4; ++j) {
        const __m256i low = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        const __m256i high = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t.dest + t.base + t.dx * (x0 + j) + first),
                            low);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(t.dest + t.base + t.dx * (x0 + j + 4) + first), high);
    }
}

__attribute__((target("avx2"))) void TurnTileAvx2(const TTurn& t, int x0, int x1, int y0, int y1) {
    const int x8 = x0 + (x1 - x0) / 8 * 8;
    const int y8 = y0 + (y1 - y0) / 8 * 8;
    for (int x = x0; x < x8; x += 8)
        for (int y = y0; y < y8; y += 8)
            TurnBlock8(t, x, y);
    TurnPixels(t, x8, x1, y0, y1);
    TurnPixels(t, x0, x8, y8, y1);
}

bool HasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // QV_NO_AVX2 selects the plain code, so that its results can be checked on any machine.
    return avx2 && std::getenv("QV_NO_AVX2") == nullptr;
}

#else

void TurnTileAvx2(const TTurn& t, int x0, int x1, int y0, int y1) {
    TurnPixels(t, x0, x1, y0, y1);
}

bool HasAvx2() {
    return false;
}

#endif

// Turns source rows [y0, y1), tile by tile.
void TurnRows(const TTurn& t, int y0, int y1) {
    const int width = t.source.Width();
    const auto tile = HasAvx2() ? TurnTileAvx2 : TurnPixels;
    for (int ty = y0; ty < y1; ty += TileSize)
        for (int tx = 0; tx < width; tx += TileSize)
            tile(t, tx, std::min(tx + TileSize, width), ty, std::min(ty + TileSize, y1));
}

TBGRABitmap Turn(const TBGRABitmap& source, bool clockwise) {
    const int width = source.Width();
    const int height = source.Height();
    TBGRABitmap result;
    result.SetSize(height, width);
    if (result.Empty())
        return result;
    // Clockwise: (x, y) -> (H - 1 - y, x), index x * H + H - 1 - y.
    // Counter-clockwise: (x, y) -> (y, W - 1 - x), index (W - 1 - x) * H + y.
    const std::ptrdiff_t h = height;
    const std::ptrdiff_t dx = clockwise ? h : -h;
    const std::ptrdiff_t dy = clockwise ? -1 : 1;
    const std::ptrdiff_t base = clockwise ? h - 1 : (width - 1) * h;
    const TTurn turn{source, result.Data(), dx, dy, base};
    if (source.PixelCount() < ParallelPixels || height < 2 * TileSize) {
        TurnRows(turn, 0, height);
        return result;
    }
    // Two halves of the rows on two threads: the turn is bound by memory latency more
    // than bandwidth, and the halves write disjoint pixels.
    const int middle = (height / 2 + TileSize - 1) / TileSize * TileSize;
    std::thread other([&] { TurnRows(turn, middle, height); });
    TurnRows(turn, 0, middle);
    other.join();
    return result;
}

} // namespace

TBGRABitmap RotateClockwise(const TBGRABitmap& source) {
    return Turn(source, true);
}

TBGRABitmap RotateCounterClockwise(const TBGRABitmap& source) {
    return Turn(source, false);
}

} // namespace qv
