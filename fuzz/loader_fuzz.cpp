// Any bytes under any extension through detection and decoding, as the loader does for a
// file. The first byte picks the extension; the rest is the file, read from memory as the
// loader reads a file it has mapped. The program's own pixel limit applies: a few bytes that
// make the decoders allocate gigabytes are a finding (under libFuzzer's -rss_limit_mb).

#include "fuzz/loader_fuzz.h"
#include "imaging/decoders.h"
#include "imaging/loader.h"
#include "imaging/memory_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>
#include <string>

namespace {

const char* const Extensions[] = {"",      ".jpg", ".png",  ".gif",  ".bmp",  ".ico", ".cur",
                                  ".pcx",  ".pdn", ".lzp",  ".ora",  ".oxo",  ".psd", ".tga",
                                  ".tif",  ".xwd", ".xpm",  ".pbm",  ".pgm",  ".ppm", ".svg",
                                  ".webp", ".txt", ".JPEG", ".heic", ".avif", ".jxl", ".tiff"};

} // namespace

qv::ImageFormat LoaderFuzzInputFormat(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return qv::ImageFormat::Unknown;
    qv::MemoryStreamBuf buffer(data + 1, size - 1);
    std::istream stream(&buffer);
    return qv::DetectImageFormat(stream, Extensions[data[0] % std::size(Extensions)]);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer stops a run at 2 GB (-rss_limit_mb): the memory budget is 1.5 GB, as on a
    // machine with that much, so that a large image that the budget lets through stays under
    // the fuzzer's limit and only memory the budget did not count is a finding.
    static const bool guarded = (qv::SetMemoryBudget(std::uint64_t{1536} << 20), true);
    if (size == 0 || !guarded)
        return 0;
    qv::MemoryStreamBuf buffer(data + 1, size - 1);
    std::istream stream(&buffer);
    try {
        const qv::ImageFormat format = LoaderFuzzInputFormat(data, size);
        qv::TBGRABitmap bitmap;
        qv::ZeroTransparentPixels(bitmap, qv::DecodeImage(format, stream, bitmap));
        // A decision on every pixel, so that Valgrind's memcheck (run over the corpus in CI)
        // reports a pixel the decoder never wrote; AddressSanitizer does not see such reads.
        // Only the first 16 M pixels: a sparse canvas of a billion would take the fuzzer's
        // whole time limit here, and a decoder writes small images the same way as big ones.
        unsigned sum = 0;
        const std::size_t checked = std::min<std::size_t>(bitmap.PixelCount(), 1u << 24);
        for (std::size_t i = 0; i < checked; ++i)
            sum += bitmap.Data()[i].alpha;
        if (sum == 0xFFFFFFFFu)
            std::terminate();
    } catch (const std::exception&) {
    }
    return 0;
}
