/*
 * Decodes a PCX file held whole in memory, line by line. ReadHeader checks the 128-byte header and
 * leaves the reader at the pixel data; LineReader then unpacks one line of all planes into a
 * buffer, and ConvertLine turns it into pixels through the palette or straight from the colour
 * planes. Lines must be read in order, each once, since LineReader carries an unfinished run from
 * one line into the next.
 */
#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

#include <array>

namespace qv {

namespace {

struct PcxHeader {
    int encoding = 0;
    int bitsPerPixel = 0;
    int planes = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Bytes of a single plane in one line, padding included.
    std::uint64_t bytesPerLine = 0;
    std::array<TBGRAPixel, 256> palette{};
};

PcxHeader ReadHeader(ByteReader& r) {
    if (r.Size() < 128)
        ThrowWrongFormat();
    PcxHeader h;
    if (r.U8() != 0x0A)
        ThrowWrongFormat();
    r.Skip(1); // version
    h.encoding = r.U8();
    h.bitsPerPixel = r.U8();
    const int xMin = r.U16LE(), yMin = r.U16LE(), xMax = r.U16LE(), yMax = r.U16LE();
    if (xMax < xMin || yMax < yMin)
        ThrowCorrupt("Invalid PCX size");
    // Both corners are inclusive: x from 0 to 319 is 320 pixels wide.
    h.width = static_cast<std::uint64_t>(xMax - xMin) + 1;
    h.height = static_cast<std::uint64_t>(yMax - yMin) + 1;
    r.Skip(4);
    h.palette.fill(TBGRAPixel{0, 0, 0, 255});
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t* e = r.Take(3);
        h.palette[static_cast<std::size_t>(i)] = TBGRAPixel{e[2], e[1], e[0], 255};
    }
    r.Skip(1);
    h.planes = r.U8();
    h.bytesPerLine = r.U16LE();
    r.Seek(128);
    if (h.encoding > 1)
        ThrowCorrupt("Unsupported PCX encoding");
    const int bits = h.bitsPerPixel * h.planes;
    // The depths below 8 bits give colour indices up to 15, so the 16 palette entries of the
    // header cover them.
    const bool supported =
        (h.bitsPerPixel == 1 && h.planes >= 1 && h.planes <= 4) ||
        ((h.bitsPerPixel == 2 || h.bitsPerPixel == 4) && h.planes == 1) ||
        (h.bitsPerPixel == 8 && (h.planes == 1 || h.planes == 3 || h.planes == 4));
    if (!supported || bits == 0)
        ThrowCorrupt("Unsupported PCX pixel format");
    // Keeps ConvertLine inside its plane: 321 pixels of 1 bit are refused with 40 bytes a line, as
    // 40 * 8 = 320, and accepted with 41.
    if (h.bytesPerLine * 8 < h.width * static_cast<std::uint64_t>(h.bitsPerPixel))
        ThrowCorrupt("Invalid PCX line length");
    return h;
}

// 256-colour images keep their palette in the last 769 bytes: 0C hex, then 256 RGB.
// Without it the indices are taken as grey levels.
void ReadTrailingPalette(const std::uint8_t* data, std::size_t size, PcxHeader& h) {
    // The size test, 128 + 769 = 897 bytes, keeps the palette from overlapping the header and the
    // subtraction from wrapping.
    if (size >= 128 + 769 && data[size - 769] == 0x0C) {
        const std::uint8_t* p = data + size - 768;
        for (int i = 0; i < 256; ++i, p += 3)
            h.palette[static_cast<std::size_t>(i)] = TBGRAPixel{p[2], p[1], p[0], 255};
    } else {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            h.palette[static_cast<std::size_t>(i)] = TBGRAPixel{v, v, v, 255};
        }
    }
}

