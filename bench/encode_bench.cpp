// JPEG encoding of a photo against libjpeg-turbo's own compressor given the same pixels and
// settings (4:2:0, quality 75, accurate DCT), both measured in this run.
// Usage: encode_bench PHOTO.jpg
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/jpeg_encode.h"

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
    tjhandle tj = tjInitCompress();
    unsigned long capacity = tjBufSize(photo.Width(), photo.Height(), TJSAMP_420);
    unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
    unsigned long size = 0;
    const double turboSeconds = BestSeconds(5, [&] {
        size = capacity;
        if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(photo.Data()), photo.Width(),
                        photo.Width() * 4, photo.Height(), TJPF_BGRA, &buffer, &size, TJSAMP_420,
                        75, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) != 0)
            std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(tj));
    });
    qv::JpegEncoder encoder;
    std::vector<std::uint8_t> out;
    const double encoderSeconds = BestSeconds(5, [&] {
        out.clear();
        encoder.Encode(photo, out);
    });
    std::vector<std::uint8_t> once;
    const double oneOffSeconds = BestSeconds(5, [&] {
        once.clear();
        once.shrink_to_fit();
        qv::EncodeJpeg(photo, once);
    });
    std::printf("photo %d x %d\n", photo.Width(), photo.Height());
    std::printf("libjpeg-turbo tjCompress2 %8.2f ms  %lu bytes\n", turboSeconds * 1e3, size);
    std::printf("JpegEncoder::Encode       %8.2f ms  %zu bytes  ratio %.3f (target at most 1.15)\n",
                encoderSeconds * 1e3, out.size(), encoderSeconds / turboSeconds);
    std::printf("EncodeJpeg (fresh each)   %8.2f ms  %zu bytes  ratio %.3f\n", oneOffSeconds * 1e3,
                once.size(), oneOffSeconds / turboSeconds);
    std::printf("same bytes as libjpeg-turbo: %s\n",
                size == out.size() && std::memcmp(buffer, out.data(), size) == 0 ? "yes" : "no");
    tjFree(buffer);
    tjDestroy(tj);
    return 0;
}
