#include "imaging/bit_fields.h"
#include "imaging/byte_reader.h"
#include "imaging/decoders.h"

#include <array>
#include <cstring>

namespace qv {

namespace {

enum Compression : std::uint32_t { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, AlphaBitFields = 6 };

struct DibHeader {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // of the colour image, positive
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = Rgb;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
    bool hasMasks = false;
};

DibHeader ReadDibHeader(ByteReader& r, bool iconMask) {
    DibHeader h;
    h.headerSize = r.U32LE();
    std::int64_t height = 0;
    if (h.headerSize == 12) {
        h.width = r.U16LE();
        height = r.U16LE();
        r.Skip(2);
        h.bitCount = r.U16LE();
    } else if (h.headerSize >= 16 && h.headerSize <= 124 + 1024) {
        if (!r.CanRead(h.headerSize - 4))
            ThrowTruncated();
        const std::size_t start = r.Pos() - 4;
        h.width = r.S32LE();
        height = r.S32LE();
        r.Skip(2);
        h.bitCount = r.U16LE();
        // Short OS/2 headers stop here; the missing fields are zero.
        if (h.headerSize >= 20)
            h.compression = r.U32LE();
        if (h.headerSize >= 36) {
            r.Skip(12);
            h.colorsUsed = r.U32LE();
        }
        if (h.headerSize >= 52) {
            r.Seek(start + 40);
            for (int i = 0; i < (h.headerSize >= 56 ? 4 : 3); ++i)
                h.masks[static_cast<std::size_t>(i)] = r.U32LE();
            h.hasMasks = true;
        }
        r.Seek(start + h.headerSize);
        // OS/2 2.x headers of 64 bytes use compression 3 for Huffman 1D, not bit fields.
        if (h.headerSize == 64 && h.compression == BitFields)
            ThrowCorrupt("Unsupported bitmap compression");
    } else {
        ThrowCorrupt("Unsupported bitmap header");
    }
    if (height < 0) {
        h.topDown = true;
        height = -height;
    }
    if (iconMask)
        height /= 2;
    h.height = height;
    if (h.width <= 0 || h.height <= 0)
        ThrowCorrupt("Invalid bitmap size");
    return h;
}

void ReadMasks(ByteReader& r, DibHeader& h) {
    if (h.compression != BitFields && h.compression != AlphaBitFields)
        return;
    if (h.headerSize == 40) {
        for (int i = 0; i < (h.compression == AlphaBitFields ? 4 : 3); ++i)
            h.masks[static_cast<std::size_t>(i)] = r.U32LE();
        h.hasMasks = true;
    }
    if (!h.hasMasks)
        ThrowCorrupt("Bitmap bit fields missing");
}

std::array<TBGRAPixel, 256> ReadPalette(ByteReader& r, const DibHeader& h) {
    std::array<TBGRAPixel, 256> palette;
    palette.fill(TBGRAPixel{0, 0, 0, 255});
    if (h.bitCount > 8)
        return palette;
    std::uint32_t count = h.colorsUsed;
    if (count == 0 || count > (1u << h.bitCount))
        count = 1u << h.bitCount;
    const int entrySize = h.headerSize == 12 ? 3 : 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = r.Take(static_cast<std::uint64_t>(entrySize));
        palette[i] = TBGRAPixel{e[0], e[1], e[2], 255};
    }
    return palette;
}

std::uint64_t Stride(std::int64_t width, int bitCount) {
    return (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bitCount) + 31) / 32 * 4;
}

int RowOf(const DibHeader& h, std::int64_t fileRow) {
    return static_cast<int>(h.topDown ? fileRow : h.height - 1 - fileRow);
}

