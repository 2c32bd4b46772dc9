#include "imaging/decoders.h"

#include <atomic>
#include <limits>

namespace qv {

namespace {

std::atomic<std::uint64_t> pixelLimit{std::numeric_limits<std::int32_t>::max()};

} // namespace

void SetDecodePixelLimit(std::uint64_t pixels) {
    pixelLimit = pixels;
}

std::uint64_t DecodePixelLimit() {
    return pixelLimit.load();
}

void SetDecodedSize(TBGRABitmap& bitmap, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t maxSide = std::numeric_limits<std::int32_t>::max();
    if (width > maxSide || height > maxSide || (width != 0 && height > pixelLimit.load() / width))
        throw EImageError("Image too big");
    if (width == 0 || height == 0)
        ThrowCorrupt("The image has no pixels");
    bitmap.SetSize(static_cast<int>(width), static_cast<int>(height));
}

std::vector<std::uint8_t> ReadRemaining(std::istream& stream) {
    std::vector<std::uint8_t> bytes;
    stream.clear();
    const std::streamoff start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.clear();
    stream.seekg(start);
    if (start >= 0 && end > start) {
        bytes.resize(static_cast<std::size_t>(end - start));
        stream.read(reinterpret_cast<char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(stream.gcount()));
    } else {
        // Not seekable: read in blocks until the end.
        char block[65536];
        while (stream.read(block, sizeof block) || stream.gcount() > 0)
            bytes.insert(bytes.end(), block, block + stream.gcount());
    }
    return bytes;
}

void ThrowWrongFormat() {
    throw EImageError("Wrong image format");
}

void ThrowTruncated() {
    throw EImageError("Unexpected end of image data");
}

void ThrowCorrupt(const char* what) {
    throw EImageError(what);
}

} // namespace qv
