/*
 * Picks one image out of an icon or cursor file and hands its bytes to the PNG or DIB decoder.
 * DecodeIco walks the directory, lets Describe read the size and depth from each payload that lies
 * inside the file, and keeps the best so far. Pixels are decoded just once, for the winner.
 */
#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

#include <cstring>

namespace qv {

namespace {

struct IconImage {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint64_t pixels = 0;
    int bitCount = 0;
};

bool IsPng(const std::uint8_t* p, std::size_t n) {
    return n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0;
}

std::uint32_t BE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The size and depth the payload itself declares: directory entries stop at 256 pixels
// and cursors use the depth field for the hot spot.
bool Describe(const std::uint8_t* p, IconImage& image) {
    if (IsPng(p, image.size)) {
        // The signature takes 8 bytes and the IHDR chunk 25 (length, type, 13 of data, checksum),
        // so 33 bytes cover the width at 16, the height at 20 and the depth at 24.
        if (image.size < 33)
            return false;
        image.pixels = std::uint64_t{BE32(p + 16)} * BE32(p + 20);
        image.bitCount = 32 + p[24]; // prefer PNG of the same size: it carries full alpha
        return true;
    }
    if (image.size < 16)
        return false;
    ByteReader r(p, image.size);
    const std::uint32_t headerSize = r.U32LE();
    std::int64_t width = 0, height = 0;
    if (headerSize == 12) {
        width = r.U16LE();
        height = r.U16LE();
    } else {
        width = r.S32LE();
        height = r.S32LE();
    }
    r.Skip(2);
    image.bitCount = r.U16LE();
    if (width <= 0 || height == 0)
        return false;
    height = height < 0 ? -height : height;
    // The declared height counts colour rows and mask rows together, so a 32 by 64 header gives 32
    // * 32 = 1024 pixels, comparable with a PNG's.
    image.pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height / 2);
    return true;
}

} // namespace

void DecodeIco(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    ByteReader r(data.data(), data.size());
    if (data.size() < 6 || r.U16LE() != 0)
        ThrowWrongFormat();
    const int type = r.U16LE();
    const int count = r.U16LE();
    if ((type != 1 && type != 2) || count == 0)
        ThrowWrongFormat();

    // The largest image, and of those the deepest.
    IconImage best;
    for (int i = 0; i < count; ++i) {
        r.Skip(8);
        IconImage image;
        image.size = r.U32LE();
        image.offset = r.U32LE();
        // Testing the offset first keeps the subtraction from wrapping; adding offset and size in
        // 32 bits could overflow.
        if (image.offset > data.size() || image.size > data.size() - image.offset)
            continue;
        if (!Describe(data.data() + image.offset, image))
            continue;
        if (image.pixels > best.pixels ||
            (image.pixels == best.pixels && image.bitCount > best.bitCount))
            best = image;
    }
    // Also true when the best entry has no pixels: a DIB height of 1 halves to 0.
    if (best.pixels == 0)
        ThrowCorrupt("The icon holds no readable image");
    const std::uint8_t* payload = data.data() + best.offset;
    if (IsPng(payload, best.size))
        DecodePngBytes(payload, best.size, bitmap);
    else
        DecodeDibBytes(payload, best.size, bitmap, true);
}

} // namespace qv