// Where alpha comes from: the alpha mask when the file gives one. Plain 32-bit rows
// (no bit fields) leave their fourth byte outside the colours, and icons and many writers
// keep alpha there; with bit fields the colours may use that byte (red under FF000000),
// so without an alpha mask there is no alpha.
std::uint32_t AlphaMask(const DibHeader& h) {
    if (h.masks[3] != 0)
        return h.masks[3];
    constexpr std::uint32_t FourthByte = 0xFF000000;
    const bool fourthByteFree = ((h.masks[0] | h.masks[1] | h.masks[2]) & FourthByte) == 0;
    return h.bitCount == 32 && h.compression == Rgb && fourthByteFree ? FourthByte : 0;
}

// Uncompressed rows and bit fields. Returns whether any pixel had a non-zero alpha, for
// data whose alpha field may be padding instead.
bool ReadRows(ByteReader& r, const DibHeader& h, const std::array<TBGRAPixel, 256>& palette,
              TBGRABitmap& bitmap) {
    const std::uint64_t stride = Stride(h.width, h.bitCount);
    const BitField red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(AlphaMask(h));
    const int w = static_cast<int>(h.width);
    bool anyAlpha = false;
    for (std::int64_t fy = 0; fy < h.height; ++fy) {
        const std::uint8_t* src = r.Take(stride);
        TBGRAPixel* dst = bitmap.ScanLine(RowOf(h, fy));
        switch (h.bitCount) {
        case 1:
        case 2:
        case 4:
        case 8: {
            const int perByte = 8 / h.bitCount;
            const int valueMask = (1 << h.bitCount) - 1;
            for (int x = 0; x < w; ++x) {
                const int shift = (perByte - 1 - x % perByte) * h.bitCount;
                dst[x] = palette[static_cast<std::size_t>((src[x / perByte] >> shift) & valueMask)];
            }
            break;
        }
        case 24:
            for (int x = 0; x < w; ++x, src += 3)
                dst[x] = TBGRAPixel{src[0], src[1], src[2], 255};
            break;
        case 16:
        case 32:
            for (int x = 0; x < w; ++x) {
                std::uint32_t v = h.bitCount == 16 ? (src[0] | src[1] << 8)
                                                   : (src[0] | src[1] << 8 | src[2] << 16 |
                                                      static_cast<std::uint32_t>(src[3]) << 24);
                src += h.bitCount / 8;
                dst[x] = TBGRAPixel{blue.Get(v), green.Get(v), red.Get(v), alpha.Get(v)};
                anyAlpha = anyAlpha || dst[x].alpha != 0;
            }
            break;
        default:
            ThrowCorrupt("Unsupported bitmap bit depth");
        }
    }
    return anyAlpha;
}

// RLE8 and RLE4: runs and literal groups, with escapes for end of line, end of bitmap and
// a jump. Pixels the data never reaches stay transparent.
void ReadRle(ByteReader& r, const DibHeader& h, const std::array<TBGRAPixel, 256>& palette,
             TBGRABitmap& bitmap) {
    const bool four = h.compression == Rle4;
    std::int64_t x = 0;
    std::int64_t y = 0;
    auto put = [&](int index) {
        if (x < h.width && y < h.height)
            bitmap.ScanLine(RowOf(h, y))[x] = palette[static_cast<std::size_t>(index)];
        ++x;
    };
    while (y < h.height && r.CanRead(2)) {
        const int count = r.U8();
        const int value = r.U8();
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            x += r.U8();
            y += r.U8();
        } else {
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            const std::uint8_t* data = r.Take(bytes);
            for (int i = 0; i < value; ++i)
                put(four ? (i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 15) : data[i]);
            r.Skip(bytes % 2); // literal groups are padded to a 16-bit boundary
        }
    }
}

// Icons carry a 1-bit AND mask after the colour rows: set bits are transparent.
void ApplyIconMask(ByteReader& r, const DibHeader& h, TBGRABitmap& bitmap) {
    const std::uint64_t stride = Stride(h.width, 1);
    if (!r.CanRead(stride * static_cast<std::uint64_t>(h.height)))
        return; // some icons omit the mask; their colours are then all visible
    for (std::int64_t fy = 0; fy < h.height; ++fy) {
        const std::uint8_t* src = r.Take(stride);
        TBGRAPixel* dst = bitmap.ScanLine(RowOf(h, fy));
        for (std::int64_t x = 0; x < h.width; ++x)
            if (src[x / 8] & (0x80 >> (x % 8)))
                dst[x] = BGRATransparent;
    }
}

