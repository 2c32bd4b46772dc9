#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

#include <array>
#include <cstring>

namespace qv {

namespace {

enum Mode { Bitmap = 0, Grayscale = 1, Indexed = 2, Rgb = 3, Cmyk = 4, Duotone = 8 };

struct PsdHeader {
    int channels = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    int depth = 0;
    int mode = 0;
    std::array<TBGRAPixel, 256> palette{};
};

// Which byte of the BGRA pixel each stored channel fills. CMYK uses all four for the
// inks and converts before its fifth channel, the alpha, arrives.
int ColourChannels(int mode) {
    switch (mode) {
    case Rgb:
        return 3;
    case Cmyk:
        return 4;
    default:
        return 1;
    }
}

PsdHeader ReadHeader(ByteReader& r) {
    if (r.Size() < 26 || std::memcmp(r.Take(4), "8BPS", 4) != 0 || r.U16BE() != 1)
        ThrowWrongFormat();
    PsdHeader h;
    r.Skip(6);
    h.channels = r.U16BE();
    h.height = r.U32BE();
    h.width = r.U32BE();
    h.depth = r.U16BE();
    h.mode = r.U16BE();
    const bool modeOk = h.mode == Grayscale || h.mode == Indexed || h.mode == Rgb ||
                        h.mode == Cmyk || h.mode == Duotone || h.mode == Bitmap;
    if (!modeOk)
        ThrowCorrupt("Unsupported Photoshop colour mode");
    if (h.mode == Bitmap ? h.depth != 1 : (h.depth != 8 && (h.depth != 16 || h.mode == Indexed)))
        ThrowCorrupt("Unsupported Photoshop bit depth");
    if (h.channels < ColourChannels(h.mode) || h.channels > 56)
        ThrowCorrupt("Invalid Photoshop channel count");

    const std::uint32_t colourData = r.U32BE();
    const std::uint8_t* table = r.Take(colourData);
    if (h.mode == Indexed) {
        if (colourData < 768)
            ThrowCorrupt("Photoshop palette missing");
        for (int i = 0; i < 256; ++i)
            h.palette[static_cast<std::size_t>(i)] =
                TBGRAPixel{table[512 + i], table[256 + i], table[i], 255};
    }
    r.Skip(r.U32BE()); // image resources
    r.Skip(r.U32BE()); // layers and masks: only the composite image is read
    return h;
}

// PackBits: a count byte n, then n + 1 literal bytes (n < 128) or one byte repeated
// 257 - n times (n > 128); 128 is padding.
void UnpackBits(ByteReader& r, std::uint64_t packedSize, std::uint8_t* out, std::size_t n) {
    ByteReader row(r.Take(packedSize), static_cast<std::size_t>(packedSize));
    std::size_t i = 0;
    while (i < n && row.CanRead(1)) {
        const int count = row.U8();
        if (count < 128) {
            const std::size_t len =
                std::min<std::size_t>(static_cast<std::size_t>(count) + 1, n - i);
            const std::uint8_t* p = row.Take(static_cast<std::uint64_t>(count) + 1);
            std::memcpy(out + i, p, len);
            i += len;
        } else if (count > 128) {
            const std::uint8_t v = row.U8();
            const std::size_t len =
                std::min<std::size_t>(257 - static_cast<std::size_t>(count), n - i);
            std::memset(out + i, v, len);
            i += len;
        }
    }
    if (i < n)
        ThrowCorrupt("Photoshop run-length row too short");
}

// Writes one row of 8-bit samples of channel c into the pixels.
void Store(const PsdHeader& h, int c, const std::uint8_t* samples, TBGRAPixel* dst) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(dst);
    const std::size_t w = static_cast<std::size_t>(h.width);
    const int colours = ColourChannels(h.mode);
    if (c == colours) { // the first extra channel is the transparency
        for (std::size_t x = 0; x < w; ++x)
            dst[x].alpha = samples[x];
        return;
    }
    if (c > colours)
        return;
    if (h.mode == Indexed) {
        for (std::size_t x = 0; x < w; ++x)
            dst[x] = h.palette[samples[x]];
    } else if (colours == 1) {
        for (std::size_t x = 0; x < w; ++x)
            dst[x] = TBGRAPixel{samples[x], samples[x], samples[x], 255};
    } else {
        // RGB: red, green, blue into bytes 2, 1, 0. CMYK: C, M, Y, K into 0, 1, 2, 3.
        const int slot = h.mode == Rgb ? 2 - c : c;
        for (std::size_t x = 0; x < w; ++x)
            bytes[4 * x + static_cast<std::size_t>(slot)] = samples[x];
    }
}

// Photoshop stores CMYK with 255 meaning no ink.
void CmykToBgra(TBGRABitmap& bitmap) {
    for (std::size_t i = 0; i < bitmap.PixelCount(); ++i) {
        TBGRAPixel& p = bitmap.Data()[i];
        const unsigned c = p.blue, m = p.green, y = p.red, k = p.alpha;
        p = TBGRAPixel{static_cast<std::uint8_t>((y * k + 127) / 255),
                       static_cast<std::uint8_t>((m * k + 127) / 255),
                       static_cast<std::uint8_t>((c * k + 127) / 255), 255};
    }
}

// Turns a stored row (1, 8 or 16 bits per sample) into 8-bit samples.
void ToSamples(const PsdHeader& h, const std::uint8_t* row, std::uint8_t* out) {
    const std::size_t w = static_cast<std::size_t>(h.width);
    for (std::size_t x = 0; x < w; ++x) {
        if (h.depth == 1)
            out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255; // 1 is black
        else if (h.depth == 16)
            out[x] = static_cast<std::uint8_t>(((row[2 * x] << 8 | row[2 * x + 1]) * 255 + 32767) /
                                               65535);
        else
            out[x] = row[x];
    }
}

} // namespace

