/*
 * Reads Targa images, colour-mapped, true-colour or grey, plain or run-length packed, into BGRA
 * pixels. ReadHeader validates the fields and leaves the reader at the colour map; DecodeTga then
 * reads the map, checks that enough data remains, and sizes the bitmap. Each pixel goes through
 * convert, which makes its colour, and put, which finds its place from its index in the file.
 * TrueColour serves both map entries and direct pixels.
 */
#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

namespace qv {

namespace {

struct TgaHeader {
    int colorMapType = 0;
    int imageType = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapEntryBits = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int depth = 0;
    int alphaBits = 0;
    bool rightToLeft = false;
    bool topDown = false;
};

TgaHeader ReadHeader(ByteReader& r) {
    if (r.Size() < 18)
        ThrowWrongFormat();
    TgaHeader h;
    const int idLength = r.U8();
    h.colorMapType = r.U8();
    h.imageType = r.U8();
    h.mapFirst = r.U16LE();
    h.mapLength = r.U16LE();
    h.mapEntryBits = r.U8();
    r.Skip(4); // origin on the screen
    h.width = r.U16LE();
    h.height = r.U16LE();
    h.depth = r.U8();
    const int descriptor = r.U8();
    // A descriptor of 0x28, for example, means 8 alpha bits and rows stored from the top down.
    h.alphaBits = descriptor & 0x0F;
    h.rightToLeft = (descriptor & 0x10) != 0;
    h.topDown = (descriptor & 0x20) != 0;
    // The identification field lies between the header and the colour map, so it must be passed
    // before either the map or the pixels are read.
    r.Skip(static_cast<std::uint64_t>(idLength));

    // Drops the run-length bit, so types 9, 10 and 11 share the rules of 1, 2 and 3.
    const int base = h.imageType & 7;
    const bool typeOk = (h.imageType == 1 || h.imageType == 2 || h.imageType == 3 ||
                         h.imageType == 9 || h.imageType == 10 || h.imageType == 11);
    // No signature is tested, so these two fields decide whether the data counts as Targa at all;
    // later failures are reported as corrupt.
    if (!typeOk || h.colorMapType > 1)
        ThrowWrongFormat();
    const bool depthOk = base == 1 ? (h.depth == 8 || h.depth == 16)
                         : base == 2
                             ? (h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32)
                             : (h.depth == 8 || h.depth == 16);
    if (!depthOk)
        ThrowCorrupt("Unsupported Targa pixel depth");
    if (base == 1 && h.colorMapType != 1)
        ThrowCorrupt("Targa colour map missing");
    // Checked even for true-colour and grey images, since their map must still be read through to
    // reach the pixels.
    if (h.colorMapType == 1 && h.mapEntryBits != 15 && h.mapEntryBits != 16 &&
        h.mapEntryBits != 24 && h.mapEntryBits != 32)
        ThrowCorrupt("Unsupported Targa colour map");
    return h;
}

// A true-colour value of 15, 16, 24 or 32 bits, stored little-endian as B, G, R(, A).
TBGRAPixel TrueColour(const std::uint8_t* p, int bits, bool useAlphaBit) {
    if (bits == 15 || bits == 16) {
        const unsigned v = p[0] | p[1] << 8;
        // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 |
        // 7 = 255, and 0 stays 0.
        auto five = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
        const std::uint8_t alpha = useAlphaBit && !(v & 0x8000) ? 0 : 255;
        return TBGRAPixel{five(v & 31), five((v >> 5) & 31), five((v >> 10) & 31), alpha};
    }
    return TBGRAPixel{p[0], p[1], p[2], bits == 32 ? p[3] : std::uint8_t{255}};
}

} // namespace

void DecodeTga(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    ByteReader r(data.data(), data.size());
    const TgaHeader h = ReadHeader(r);
    const int base = h.imageType & 7;

    std::vector<TBGRAPixel> map;
    if (h.colorMapType == 1) {
        const int entryBytes = (h.mapEntryBits + 7) / 8;
        // Pixel values index the map directly, so it also covers the entries before mapFirst,
        // which stay black. With mapFirst 16 and mapLength 240 it has 256 entries, and the file
        // fills 16 to 255.
        map.assign(static_cast<std::size_t>(h.mapFirst + h.mapLength), TBGRAPixel{0, 0, 0, 255});
        for (int i = 0; i < h.mapLength; ++i)
            map[static_cast<std::size_t>(h.mapFirst + i)] = TrueColour(
                r.Take(static_cast<std::uint64_t>(entryBytes)), h.mapEntryBits, h.alphaBits > 0);
    }

    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(h.depth + 7) / 8;
    const std::uint64_t count = h.width * h.height;
    // The packed minimum assumes full runs: 300 pixels at 24 bits need 3 packets of 4 bytes, so
    // fewer than 12 bytes is refused before the bitmap is sized.
    const bool rle = h.imageType >= 9;
    // A run-length packet of 1 + pixelBytes bytes gives at most 128 pixels.
    if ((rle ? (count + 127) / 128 * (1 + pixelBytes) : count * pixelBytes) > r.Remaining())
        ThrowTruncated();
    SetDecodedSize(bitmap, h.width, h.height);

    auto convert = [&](const std::uint8_t* p) {
        if (base == 1) {
            const std::size_t index =
                h.depth == 8 ? p[0] : static_cast<std::size_t>(p[0] | p[1] << 8);
            // An index past the end of the map gives opaque black.
            return index < map.size() ? map[index] : TBGRAPixel{0, 0, 0, 255};
        }
        if (base == 3) // grey, with alpha in the second byte at 16 bits
            return TBGRAPixel{p[0], p[0], p[0], h.depth == 16 ? p[1] : std::uint8_t{255}};
        return TrueColour(p, h.depth, h.alphaBits > 0);
    };

    // Pixels arrive in file order; the descriptor says where that order starts.
    const std::uint64_t w = h.width;
    // Stays false only if every pixel written has alpha 0; the last step then makes the whole
    // image opaque.
    bool anyAlpha = false;
    auto put = [&](std::uint64_t i, TBGRAPixel px) {
        // The division is reached only when count is above zero, so w is not zero. In a 4 by 3
        // image stored bottom-up, pixel 5 has fy = 1 and fx = 1 and lands in row 1, column 1.
        const std::uint64_t fy = i / w, fx = i % w;
        const std::uint64_t y = h.topDown ? fy : h.height - 1 - fy;
        const std::uint64_t x = h.rightToLeft ? w - 1 - fx : fx;
        bitmap.ScanLine(static_cast<int>(y))[x] = px;
        anyAlpha = anyAlpha || px.alpha != 0;
    };
    // The index advances inside the calls to put, so a packet may run on across the end of a row.
    for (std::uint64_t i = 0; i < count;) {
        if (!rle) {
            put(i++, convert(r.Take(pixelBytes)));
            continue;
        }
        const int packet = r.U8();
        // The low seven bits hold the length less one: 0x83 is a run of 4. The count is cut to the
        // pixels left, so a last packet that is too long cannot write outside the bitmap.
        const std::uint64_t n = std::min<std::uint64_t>((packet & 0x7F) + 1, count - i);
        if (packet & 0x80) {
            const TBGRAPixel px = convert(r.Take(pixelBytes));
            for (std::uint64_t k = 0; k < n; ++k)
                put(i++, px);
        } else {
            for (std::uint64_t k = 0; k < n; ++k)
                put(i++, convert(r.Take(pixelBytes)));
        }
    }
    // Many writers leave the alpha bytes at zero without meaning transparency.
    if (!anyAlpha)
        for (std::size_t i = 0; i < bitmap.PixelCount(); ++i)
            bitmap.Data()[i].alpha = 255;
}

} // namespace qv
