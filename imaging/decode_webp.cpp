#include "imaging/decoders.h"

#include <cstring>
#include <webp/decode.h>

namespace qv {

void DecodeWebP(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WEBP", 4) != 0)
        ThrowWrongFormat();
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height))
        ThrowCorrupt("WebP error: unreadable header");
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    const std::size_t bytes = bitmap.PixelCount() * sizeof(TBGRAPixel);
    if (WebPDecodeBGRAInto(data.data(), data.size(), reinterpret_cast<std::uint8_t*>(bitmap.Data()),
                           bytes, width * 4) == nullptr)
        ThrowCorrupt("WebP error: the image data cannot be decoded");
}

} // namespace qv
