#include "imaging/decoders.h"

#include "imaging/cmyk.h"
#include "imaging/orientation.h"
#include "imaging/tiff_client.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace qv {

namespace {

// Pixels are written as 32-bit values: blue in the low byte is the bitmap's memory order.
static_assert(std::endian::native == std::endian::little);

// libtiff reads the file from memory: the bytes are read once, and a mapped view lets it
// use uncompressed strips in place.
struct MemoryFile {
    MemoryFile(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {}

    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    std::string error; // libtiff's last error message
};

MemoryFile& FileOf(thandle_t handle) {
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryFile& f = FileOf(handle);
    if (size <= 0 || f.pos >= f.size)
        return 0;
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f.size - f.pos);
    std::memcpy(buffer, f.data + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    MemoryFile& f = FileOf(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f.pos;
    else if (whence == SEEK_END)
        base = f.size;
    // Positions past the end are allowed, as for a file; reads there return nothing.
    f.pos = base + offset;
    return f.pos;
}

toff_t SizeProc(thandle_t handle) {
    return FileOf(handle).size;
}

int MapProc(thandle_t handle, void** base, toff_t* size) {
    MemoryFile& f = FileOf(handle);
    *base = const_cast<std::uint8_t*>(f.data);
    *size = f.size;
    return 1;
}

[[noreturn]] void ThrowTiff(const MemoryFile& file, const char* what) {
    throw EDamagedImage(std::string("TIFF: ") + (file.error.empty() ? what : file.error));
}

// The largest block libtiff may allocate at once (a strip, a tile, a tag array): enough for
// one 16-bit RGBA strip of an image at the pixel limit, and never above 1 GiB, so a bogus
// byte count in a small file cannot claim the machine's memory.
tmsize_t SingleAllocationLimit() {
    const std::uint64_t cap = std::uint64_t{1} << 30;
    return static_cast<tmsize_t>(std::clamp<std::uint64_t>(DecodePixelLimit() * 8, 1 << 20, cap));
}

// Opens the TIFF held in `file`; the first directory is read.
TiffPtr Open(MemoryFile& file) {
    if (file.size < 8 ||
        (std::memcmp(file.data, "II", 2) != 0 && std::memcmp(file.data, "MM", 2) != 0))
        ThrowWrongFormat();
    const TiffOptionsPtr options = TiffOptionsKeepingErrors(&file.error);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), SingleAllocationLimit());
    TiffPtr tif(TIFFClientOpenExt("image", "r", &file, ReadProc, WriteProc, SeekProc, TiffNoClose,
                                  SizeProc, MapProc, TiffNoUnmap, options.get()));
    if (!tif)
        ThrowTiff(file, "the file cannot be opened");
    return tif;
}

bool HasExtraAlpha(TIFF* tif) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds))
        return false;
    for (std::uint16_t i = 0; i < count; ++i)
        if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA)
            return true;
    return false;
}

std::uint32_t Field32(TIFF* tif, ttag_t tag) {
    std::uint32_t value = 0;
    return TIFFGetFieldDefaulted(tif, tag, &value) ? value : 0;
}

std::uint16_t Field16(TIFF* tif, ttag_t tag) {
    std::uint16_t value = 0;
    return TIFFGetFieldDefaulted(tif, tag, &value) ? value : 0;
}

// A valid page of a kind that is not read: worded as the other formats word what they do
// not read, without the file name that the loader puts before damaged data.
[[noreturn]] void ThrowUnsupported(const char* what) {
    ThrowCorrupt(what);
}

// The stored rows and columns are read as they are and turned upright afterwards, by the
// tag's value: the same values, with the same meaning, as a photo's EXIF orientation.
ExifOrientation OrientationOf(TIFF* tif) {
    const std::uint16_t value = Field16(tif, TIFFTAG_ORIENTATION);
    return value >= ORIENTATION_TOPLEFT && value <= ORIENTATION_LEFTBOT
               ? static_cast<ExifOrientation>(value)
               : ExifOrientation::TopLeft;
}

