/*
 * Decodes an X Window dump: a header of 32-bit fields, a colour map, then rows of packed pixels.
 * One ByteReader walks the data in that order, so the map is read in full even where its colours
 * go unused. The byte order found from the first field holds for the header and the map, while
 * pixels follow the order that the header states for them. A pixel value becomes a colour through
 * the masks for the direct visuals and through a 256-entry palette for the others.
 */
#include "imaging/bit_fields.h"
#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

#include <algorithm>
#include <array>

namespace qv {

namespace {

// The values are those stored in the header, so the order matters; the range test in DecodeXwd
// also needs DirectColor to be last.
enum VisualClass { StaticGray = 0, GrayScale, StaticColor, PseudoColor, TrueColor, DirectColor };
constexpr std::uint32_t ZPixmap = 2;
constexpr std::size_t HeaderFields = 25;

// The header is written in the byte order of the machine that wrote it; its first field,
// the header size, tells which order that was.
class FieldReader {
public:
    FieldReader(ByteReader& r, bool bigEndian) : r_(r), big_(bigEndian) {}
    std::uint32_t U32() { return big_ ? r_.U32BE() : r_.U32LE(); }
    std::uint16_t U16() { return big_ ? r_.U16BE() : r_.U16LE(); }

private:
    // A reference, so that field reads move the same position that Seek, Skip and Take use.
    ByteReader& r_;
    bool big_;
};

struct XwdHeader {
    std::uint32_t f[HeaderFields];
    std::uint32_t headerSize() const { return f[0]; }
    std::uint32_t format() const { return f[2]; }
    std::uint32_t depth() const { return f[3]; }
    std::uint32_t width() const { return f[4]; }
    std::uint32_t height() const { return f[5]; }
    std::uint32_t byteOrder() const { return f[7]; }
    std::uint32_t bitOrder() const { return f[9]; }
    std::uint32_t bitsPerPixel() const { return f[11]; }
    std::uint32_t bytesPerLine() const { return f[12]; }
    std::uint32_t visual() const { return f[13]; }
    std::uint32_t mask(int i) const { return f[14 + i]; }
    std::uint32_t colours() const { return f[19]; }
};

// Relies on the caller for a pixel size of 1, 4, 8, 16, 24 or 32 bits and for a row long enough to
// hold x.
std::uint32_t PixelAt(const XwdHeader& h, const std::uint8_t* row, std::uint64_t x) {
    const std::uint32_t bpp = h.bitsPerPixel();
    if (bpp == 1) {
        const int bit = h.bitOrder() == 0 ? static_cast<int>(x % 8) : 7 - static_cast<int>(x % 8);
        return (row[x / 8] >> bit) & 1;
    }
    if (bpp == 4) {
        // With byte order 0 the byte 0x2A gives 10 for even x and 2 for odd x; otherwise the two
        // swap.
        const bool low = (x % 2 == 0) == (h.byteOrder() == 0);
        return low ? row[x / 2] & 15 : row[x / 2] >> 4;
    }
    const std::uint64_t n = bpp / 8;
    const std::uint8_t* p = row + x * n;
    std::uint32_t v = 0;
    // The bytes 34 12 (hex) give 0x1234 with byte order 0, else 0x3412.
    for (std::uint64_t i = 0; i < n; ++i)
        v = h.byteOrder() == 0 ? v | static_cast<std::uint32_t>(p[i]) << (8 * i) : v << 8 | p[i];
    return v;
}

} // namespace

void DecodeXwd(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    if (data.size() < 4 * HeaderFields)
        ThrowWrongFormat();
    ByteReader probe(data.data(), data.size());
    const std::uint32_t sizeBE = probe.U32BE();
    // A size of 107 written little-endian reads here as 1795162112; unless the data is that long,
    // the fields are then read as little-endian. The size is tested again below in the chosen
    // order.
    const bool bigEndian = sizeBE >= 4 * HeaderFields && sizeBE <= data.size();
    ByteReader r(data.data(), data.size());
    FieldReader fields(r, bigEndian);
    XwdHeader h;
    for (auto& v : h.f)
        v = fields.U32();
    if (h.headerSize() < 4 * HeaderFields || h.f[1] != 7)
        ThrowWrongFormat();
    if (h.format() != ZPixmap || h.visual() > DirectColor)
        ThrowCorrupt("Unsupported X Window dump layout");
    const std::uint32_t bpp = h.bitsPerPixel();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        ThrowCorrupt("Unsupported X Window dump pixel size");
    r.Seek(h.headerSize()); // the window name follows the fields

    // Colour map entries: pixel value, then 16-bit red, green, blue, flags and padding.
    std::array<TBGRAPixel, 256> palette;
    const bool gray = h.visual() == StaticGray || h.visual() == GrayScale;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        // Without a colour map a grey visual is a ramp from black to white.
        const std::uint32_t top = (1u << std::min<std::uint32_t>(h.depth() ? h.depth() : 1, 8)) - 1;
        // Depth 4 makes top 15, so entry 5 is 5 * 255 / 15 = 85 and entries past 15 are white. A
        // depth of 0 counts as 1, or top would be 0 and the division would fail.
        const auto v = static_cast<std::uint8_t>(std::min<std::uint32_t>(i, top) * 255 / top);
        palette[i] = gray ? TBGRAPixel{v, v, v, 255} : TBGRAPixel{0, 0, 0, 255};
    }
    // Widened before multiplying, as twelve times the count may not fit in 32 bits.
    if (!r.CanRead(std::uint64_t{h.colours()} * 12))
        ThrowTruncated();
    for (std::uint32_t i = 0; i < h.colours(); ++i) {
        const std::uint32_t pixel = fields.U32();
        const std::uint16_t red = fields.U16(), green = fields.U16(), blue = fields.U16();
        r.Skip(2);
        // Entries beyond the palette are consumed but not stored.
        if (pixel < palette.size())
            palette[pixel] = TBGRAPixel{static_cast<std::uint8_t>(blue >> 8),
                                        static_cast<std::uint8_t>(green >> 8),
                                        static_cast<std::uint8_t>(red >> 8), 255};
    }

    const std::uint64_t width = h.width(), height = h.height(), stride = h.bytesPerLine();
    // Compared in bits: 10 pixels of 1 bit do not fit a stride of 1 byte but fit one of 2. PixelAt
    // depends on this bound.
    if (stride * 8 < width * bpp)
        ThrowCorrupt("Invalid X Window dump line length");
    if (stride * height > r.Remaining())
        ThrowTruncated();
    const bool direct = h.visual() == TrueColor || h.visual() == DirectColor;
    // Palette lookups use only the low byte of a pixel, so wider indexed pixels are refused.
    if (!direct && bpp > 8)
        ThrowCorrupt("Unsupported X Window dump colour map");
    // A dump has no alpha mask: its pixels are opaque whatever their spare bits hold.
    const BitField red(h.mask(0)), green(h.mask(1)), blue(h.mask(2));
    SetDecodedSize(bitmap, width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        // Takes the whole stride, so padding at the end of a row is passed over.
        const std::uint8_t* row = r.Take(stride);
        TBGRAPixel* dst = bitmap.ScanLine(static_cast<int>(y));
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint32_t v = PixelAt(h, row, x);
            dst[x] =
                direct ? TBGRAPixel{blue.Get(v), green.Get(v), red.Get(v), 255} : palette[v & 0xFF];
        }
    }
}

} // namespace qv