void SetOpaque(TBGRABitmap& bitmap) {
    TBGRAPixel* p = bitmap.Data();
    for (std::size_t i = 0; i < bitmap.PixelCount(); ++i)
        p[i].alpha = 255;
}

// `pixelOffset` is where the rows start, or 0 when they follow the palette. Returns where
// pixels may be transparent with a colour: run-length bitmaps write opaque pixels only.
PixelArea DecodeDib(ByteReader& r, std::uint64_t pixelOffset, bool iconMask, TBGRABitmap& bitmap) {
    DibHeader h = ReadDibHeader(r, iconMask);
    ReadMasks(r, h);
    const bool rle = h.compression == Rle8 || h.compression == Rle4;
    if (rle ? h.bitCount != (h.compression == Rle8 ? 8 : 4)
            : (h.compression != Rgb && h.compression != BitFields &&
               h.compression != AlphaBitFields))
        ThrowCorrupt("Unsupported bitmap compression");
    if (h.bitCount != 1 && h.bitCount != 2 && h.bitCount != 4 && h.bitCount != 8 &&
        h.bitCount != 16 && h.bitCount != 24 && h.bitCount != 32)
        ThrowCorrupt("Unsupported bitmap bit depth");
    if (h.bitCount == 16 && !h.hasMasks)
        h.masks = {0x7C00, 0x03E0, 0x001F, 0}; // 5-5-5 is the default of 16-bit bitmaps
    if (h.bitCount == 32 && !h.hasMasks)
        h.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (h.bitCount == 24 && h.compression != Rgb)
        ThrowCorrupt("Unsupported bitmap compression");
    const auto palette = ReadPalette(r, h);
    if (pixelOffset != 0)
        r.Seek(pixelOffset);

    // Refuse before allocating when the rows cannot be in the data.
    if (!rle && Stride(h.width, h.bitCount) * static_cast<std::uint64_t>(h.height) > r.Remaining())
        ThrowTruncated();
    if (rle && r.Remaining() < 2)
        ThrowTruncated();
    if (rle) {
        // Two bytes can end the bitmap, leaving every pixel transparent, so no amount of
        // data is too little for the canvas: it is taken as untouched zero memory, and
        // only the pixels the runs write (at most 255 per two bytes) cost memory.
        SetDecodedSizeTransparent(bitmap, static_cast<std::uint64_t>(h.width),
                                  static_cast<std::uint64_t>(h.height));
        ReadRle(r, h, palette, bitmap);
        return {};
    }
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(h.width),
                   static_cast<std::uint64_t>(h.height));
    // A fourth byte (or alpha field) that is zero everywhere is padding, not alpha; an
    // icon then takes its transparency from the AND mask.
    const bool anyAlpha = ReadRows(r, h, palette, bitmap);
    if ((h.bitCount == 16 || h.bitCount == 32) && !anyAlpha)
        SetOpaque(bitmap);
    if (iconMask && !anyAlpha)
        ApplyIconMask(r, h, bitmap);
    return bitmap.Whole();
}

} // namespace

void DecodeDibBytes(const std::uint8_t* data, std::size_t size, TBGRABitmap& bitmap,
                    bool iconMask) {
    ByteReader r(data, size);
    DecodeDib(r, 0, iconMask, bitmap);
}

PixelArea DecodeBmp(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    if (data.size() < 14 || data[0] != 'B' || data[1] != 'M')
        ThrowWrongFormat();
    ByteReader r(data.data(), data.size());
    r.Skip(10);
    std::uint64_t offset = r.U32LE();
    if (offset < 14 || offset >= data.size())
        offset = 0; // a damaged offset: assume the rows follow the palette
    return DecodeDib(r, offset, false, bitmap);
}

} // namespace qv
