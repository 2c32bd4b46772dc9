// Quarter turns of a photo against one plain copy of its bytes, both measured in this run.
// Usage: rotate_bench PHOTO.jpg
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench_common.h"
#include "imaging/rotate.h"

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
    // Like the page commands, each turn's result replaces the previous one, which is
    // released, so its memory is there for the next turn.
    qv::TBGRABitmap turned;
    const TTiming cw = Best(7, [&] { turned = qv::RotateClockwise(photo); });
    const TTiming ccw = Best(7, [&] { turned = qv::RotateCounterClockwise(photo); });
    std::printf("photo %d x %d, %zu bytes\n", photo.Width(), photo.Height(), bytes);
    std::printf("memcpy                  %8.2f ms wall %8.2f ms processor\n", copyTime.wall * 1e3,
                copyTime.cpu * 1e3);
    for (const auto& [name, t] :
         {std::pair{"RotateClockwise       ", cw}, std::pair{"RotateCounterClockwise", ccw}})
        std::printf("%s  %8.2f ms wall %8.2f ms processor; ratio %.2f wall, %.2f processor "
                    "time over 2 cores (target at most 3)\n",
                    name, t.wall * 1e3, t.cpu * 1e3, t.wall / copyTime.wall,
                    t.cpu / 2 / copyTime.cpu);
    return 0;
}
