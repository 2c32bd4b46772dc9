#include "imaging/rotate.h"

#include "imaging/simd.h"
#include "imaging/threads.h"

#include <algorithm>
#include <cstddef>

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

// The vector helpers are inlined into AVX2 code only; GCC's note about their calling
// convention without AVX does not apply (and is given at the end of the file, hence for all).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

__attribute__((target("avx2"))) inline __m256i Load8(const TBGRAPixel* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void Store8(TBGRAPixel* p, __m256i pixels) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), pixels);
}

// Eight by eight pixels as a transpose of 32-bit lanes: rows[i] + x holds the eight pixels
// of row i, and turned column j goes to out + j * stride.
__attribute__((target("avx2"))) inline void TurnBlock8(const TBGRAPixel* const* rows, int x,
                                                       TBGRAPixel* out, std::ptrdiff_t stride) {
    const __m256i r0 = Load8(rows[0] + x), r1 = Load8(rows[1] + x);
    const __m256i r2 = Load8(rows[2] + x), r3 = Load8(rows[3] + x);
    const __m256i r4 = Load8(rows[4] + x), r5 = Load8(rows[5] + x);
    const __m256i r6 = Load8(rows[6] + x), r7 = Load8(rows[7] + x);
    const __m256i a0 = _mm256_unpacklo_epi32(r0, r1), b0 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i c0 = _mm256_unpacklo_epi32(r2, r3), d0 = _mm256_unpackhi_epi32(r2, r3);
    const __m256i a1 = _mm256_unpacklo_epi32(r4, r5), b1 = _mm256_unpackhi_epi32(r4, r5);
    const __m256i c1 = _mm256_unpacklo_epi32(r6, r7), d1 = _mm256_unpackhi_epi32(r6, r7);
    // u[k] and v[k]: columns k and k + 4 of rows 0-3 and of rows 4-7, in 128-bit halves.
    const __m256i u0 = _mm256_unpacklo_epi64(a0, c0), u1 = _mm256_unpackhi_epi64(a0, c0);
    const __m256i u2 = _mm256_unpacklo_epi64(b0, d0), u3 = _mm256_unpackhi_epi64(b0, d0);
    const __m256i v0 = _mm256_unpacklo_epi64(a1, c1), v1 = _mm256_unpackhi_epi64(a1, c1);
    const __m256i v2 = _mm256_unpacklo_epi64(b1, d1), v3 = _mm256_unpackhi_epi64(b1, d1);
    Store8(out, _mm256_permute2x128_si256(u0, v0, 0x20));
    Store8(out + stride, _mm256_permute2x128_si256(u1, v1, 0x20));
    Store8(out + 2 * stride, _mm256_permute2x128_si256(u2, v2, 0x20));
    Store8(out + 3 * stride, _mm256_permute2x128_si256(u3, v3, 0x20));
    Store8(out + 4 * stride, _mm256_permute2x128_si256(u0, v0, 0x31));
    Store8(out + 5 * stride, _mm256_permute2x128_si256(u1, v1, 0x31));
    Store8(out + 6 * stride, _mm256_permute2x128_si256(u2, v2, 0x31));
    Store8(out + 7 * stride, _mm256_permute2x128_si256(u3, v3, 0x31));
}

// For the clockwise turn (dy < 0) the rows are taken bottom up, so that each turned column
// comes out in destination order.
__attribute__((target("avx2"))) void TurnTileAvx2(const TTurn& t, int x0, int x1, int y0, int y1) {
    const int x8 = x0 + (x1 - x0) / 8 * 8;
    const int y8 = y0 + (y1 - y0) / 8 * 8;
    TBGRAPixel* const dest = t.dest;
    const std::ptrdiff_t dx = t.dx;
    for (int y = y0; y < y8; y += 8) {
        const TBGRAPixel* rows[8];
        for (int i = 0; i < 8; ++i)
            rows[i] = t.source.ScanLine(t.dy < 0 ? y + 7 - i : y + i);
        TBGRAPixel* const column = dest + t.base + t.dy * (t.dy < 0 ? y + 7 : y);
        for (int x = x0; x < x8; x += 8)
            TurnBlock8(rows, x, column + dx * x, dx);
    }
    TurnPixels(t, x8, x1, y0, y1);
    TurnPixels(t, x0, x8, y8, y1);
}

#else

void TurnTileAvx2(const TTurn& t, int x0, int x1, int y0, int y1) {
    TurnPixels(t, x0, x1, y0, y1);
}

#endif

// Turns source rows [y0, y1), tile by tile.
void TurnRows(const TTurn& t, int y0, int y1) {
    const int width = t.source.Width();
    const auto tile = UseAvx2() ? TurnTileAvx2 : TurnPixels;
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
    RunBoth([&] { TurnRows(turn, middle, height); }, [&] { TurnRows(turn, 0, middle); });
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