void DecodePsd(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    ByteReader r(data.data(), data.size());
    const PsdHeader h = ReadHeader(r);
    const int compression = r.U16BE();
    if (compression > 1)
        ThrowCorrupt("Unsupported Photoshop compression");
    if (h.width == 0 || h.height == 0 || h.width > 300000 || h.height > 300000)
        ThrowCorrupt("Invalid Photoshop image size");

    const int used = std::min(h.channels, ColourChannels(h.mode) + 1);
    const std::uint64_t rowBytes = (h.width * static_cast<std::uint64_t>(h.depth) + 7) / 8;
    const std::uint64_t rows = h.height * static_cast<std::uint64_t>(h.channels);
    std::vector<std::uint16_t> packedSizes;
    if (compression == 1) {
        if (!r.CanRead(rows * 2))
            ThrowTruncated();
        std::uint64_t total = 0;
        packedSizes.resize(static_cast<std::size_t>(rows));
        for (auto& size : packedSizes)
            total += size = r.U16BE();
        if (total > r.Remaining())
            ThrowTruncated();
        // PackBits gives at most 128 bytes for every two, and the row sizes come first: a
        // row of a channel that is read but packed too short ever to fill it is refused
        // now, before the canvas is taken, not after it has been painted black.
        const std::uint64_t minPacked = (rowBytes + 127) / 128 * 2;
        for (std::size_t i = 0; i < static_cast<std::size_t>(used * h.height); ++i)
            if (packedSizes[i] < minPacked)
                ThrowCorrupt("Photoshop run-length row too short");
    } else if (rowBytes * rows > r.Remaining()) {
        ThrowTruncated();
    }
    SetDecodedSize(bitmap, h.width, h.height);
    bitmap.Fill(TBGRAPixel{0, 0, 0, 255});

    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(h.width));
    for (int c = 0; c < used; ++c) {
        if (h.mode == Cmyk && c == 4)
            CmykToBgra(bitmap);
        for (std::uint64_t y = 0; y < h.height; ++y) {
            if (compression == 1)
                UnpackBits(r, packedSizes[static_cast<std::size_t>(c * h.height + y)], row.data(),
                           row.size());
            else
                std::memcpy(row.data(), r.Take(rowBytes), row.size());
            ToSamples(h, row.data(), samples.data());
            Store(h, c, samples.data(), bitmap.ScanLine(static_cast<int>(y)));
        }
    }
    if (h.mode == Cmyk && used == 4)
        CmykToBgra(bitmap);
}

} // namespace qv