// The memory the turn upright takes besides the stored pixels: a quarter turn makes a new
// bitmap, the mirrors work in place.
std::uint64_t TurnBytes(ExifOrientation orientation, std::uint32_t width, std::uint32_t height) {
    return orientation >= ExifOrientation::LeftTop
               ? std::uint64_t{width} * height * sizeof(TBGRAPixel)
               : 0;
}

// Scanners and cameras mostly write 8-bit RGB in strips: those are decoded straight into
// the bitmap's layout, without the RGBA reader's packed copy and a second pass to reorder
// the channels. False for every other kind of page.
bool ReadRgbStrips(TIFF* tif, MemoryFile& file, TBGRABitmap& bitmap) {
    if (TIFFIsTiled(tif) || Field16(tif, TIFFTAG_BITSPERSAMPLE) != 8 ||
        Field16(tif, TIFFTAG_SAMPLESPERPIXEL) != 3 ||
        Field16(tif, TIFFTAG_PHOTOMETRIC) != PHOTOMETRIC_RGB ||
        Field16(tif, TIFFTAG_PLANARCONFIG) != PLANARCONFIG_CONTIG ||
        Field16(tif, TIFFTAG_COMPRESSION) == COMPRESSION_OJPEG)
        return false;
    const std::uint32_t width = static_cast<std::uint32_t>(bitmap.Width());
    const std::uint32_t height = static_cast<std::uint32_t>(bitmap.Height());
    const std::uint32_t rowsPerStrip = std::min(Field32(tif, TIFFTAG_ROWSPERSTRIP), height);
    const tmsize_t stripSize = TIFFStripSize(tif);
    const std::uint64_t rowBytes = std::uint64_t{width} * 3;
    if (rowsPerStrip == 0 || stripSize <= 0 ||
        static_cast<std::uint64_t>(stripSize) < rowBytes * rowsPerStrip)
        return false;
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(rowBytes * rowsPerStrip));
    for (std::uint32_t top = 0; top < height; top += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - top);
        const tmsize_t want = static_cast<tmsize_t>(rowBytes * rows);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), want) != want)
            ThrowTiff(file, "the pixels cannot be read");
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* s = strip.data() + r * rowBytes;
            auto* d = reinterpret_cast<std::uint32_t*>(bitmap.ScanLine(static_cast<int>(top + r)));
            for (std::uint32_t x = 0; x < width; ++x, s += 3)
                d[x] = 0xFF000000u | std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
        }
    }
    return true;
}

// The RGBA reader's packed values (red in the low byte) in the bitmap's channel order.
void SwapRedBlue(TBGRABitmap& bitmap) {
    auto* p = reinterpret_cast<std::uint32_t*>(bitmap.Data());
    const std::size_t n = bitmap.PixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = p[i];
        p[i] = (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
    }
}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* image) const noexcept { TIFFRGBAImageEnd(image); }
};

// Every kind of page but CMYK, through libtiff's RGBA reader, in the stored order.
void ReadRgba(TIFF* tif, MemoryFile& file, TBGRABitmap& bitmap, std::uint32_t width,
              std::uint32_t height, std::uint64_t workBytes) {
    TIFFRGBAImage image{};
    char reason[1024] = "";
    if (!TIFFRGBAImageBegin(&image, tif, 1, reason)) {
        // The reader refuses what it cannot convert with a "Sorry"; its other refusals name a
        // required tag that the page lacks.
        if (std::strncmp(reason, "Sorry", 5) == 0)
            ThrowUnsupported("Unsupported TIFF pixel format");
        throw EDamagedImage(std::string("TIFF: ") + reason);
    }
    const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
    SetDecodedSize(bitmap, width, height, workBytes);
    if (ReadRgbStrips(tif, file, bitmap))
        return;
    // Asked for the page's own orientation, the reader flips nothing: row 0 is the stored
    // row 0. It gives one 32-bit value per pixel, red in the low byte: in memory red, green,
    // blue, alpha, with colours multiplied by alpha.
    image.req_orientation = image.orientation;
    if (!TIFFRGBAImageGet(&image, reinterpret_cast<std::uint32_t*>(bitmap.Data()), width, height))
        ThrowTiff(file, "the pixels cannot be read");
    SwapRedBlue(bitmap);
    if (HasExtraAlpha(tif))
        UnpremultiplyAlpha(bitmap);
}