// One scan line of all planes; runs may cross line ends, so the decoder keeps its state.
class LineReader {
public:
    LineReader(ByteReader& r, bool rle) : r_(r), rle_(rle) {}
    void Read(std::uint8_t* out, std::size_t n) {
        if (!rle_) {
            const std::uint8_t* p = r_.Take(n);
            std::copy(p, p + n, out);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (runLeft_ == 0) {
                const std::uint8_t b = r_.U8();
                // From C0 hex up, the low six bits are a run length and the next byte is the
                // value: C5 07 gives five bytes of 07. What does not fit in this line stays in
                // runLeft_ for the next call.
                if (b >= 0xC0) {
                    runLeft_ = b & 0x3F;
                    runValue_ = r_.U8();
                } else {
                    runLeft_ = 1;
                    runValue_ = b;
                }
                // C0 hex is a run of length zero and yields no output, so the index steps back
                // before the loop advances it again. At i = 0 the unsigned index wraps round and
                // returns to 0.
                if (runLeft_ == 0) {
                    --i;
                    continue;
                }
            }
            out[i] = runValue_;
            --runLeft_;
        }
    }

private:
    ByteReader& r_;
    bool rle_;
    int runLeft_ = 0;
    std::uint8_t runValue_ = 0;
};

void ConvertLine(const PcxHeader& h, const std::uint8_t* line, TBGRAPixel* dst) {
    const std::size_t bpl = static_cast<std::size_t>(h.bytesPerLine);
    for (std::size_t x = 0; x < h.width; ++x) {
        // The planes follow one another in the buffer, bpl bytes each: red, green, blue, then
        // alpha if there is a fourth.
        if (h.bitsPerPixel == 8 && h.planes >= 3) {
            const std::uint8_t alpha = h.planes == 4 ? line[x + 3 * bpl] : 255;
            dst[x] = TBGRAPixel{line[x + 2 * bpl], line[x + bpl], line[x], alpha};
        } else if (h.bitsPerPixel == 8) {
            dst[x] = h.palette[line[x]];
        } else if (h.bitsPerPixel == 1) {
            // Planar: bit x of each plane gives one bit of the colour index.
            int index = 0;
            // Plane 0 gives the lowest bit: a pixel set in planes 0 and 2 has index 1 + 4 = 5.
            for (int p = 0; p < h.planes; ++p)
                index |= ((line[static_cast<std::size_t>(p) * bpl + x / 8] >> (7 - x % 8)) & 1)
                         << p;
            dst[x] = h.palette[static_cast<std::size_t>(index)];
        } else {
            // The leftmost pixel sits in the high bits: at 4 bits a pixel, x = 0 shifts by 4 and x
            // = 1 by 0.
            const int perByte = 8 / h.bitsPerPixel;
            const int shift = (perByte - 1 - static_cast<int>(x % perByte)) * h.bitsPerPixel;
            dst[x] = h.palette[static_cast<std::size_t>((line[x / perByte] >> shift) &
                                                        ((1 << h.bitsPerPixel) - 1))];
        }
    }
}

} // namespace

void DecodePcx(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    ByteReader r(data.data(), data.size());
    PcxHeader h = ReadHeader(r);
    if (h.bitsPerPixel == 1 && h.planes == 1 && h.palette[0] == h.palette[1])
        h.palette[1] = BGRAWhite; // a black-and-white image without a useful palette
    if (h.bitsPerPixel == 8 && h.planes == 1)
        ReadTrailingPalette(data.data(), data.size(), h);

    // A byte of run-length data gives at most 63 bytes of pixels.
    const std::uint64_t lineBytes = h.bytesPerLine * static_cast<std::uint64_t>(h.planes);
    const std::uint64_t needed = lineBytes * h.height;
    // Refuses a file too short for its declared size before the bitmap is sized: 640 by 480 at 8
    // bits in one plane, run-length coded, must have at least 307200 / 63 = 4876 bytes left after
    // the header.
    if ((h.encoding == 1 ? needed / 63 : needed) > r.Remaining())
        ThrowTruncated();
    SetDecodedSize(bitmap, h.width, h.height);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineBytes));
    LineReader reader(r, h.encoding == 1);
    for (std::uint64_t y = 0; y < h.height; ++y) {
        reader.Read(line.data(), line.size());
        ConvertLine(h, line.data(), bitmap.ScanLine(static_cast<int>(y)));
    }
}

} // namespace qv
