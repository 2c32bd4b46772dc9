// Cleaning a photo against one plain copy of its bytes, both measured in this run.
// Usage: clean_bench PHOTO.jpg
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench_common.h"
#include "imaging/clean.h"

using namespace qv::bench;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO.jpg\n", argv[0]);
        return 2;
    }
    const qv::TBGRABitmap photo = LoadPhoto(argv[1]);
    const std::size_t bytes = photo.PixelCount() * sizeof(qv::TBGRAPixel);
    qv::TBGRABitmap copy = photo.Clone();
    const TTiming copyTime = Best(7, [&] { std::memcpy(copy.Data(), photo.Data(), bytes); });
    // Each run cleans a fresh copy of the photo; the copy is not timed.
    TTiming cleanTime;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(copy.Data(), photo.Data(), bytes);
        const TTiming t = Best(1, [&] { qv::CleanBitmap(copy); });
        cleanTime.wall = std::min(cleanTime.wall, t.wall);
        cleanTime.cpu = std::min(cleanTime.cpu, t.cpu);
    }
    std::printf("photo %d x %d, %zu bytes\n", photo.Width(), photo.Height(), bytes);
    std::printf("memcpy       %8.2f ms wall %8.2f ms processor\n", copyTime.wall * 1e3,
                copyTime.cpu * 1e3);
    std::printf("CleanBitmap  %8.2f ms wall %8.2f ms processor\n", cleanTime.wall * 1e3,
                cleanTime.cpu * 1e3);
    std::printf("ratio CleanBitmap / memcpy: %.1f wall, %.1f processor time over 2 cores "
                "(target at most 80)\n",
                cleanTime.wall / copyTime.wall, cleanTime.cpu / 2 / copyTime.cpu);
    return 0;
}
