// Any bytes under any extension through detection and decoding, as the loader does for a
// file. The first byte picks the extension; the rest is the file.

#include "imaging/decoders.h"
#include "imaging/loader.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace {

const char* const Extensions[] = {"",     ".jpg", ".png", ".gif", ".bmp", ".ico",  ".cur", ".pcx",
                                  ".pdn", ".lzp", ".ora", ".oxo", ".psd", ".tga",  ".tif", ".xwd",
                                  ".xpm", ".pbm", ".pgm", ".ppm", ".svg", ".webp", ".txt", ".JPEG"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Legal but huge images from a few bytes would only measure the allocator.
    qv::SetDecodePixelLimit(std::uint64_t{1} << 22);
    const std::string extension = Extensions[data[0] % std::size(Extensions)];
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    try {
        const qv::ImageFormat format = qv::DetectImageFormat(stream, extension);
        qv::TBGRABitmap bitmap;
        qv::DecodeImage(format, stream, bitmap);
        qv::ZeroTransparentPixels(bitmap);
        // Touch every pixel so that unwritten memory shows up under the sanitizers.
        unsigned sum = 0;
        for (std::size_t i = 0; i < bitmap.PixelCount(); ++i)
            sum += bitmap.Data()[i].alpha;
        if (sum == 0xFFFFFFFFu)
            std::terminate();
    } catch (const std::exception&) {
    }
    return 0;
}
