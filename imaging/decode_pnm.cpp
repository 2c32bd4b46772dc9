/*
 * Reads the portable any-map kinds P1 to P6 into opaque BGRA pixels. DecodePnm checks the
 * signature, takes the header fields through TextReader, refuses sizes that are too big or that
 * the data cannot fill, and only then sizes the bitmap and writes it row by row. TextReader and
 * DecodePnm move the same ByteReader, so each step starts where the last one stopped and the
 * header fields must be read in file order.
 */
#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

namespace qv {

namespace {

bool IsSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Header fields and plain-format samples: decimal numbers between white space and
// comments that run from "#" to the end of the line.
class TextReader {
public:
    explicit TextReader(ByteReader& r) : r_(r) {}

    void SkipSpace() {
        while (r_.CanRead(1)) {
            const std::uint8_t c = r_.Data()[r_.Pos()];
            if (c == '#') {
                // The line end stays unread here; the outer loop then takes it as white space.
                while (r_.CanRead(1) && r_.Data()[r_.Pos()] != '\n' && r_.Data()[r_.Pos()] != '\r')
                    r_.Skip(1);
            } else if (IsSpace(c)) {
                r_.Skip(1);
            } else {
                return;
            }
        }
    }
    std::uint64_t Number() {
        SkipSpace();
        std::uint64_t value = 0;
        int digits = 0;
        // Stops on the first character that is not a digit and leaves it unread, which the single
        // skip before a binary raster relies on.
        while (r_.CanRead(1) && r_.Data()[r_.Pos()] >= '0' && r_.Data()[r_.Pos()] <= '9') {
            // From 2^40 on, further digits are consumed but not added, so the value cannot wrap
            // round and still exceeds every limit it is compared with.
            if (value < (std::uint64_t{1} << 40))
                value = value * 10 + (r_.U8() - '0');
            else
                r_.Skip(1);
            ++digits;
        }
        if (digits == 0)
            r_.CanRead(1) ? ThrowCorrupt("Invalid number in portable any-map") : ThrowTruncated();
        return value;
    }
    // A plain bitmap may pack its 0s and 1s without separators.
    int Bit() {
        // Takes one character per call: "0110" gives four bits, where Number would return the
        // single value 110.
        SkipSpace();
        const std::uint8_t c = r_.U8();
        if (c != '0' && c != '1')
            ThrowCorrupt("Invalid bit in portable bitmap");
        return c - '0';
    }

private:
    ByteReader& r_;
};

} // namespace

void DecodePnm(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    if (data.size() < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6' || !IsSpace(data[2]))
        ThrowWrongFormat();
    const int kind = data[1] - '0';
    ByteReader r(data.data(), data.size());
    r.Skip(2);
    TextReader text(r);
    const std::uint64_t width = text.Number();
    const std::uint64_t height = text.Number();
    const bool bits = kind == 1 || kind == 4;
    // Bitmaps store no maximum; reading one here would eat into the raster.
    const std::uint64_t maxval = bits ? 1 : text.Number();
    if (maxval == 0 || maxval > 65535)
        ThrowCorrupt("Invalid maximum value in portable any-map");
    const bool plain = kind <= 3;
    if (!plain)
        r.Skip(1); // exactly one white-space character before the raster

    // Both sides are checked first, so their product stays below 2^62 and cannot wrap.
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height > 0x7FFFFFFF)
        throw EImageError("Image too big"); // before the sizes below can overflow
    const int samples = kind == 3 || kind == 6 ? 3 : 1;
    const std::uint64_t sampleBytes = maxval > 255 ? 2 : 1;
    // Packed rows are padded to whole bytes: a width of 10 takes 2.
    const std::uint64_t rowBytes = kind == 4 ? (width + 7) / 8 : width * samples * sampleBytes;
    // Plain samples take at least one character each.
    const std::uint64_t needed = plain ? width * height * samples : rowBytes * height;
    if (needed > r.Remaining() + (plain ? 1 : 0))
        ThrowTruncated();
    SetDecodedSize(bitmap, width, height);

    auto scale = [maxval](std::uint64_t v) {
        // Clamps to the maximum, then rounds to nearest: 50 of 100 gives (12750 + 50) / 100 = 128.
        return static_cast<std::uint8_t>((std::min(v, maxval) * 255 + maxval / 2) / maxval);
    };
    auto sample = [&]() -> std::uint64_t {
        if (plain)
            return text.Number();
        return sampleBytes == 2 ? r.U16BE() : r.U8();
    };
    for (std::uint64_t y = 0; y < height; ++y) {
        TBGRAPixel* dst = bitmap.ScanLine(static_cast<int>(y));
        const std::uint8_t* packed = kind == 4 ? r.Take(rowBytes) : nullptr;
        for (std::uint64_t x = 0; x < width; ++x) {
            if (bits) {
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
                const int bit = kind == 1 ? text.Bit() : (packed[x / 8] >> (7 - x % 8)) & 1;
                const std::uint8_t v = bit ? 0 : 255; // 1 is black
                dst[x] = TBGRAPixel{v, v, v, 255};
            } else if (samples == 1) {
                const std::uint8_t v = scale(sample());
                dst[x] = TBGRAPixel{v, v, v, 255};
            } else {
                // Read in separate statements because the file stores red first, while the pixel's
                // initialiser starts with blue.
                const std::uint8_t red = scale(sample());
                const std::uint8_t green = scale(sample());
                const std::uint8_t blue = scale(sample());
                dst[x] = TBGRAPixel{blue, green, red, 255};
            }
        }
    }
}

} // namespace qv
