// Cleaning a photo against one plain copy of its bytes, both measured in this run.
// Usage: clean_bench PHOTO.jpg
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/clean.h"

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

template <typename Body> double BestSeconds(int runs, Body body) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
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
    const double memcpySeconds =
        BestSeconds(7, [&] { std::memcpy(copy.Data(), photo.Data(), bytes); });
    double cleanSeconds = 1e30;
    for (int i = 0; i < 3; ++i) {
        std::memcpy(copy.Data(), photo.Data(), bytes);
        cleanSeconds = std::min(cleanSeconds, BestSeconds(1, [&] { qv::CleanBitmap(copy); }));
    }
    std::printf("photo %d x %d, %zu bytes\n", photo.Width(), photo.Height(), bytes);
    std::printf("memcpy          %8.2f ms\n", memcpySeconds * 1e3);
    std::printf("CleanBitmap     %8.2f ms  ratio %.1f (target at most 80)\n", cleanSeconds * 1e3,
                cleanSeconds / memcpySeconds);
    return 0;
}
