#include "imaging/rotate.h"

#include <algorithm>
#include <cstddef>
#include <thread>

namespace qv {

namespace {

// Square tiles keep both the rows read and the columns written within the L1 cache; a
// plain row-by-row turn misses the cache on every pixel written.
constexpr int TileSize = 32;

// Rows below this many pixels are turned on the calling thread only.
constexpr std::size_t ParallelPixels = std::size_t{1} << 20;

// Copies source rows [y0, y1) to their turned places. The mapping of a source pixel
// (x, y) to its destination index is dx * x + dy * y + base.
void TurnRows(const TBGRABitmap& source, TBGRAPixel* dest, int y0, int y1, std::ptrdiff_t dx,
              std::ptrdiff_t dy, std::ptrdiff_t base) {
    const int width = source.Width();
    for (int ty = y0; ty < y1; ty += TileSize) {
        const int tyEnd = std::min(ty + TileSize, y1);
        for (int tx = 0; tx < width; tx += TileSize) {
            const int txEnd = std::min(tx + TileSize, width);
            for (int x = tx; x < txEnd; ++x) {
                TBGRAPixel* column = dest + base + dx * x;
                for (int y = ty; y < tyEnd; ++y)
                    column[dy * y] = source.ScanLine(y)[x];
            }
        }
    }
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
    TBGRAPixel* dest = result.Data();
    if (source.PixelCount() < ParallelPixels || height < 2 * TileSize) {
        TurnRows(source, dest, 0, height, dx, dy, base);
        return result;
    }
    // Two halves of the rows on two threads: the turn is bound by memory latency more
    // than bandwidth, and the halves write disjoint pixels.
    const int middle = (height / 2 + TileSize - 1) / TileSize * TileSize;
    std::thread other([&] { TurnRows(source, dest, middle, height, dx, dy, base); });
    TurnRows(source, dest, 0, middle, dx, dy, base);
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