// A sample in the machine's order (libtiff swaps 16-bit samples as it decodes them); 16-bit
// samples are rounded to the nearest 8-bit level.
template <typename Sample> std::uint8_t Level(const std::uint8_t* p) {
    Sample v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(Sample) == 1)
        return v;
    else
        return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// A run of `count` pixels' samples into the staged inks (four bytes a pixel): `stride`
// samples a pixel, of which `inks` are copied to the bytes from `first` on.
template <typename Sample>
void StageInks(const std::uint8_t* row, std::uint8_t* staged, std::uint32_t count, unsigned stride,
               unsigned first, unsigned inks) {
    for (std::uint32_t x = 0; x < count; ++x, row += stride * sizeof(Sample), staged += 4)
        for (unsigned k = 0; k < inks; ++k)
            staged[first + k] = Level<Sample>(row + k * sizeof(Sample));
}

// How the samples of one strip row or tile row go into the staged inks.
struct InkLayout {
    unsigned sampleBytes; // 1 or 2
    unsigned stride;      // samples a pixel in one row of the data
    unsigned inks;        // samples a pixel taken: all four, or one of a plane
    unsigned planes;      // 1, or 4 when every ink is a plane of its own

    std::uint64_t RowBytes(std::uint32_t pixels) const {
        return std::uint64_t{pixels} * stride * sampleBytes;
    }
    void Stage(const std::uint8_t* row, std::uint8_t* staged, std::uint32_t count,
               unsigned plane) const {
        if (sampleBytes == 1)
            StageInks<std::uint8_t>(row, staged, count, stride, plane, inks);
        else
            StageInks<std::uint16_t>(row, staged, count, stride, plane, inks);
    }
};

std::uint8_t* StagedAt(TBGRABitmap& bitmap, std::uint32_t x, std::uint32_t y) {
    return reinterpret_cast<std::uint8_t*>(bitmap.ScanLine(static_cast<int>(y)) + x);
}

// Strips are read a row at a time, so a page stored as one strip needs no strip's worth
// of memory besides the bitmap.
void StageStrips(TIFF* tif, MemoryFile& file, TBGRABitmap& bitmap, const InkLayout& layout,
                 std::uint8_t* buffer) {
    const auto width = static_cast<std::uint32_t>(bitmap.Width());
    const auto height = static_cast<std::uint32_t>(bitmap.Height());
    for (unsigned plane = 0; plane < layout.planes; ++plane)
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, buffer, y, static_cast<std::uint16_t>(plane)) < 0)
                ThrowTiff(file, "the pixels cannot be read");
            layout.Stage(buffer, StagedAt(bitmap, 0, y), width, plane);
        }
}

void StageTiles(TIFF* tif, MemoryFile& file, TBGRABitmap& bitmap, const InkLayout& layout,
                std::uint8_t* buffer, tmsize_t tileSize) {
    const auto width = static_cast<std::uint32_t>(bitmap.Width());
    const auto height = static_cast<std::uint32_t>(bitmap.Height());
    const std::uint32_t tileWidth = Field32(tif, TIFFTAG_TILEWIDTH);
    const std::uint32_t tileHeight = Field32(tif, TIFFTAG_TILELENGTH);
    const std::uint64_t rowBytes = layout.RowBytes(tileWidth);
    if (tileWidth == 0 || tileHeight == 0 ||
        rowBytes * tileHeight > static_cast<std::uint64_t>(tileSize))
        ThrowTiff(file, "the tiles have no size");
    for (unsigned plane = 0; plane < layout.planes; ++plane)
        for (std::uint32_t top = 0; top < height; top += tileHeight)
            for (std::uint32_t left = 0; left < width; left += tileWidth) {
                const ttile_t tile =
                    TIFFComputeTile(tif, left, top, 0, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, tile, buffer, tileSize) != tileSize)
                    ThrowTiff(file, "the pixels cannot be read");
                const std::uint32_t rows = std::min(tileHeight, height - top);
                const std::uint32_t columns = std::min(tileWidth, width - left);
                for (std::uint32_t r = 0; r < rows; ++r)
                    layout.Stage(buffer + r * rowBytes, StagedAt(bitmap, left, top + r), columns,
                                 plane);
            }
}

