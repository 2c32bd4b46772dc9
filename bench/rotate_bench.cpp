// Quarter turns of a photo against one plain copy of its bytes, both measured in this run.
// Usage: rotate_bench PHOTO.jpg
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/rotate.h"

namespace {

using Clock = std::chrono::steady_clock;

qv::TBGRABitmap LoadPhoto(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (file.empty() || tjDecompressHeader3(tj, file.data(), file.size(), &width, &height,
                                            &subsampling, &colourspace) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    qv::TBGRABitmap bitmap(width, height);
    tjDecompress2(tj, file.data(), file.size(), reinterpret_cast<unsigned char*>(bitmap.Data()),
                  width, width * 4, height, TJPF_BGRA, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    return bitmap;
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best wall time and best processor time (all threads of the process) over `runs` runs.
// Other programs on the machine stretch the wall time of long runs far more than that of a
// short copy; the processor time shows the cost that does not depend on them.
struct TTiming {
    double wall = 1e30;
    double cpu = 1e30;
};

template <typename Body> TTiming Best(int runs, Body body) {
    TTiming best;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = ProcessSeconds();
        const auto start = Clock::now();
        body();
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
        best.cpu = std::min(best.cpu, ProcessSeconds() - cpuStart);
    }
    return best;
}

} // namespace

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
