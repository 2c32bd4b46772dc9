// JPEG encoding of a photo against libjpeg-turbo's own compressor given the same pixels and
// settings (4:2:0, quality 75, accurate DCT), both measured in this run.
// Usage: encode_bench PHOTO.jpg
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench_common.h"
#include "imaging/jpeg_encode.h"

using namespace qv::bench;

// Encodes one photo in three ways over five rounds: with tjCompress2, with one JpegEncoder kept
// throughout, and with EncodeJpeg. Each round times every way once through Best, and the smallest
// times are kept across rounds. The last round's output stays in the buffers, so the sizes and the
// final byte comparison come from it.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO.jpg\n", argv[0]);
        return 2;
    }
    const qv::TBGRABitmap photo = LoadPhoto(argv[1]);
    tjhandle tj = tjInitCompress();
    // The worst-case size for these dimensions. TJFLAG_NOREALLOC needs it, since the library then
    // writes into this buffer and cannot enlarge it.
    const unsigned long capacity = tjBufSize(photo.Width(), photo.Height(), TJSAMP_420);
    unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
    unsigned long size = 0;
    qv::JpegEncoder encoder;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> once;
    // Alternating rounds, so that both see the same load from other programs.
    TTiming turbo, reused, oneOff;
    for (int round = 0; round < 5; ++round) {
        const TTiming t = Best(1, [&] {
            // Holds the buffer's size going in and the JPEG's size coming out, so it is set again
            // each round.
            size = capacity;
            if (tjCompress2(tj, reinterpret_cast<const unsigned char*>(photo.Data()), photo.Width(),
                            photo.Width() * 4, photo.Height(), TJPF_BGRA, &buffer, &size,
                            TJSAMP_420, 75, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) != 0)
                std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(tj));
        });
        const TTiming e = Best(1, [&] {
            // clear keeps the vector's memory, so later rounds can write without allocating it
            // again.
            out.clear();
            encoder.Encode(photo, out);
        });
        const TTiming o = Best(1, [&] {
            once = {};
            qv::EncodeJpeg(photo, once);
        });
        // Wall and processor minima are taken separately and may come from different rounds.
        for (auto [best, now] :
             {std::pair{&turbo, t}, std::pair{&reused, e}, std::pair{&oneOff, o}}) {
            best->wall = std::min(best->wall, now.wall);
            best->cpu = std::min(best->cpu, now.cpu);
        }
    }
    std::printf("photo %d x %d\n", photo.Width(), photo.Height());
    std::printf("libjpeg-turbo tjCompress2  %8.2f ms wall %8.2f ms processor  %lu bytes\n",
                turbo.wall * 1e3, turbo.cpu * 1e3, size);
    std::printf("JpegEncoder::Encode        %8.2f ms wall %8.2f ms processor  %zu bytes; ratio "
                "%.3f wall, %.3f processor (target at most 1.15)\n",
                reused.wall * 1e3, reused.cpu * 1e3, out.size(), reused.wall / turbo.wall,
                reused.cpu / turbo.cpu);
    std::printf("EncodeJpeg, new each time  %8.2f ms wall %8.2f ms processor  %zu bytes; ratio "
                "%.3f wall, %.3f processor\n",
                oneOff.wall * 1e3, oneOff.cpu * 1e3, once.size(), oneOff.wall / turbo.wall,
                oneOff.cpu / turbo.cpu);
    // The sizes are compared first, so memcmp runs only when both outputs have that many bytes.
    std::printf("same bytes as libjpeg-turbo: %s\n",
                size == out.size() && std::memcmp(buffer, out.data(), size) == 0 ? "yes" : "no");
    // Memory from tjAlloc has to be released with tjFree.
    tjFree(buffer);
    tjDestroy(tj);
    return 0;
}