// CMYK pages, at 8 and 16 bits, contiguous or one plane per ink, in strips or tiles; the
// RGBA reader takes only some of these. The inks are staged in the pixel memory, four bytes
// a pixel, and turned to colours by the rule of CMYK JPEGs. Samples after the four inks
// are not used.
void ReadCmyk(TIFF* tif, MemoryFile& file, TBGRABitmap& bitmap, std::uint32_t width,
              std::uint32_t height, std::uint64_t workBytes) {
    const std::uint16_t bits = Field16(tif, TIFFTAG_BITSPERSAMPLE);
    const std::uint16_t samples = Field16(tif, TIFFTAG_SAMPLESPERPIXEL);
    if (Field16(tif, TIFFTAG_INKSET) != INKSET_CMYK || samples < 4 || (bits != 8 && bits != 16) ||
        Field16(tif, TIFFTAG_SAMPLEFORMAT) != SAMPLEFORMAT_UINT)
        ThrowUnsupported("Unsupported TIFF pixel format");
    const bool planar = Field16(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    InkLayout layout{};
    layout.sampleBytes = bits / 8u;
    layout.stride = planar ? 1u : samples;
    layout.inks = planar ? 1u : 4u;
    layout.planes = planar ? 4u : 1u;
    const bool tiled = TIFFIsTiled(tif);
    const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFScanlineSize(tif);
    const std::uint64_t needed = tiled ? 0 : layout.RowBytes(width);
    if (chunk <= 0 || static_cast<std::uint64_t>(chunk) < needed)
        ThrowTiff(file, "the rows have no size");
    SetDecodedSize(bitmap, width, height, workBytes + static_cast<std::uint64_t>(chunk));
    const auto buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunk));
    if (tiled)
        StageTiles(tif, file, bitmap, layout, buffer.get(), chunk);
    else
        StageStrips(tif, file, bitmap, layout, buffer.get());
    CmykToBgra(bitmap, false);
}

void ReadPage(TIFF* tif, MemoryFile& file, TBGRABitmap& bitmap) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        ThrowTiff(file, "the page has no size");
    if (!TIFFIsCODECConfigured(Field16(tif, TIFFTAG_COMPRESSION)))
        ThrowUnsupported("Unsupported TIFF compression");
    const ExifOrientation orientation = OrientationOf(tif);
    const std::uint64_t turnBytes = TurnBytes(orientation, width, height);
    if (Field16(tif, TIFFTAG_PHOTOMETRIC) == PHOTOMETRIC_SEPARATED)
        ReadCmyk(tif, file, bitmap, width, height, turnBytes);
    else
        ReadRgba(tif, file, bitmap, width, height, turnBytes);
    if (orientation != ExifOrientation::TopLeft)
        bitmap = TurnUpright(std::move(bitmap), orientation);
}

} // namespace

void UnpremultiplyAlpha(TBGRAPixel* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = p[i].alpha;
        if (a == 255 || a == 0)
            continue;
        auto straight = [a](std::uint8_t c) {
            return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
        };
        p[i].blue = straight(p[i].blue);
        p[i].green = straight(p[i].green);
        p[i].red = straight(p[i].red);
    }
}

void UnpremultiplyAlpha(TBGRABitmap& bitmap) {
    UnpremultiplyAlpha(bitmap.Data(), bitmap.PixelCount());
}

int CountTiffPages(std::istream& stream) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    MemoryFile file(data.data(), data.size());
    const TiffPtr tif = Open(file);
    const tdir_t pages = TIFFNumberOfDirectories(tif.get());
    return static_cast<int>(std::clamp<tdir_t>(pages, 1, 65535));
}

void DecodeTiffPage(std::istream& stream, int page, TBGRABitmap& bitmap) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    MemoryFile file(data.data(), data.size());
    const TiffPtr tif = Open(file);
    if (page < 0 || (page > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page))))
        ThrowTiff(file, "the page cannot be found");
    ReadPage(tif.get(), file, bitmap);
}

void DecodeTiff(std::istream& stream, TBGRABitmap& bitmap) {
    DecodeTiffPage(stream, 0, bitmap);
}

} // namespace qv
