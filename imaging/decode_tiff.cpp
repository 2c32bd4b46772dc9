#include "imaging/decoders.h"

#include "imaging/cmyk.h"
#include "imaging/orientation.h"
#include "imaging/thumbnail.h"
#include "imaging/tiff_client.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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

// Where the upright picture's pixels are stored, by the orientation's meaning: its rows are
// stored columns when `across`, and the stored columns or rows run backwards when mirrored.
struct Turn {
    bool across;
    bool mirrorColumns;
    bool mirrorRows;
};

Turn TurnOf(ExifOrientation o) {
    using O = ExifOrientation;
    return {o >= O::LeftTop,
            o == O::TopRight || o == O::BottomRight || o == O::RightBottom || o == O::LeftBottom,
            o == O::BottomRight || o == O::BottomLeft || o == O::RightTop || o == O::RightBottom};
}

// The size, orientation and compression of the current page, checked before any pixel.
struct PageShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ExifOrientation orientation = ExifOrientation::TopLeft;
};

PageShape ShapeOf(TIFF* tif, MemoryFile& file) {
    PageShape shape;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &shape.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &shape.height))
        ThrowTiff(file, "the page has no size");
    if (!TIFFIsCODECConfigured(Field16(tif, TIFFTAG_COMPRESSION)))
        ThrowUnsupported("Unsupported TIFF compression");
    shape.orientation = OrientationOf(tif);
    return shape;
}

// What a page's decoded values still need to be the bitmap's pixels.
enum class Values {
    Bgra,              // written in the bitmap's order
    Rgba,              // the RGBA reader's packed values, red in the low byte
    RgbaPremultiplied, // the same with colours multiplied by alpha
    Cmyk,              // four inks a pixel, staged by StageInks
};

void Finish(TBGRAPixel* pixels, std::size_t count, Values values) {
    switch (values) {
    case Values::Bgra:
        return;
    case Values::Rgba:
        SwapRedBlue(pixels, count);
        return;
    case Values::RgbaPremultiplied:
        SwapRedBlue(pixels, count);
        UnpremultiplyAlpha(pixels, count);
        return;
    case Values::Cmyk:
        CmykToBgra(pixels, count, false);
        return;
    }
}

// How a page is read: the rows that libtiff decodes at once (a strip, a row of tiles, or
// one row), the memory that the reading takes besides the pixels, and what the values need.
struct Reading {
    std::uint32_t bandRows = 1;
    std::uint64_t workBytes = 0;
    Values values = Values::Bgra;
    // Every row is written once for each plane of inks, one plane after the other, so no
    // row is done before the last plane is.
    bool planes = false;
};

// Where a page's decoded rows go, in stored order, a band of rows at a time. The full
// decode's bands are rows of its bitmap; the list's picture holds one band, and passes each
// band's rows on as it is done.
class PageRows {
public:
    PageRows(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}
    virtual ~PageRows() = default;
    PageRows(const PageRows&) = delete;
    PageRows& operator=(const PageRows&) = delete;

    std::uint32_t Width() const noexcept { return width_; }
    std::uint32_t Height() const noexcept { return height_; }

    // Takes the memory for reading the page so, or throws the size or memory error.
    virtual void Reserve(const Reading& reading) = 0;
    // Whether stored row `y` is used: the others need not be converted nor staged.
    virtual bool Wants(std::uint32_t y) const = 0;
    // A band starts: memory for stored rows [top, top + rows), one after the other.
    virtual TBGRAPixel* Band(std::uint32_t top, std::uint32_t rows) = 0;
    // Stored row `y`: of the band, or, read plane after plane, of the page.
    virtual TBGRAPixel* Row(std::uint32_t y) = 0;
    // Rows [top, top + rows) hold their values.
    virtual void Done(std::uint32_t top, std::uint32_t rows) = 0;

private:
    std::uint32_t width_;
    std::uint32_t height_;
};

// The full decode: every band is rows of the bitmap, finished where it is.
class WholePage final : public PageRows {
public:
    WholePage(TBGRABitmap& bitmap, const PageShape& shape)
        : PageRows(shape.width, shape.height), bitmap_(bitmap),
          turnBytes_(TurnBytes(shape.orientation, shape.width, shape.height)) {}

    void Reserve(const Reading& reading) override {
        values_ = reading.values;
        SetDecodedSize(bitmap_, Width(), Height(), reading.workBytes + turnBytes_);
    }
    bool Wants(std::uint32_t) const override { return true; }
    TBGRAPixel* Band(std::uint32_t top, std::uint32_t) override { return Row(top); }
    TBGRAPixel* Row(std::uint32_t y) override { return bitmap_.ScanLine(static_cast<int>(y)); }
    void Done(std::uint32_t top, std::uint32_t rows) override {
        Finish(Row(top), std::size_t{rows} * Width(), values_);
    }

private:
    TBGRABitmap& bitmap_;
    std::uint64_t turnBytes_;
    Values values_ = Values::Bgra;
};

// The list's picture of a page: its rows go to a ThumbnailSampler upright, with their
// transparent pixels zeroed as the loader zeroes a full decode's, and only the rows the
// picture samples are converted. One band is held; a page read plane after plane keeps
// those rows until its last plane. The upright rows of a page stored turned a quarter are
// stored columns: those the picture samples are gathered from every stored row (so a page
// read plane after plane and turned keeps every row).
class PageThumbnail final : public PageRows {
public:
    PageThumbnail(const PageShape& shape, int longSide)
        : PageRows(shape.width, shape.height), turn_(TurnOf(shape.orientation)),
          longSide_(longSide) {}

    ImageSize UprightSize() const noexcept {
        const int w = static_cast<int>(Width());
        const int h = static_cast<int>(Height());
        return turn_.across ? ImageSize{h, w} : ImageSize{w, h};
    }

    void Reserve(const Reading& reading) override {
        CheckDecodePixels(Width(), Height());
        values_ = reading.values;
        const ImageSize upright = UprightSize();
        sampler_.emplace(upright.width, upright.height, longSide_);
        std::uint32_t bandRows = std::min(reading.bandRows, Height());
        if (reading.planes) {
            slots_.assign(Height(), -1);
            bandRows = 0;
            for (std::uint32_t y = 0; y < Height(); ++y)
                if (Wants(y))
                    slots_[y] = static_cast<int>(bandRows++);
        }
        if (turn_.across)
            for (int y = 0; y < upright.height; ++y)
                if (sampler_->WantsRow(y))
                    uprightRows_.push_back(y);
        const std::uint64_t gatherBytes =
            std::uint64_t{uprightRows_.size()} * Height() * sizeof(TBGRAPixel);
        SetDecodedSize(band_, Width(), std::max(bandRows, 1u), reading.workBytes + gatherBytes);
        if (turn_.across)
            gather_.SetSize(upright.width, static_cast<int>(uprightRows_.size()));
    }

    bool Wants(std::uint32_t y) const override {
        return turn_.across || sampler_->WantsRow(static_cast<int>(UprightRow(y)));
    }

    TBGRAPixel* Band(std::uint32_t top, std::uint32_t) override {
        bandTop_ = top;
        return band_.Data();
    }

    TBGRAPixel* Row(std::uint32_t y) override { return band_.ScanLine(Slot(y)); }

    void Done(std::uint32_t top, std::uint32_t rows) override {
        const int width = static_cast<int>(Width());
        for (std::uint32_t y = top; y < top + rows; ++y) {
            if (!Wants(y))
                continue;
            const int slot = Slot(y);
            TBGRAPixel* row = band_.ScanLine(slot);
            Finish(row, Width(), values_);
            ZeroTransparentPixels(band_, PixelArea{0, slot, width, 1});
            if (turn_.mirrorColumns && !turn_.across)
                std::reverse(row, row + width);
            if (!turn_.across) {
                sampler_->AddRow(static_cast<int>(UprightRow(y)), row);
                continue;
            }
            // Stored row y is upright column UprightRow(y); upright row u is stored column
            // u, or its mirror.
            const int column = static_cast<int>(UprightRow(y));
            for (std::size_t k = 0; k < uprightRows_.size(); ++k) {
                const int u = uprightRows_[k];
                gather_.At(column, static_cast<int>(k)) =
                    row[turn_.mirrorColumns ? width - 1 - u : u];
            }
        }
    }

    TBGRABitmap Take() {
        for (std::size_t k = 0; k < uprightRows_.size(); ++k)
            sampler_->AddRow(uprightRows_[k], gather_.ScanLine(static_cast<int>(k)));
        return sampler_->Take();
    }

private:
    // The upright row of stored row `y`, or, turned a quarter, its upright column.
    std::uint32_t UprightRow(std::uint32_t y) const noexcept {
        return turn_.mirrorRows ? Height() - 1 - y : y;
    }
    int Slot(std::uint32_t y) const noexcept {
        return slots_.empty() ? static_cast<int>(y - bandTop_) : slots_[y];
    }

    Turn turn_;
    int longSide_;
    Values values_ = Values::Bgra;
    std::optional<ThumbnailSampler> sampler_;
    TBGRABitmap band_;
    std::uint32_t bandTop_ = 0;
    std::vector<int> slots_;       // read plane after plane: per stored row, its band row
    std::vector<int> uprightRows_; // turned a quarter: the upright rows sampled, in order
    TBGRABitmap gather_;           // and their pixels
};

// Scanners and cameras mostly write 8-bit RGB in strips: those are decoded straight into
// the bitmap's layout, without the RGBA reader's packed copy and a second pass to reorder
// the channels. The rows of a strip, or 0 for every other kind of page.
std::uint32_t RgbStripRows(TIFF* tif, std::uint32_t width, std::uint32_t height) {
    if (TIFFIsTiled(tif) || Field16(tif, TIFFTAG_BITSPERSAMPLE) != 8 ||
        Field16(tif, TIFFTAG_SAMPLESPERPIXEL) != 3 ||
        Field16(tif, TIFFTAG_PHOTOMETRIC) != PHOTOMETRIC_RGB ||
        Field16(tif, TIFFTAG_PLANARCONFIG) != PLANARCONFIG_CONTIG ||
        Field16(tif, TIFFTAG_COMPRESSION) == COMPRESSION_OJPEG)
        return 0;
    const std::uint32_t rowsPerStrip = std::min(Field32(tif, TIFFTAG_ROWSPERSTRIP), height);
    const tmsize_t stripSize = TIFFStripSize(tif);
    if (rowsPerStrip == 0 || stripSize <= 0 ||
        static_cast<std::uint64_t>(stripSize) < std::uint64_t{width} * 3 * rowsPerStrip)
        return 0;
    return rowsPerStrip;
}

void ReadRgbStrips(TIFF* tif, MemoryFile& file, PageRows& rows, std::uint32_t rowsPerStrip) {
    const std::uint32_t width = rows.Width();
    const std::uint32_t height = rows.Height();
    const std::uint64_t rowBytes = std::uint64_t{width} * 3;
    rows.Reserve({1, rowBytes * rowsPerStrip, Values::Bgra, false});
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(rowBytes * rowsPerStrip));
    for (std::uint32_t top = 0; top < height; top += rowsPerStrip) {
        const std::uint32_t count = std::min(rowsPerStrip, height - top);
        const tmsize_t want = static_cast<tmsize_t>(rowBytes * count);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), want) != want)
            ThrowTiff(file, "the pixels cannot be read");
        for (std::uint32_t r = 0; r < count; ++r) {
            if (!rows.Wants(top + r))
                continue;
            const std::uint8_t* s = strip.data() + r * rowBytes;
            auto* d = reinterpret_cast<std::uint32_t*>(rows.Band(top + r, 1));
            for (std::uint32_t x = 0; x < width; ++x, s += 3)
                d[x] = 0xFF000000u | std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
            rows.Done(top + r, 1);
        }
    }
}

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* image) const noexcept { TIFFRGBAImageEnd(image); }
};

// Every kind of page but CMYK, through libtiff's RGBA reader, in the stored order, a strip
// or a row of tiles at a time: libtiff's own unit of reading, so that a band costs what the
// whole page read at once costs for it.
void ReadRgba(TIFF* tif, MemoryFile& file, PageRows& rows) {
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
    const std::uint32_t width = rows.Width();
    const std::uint32_t height = rows.Height();
    if (const std::uint32_t stripRows = RgbStripRows(tif, width, height)) {
        ReadRgbStrips(tif, file, rows, stripRows);
        return;
    }
    const bool tiled = TIFFIsTiled(tif);
    const std::uint32_t bandRows = std::clamp<std::uint32_t>(
        Field32(tif, tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP), 1, height);
    // libtiff's buffer for a strip or a tile, one for each plane when they are separate.
    const tmsize_t chunk = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const unsigned planes = Field16(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE
                                ? Field16(tif, TIFFTAG_SAMPLESPERPIXEL)
                                : 1u;
    rows.Reserve({bandRows, static_cast<std::uint64_t>(std::max<tmsize_t>(chunk, 0)) * planes,
                  HasExtraAlpha(tif) ? Values::RgbaPremultiplied : Values::Rgba, false});
    // Asked for the page's own orientation, the reader flips nothing: row 0 is the stored
    // row 0. It gives one 32-bit value per pixel, red in the low byte: in memory red, green,
    // blue, alpha, with colours multiplied by alpha.
    image.req_orientation = image.orientation;
    for (std::uint32_t top = 0; top < height; top += bandRows) {
        const std::uint32_t count = std::min(bandRows, height - top);
        image.row_offset = static_cast<int>(top);
        auto* raster = reinterpret_cast<std::uint32_t*>(rows.Band(top, count));
        if (!TIFFRGBAImageGet(&image, raster, width, count))
            ThrowTiff(file, "the pixels cannot be read");
        rows.Done(top, count);
    }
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

std::uint8_t* StagedAt(TBGRAPixel* row, std::uint32_t x) {
    return reinterpret_cast<std::uint8_t*>(row + x);
}

// Strips are read a row at a time, so a page stored as one strip needs no strip's worth
// of memory besides the bitmap.
void StageStrips(TIFF* tif, MemoryFile& file, PageRows& rows, const InkLayout& layout,
                 std::uint8_t* buffer) {
    const std::uint32_t width = rows.Width();
    const std::uint32_t height = rows.Height();
    const bool planes = layout.planes > 1;
    for (unsigned plane = 0; plane < layout.planes; ++plane)
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, buffer, y, static_cast<std::uint16_t>(plane)) < 0)
                ThrowTiff(file, "the pixels cannot be read");
            if (!rows.Wants(y))
                continue;
            layout.Stage(buffer, StagedAt(planes ? rows.Row(y) : rows.Band(y, 1), 0), width, plane);
            if (!planes)
                rows.Done(y, 1);
        }
    if (planes)
        rows.Done(0, height);
}

void StageTiles(TIFF* tif, MemoryFile& file, PageRows& rows, const InkLayout& layout,
                std::uint8_t* buffer, tmsize_t tileSize) {
    const std::uint32_t width = rows.Width();
    const std::uint32_t height = rows.Height();
    const bool planes = layout.planes > 1;
    const std::uint32_t tileWidth = Field32(tif, TIFFTAG_TILEWIDTH);
    const std::uint32_t tileHeight = Field32(tif, TIFFTAG_TILELENGTH);
    const std::uint64_t rowBytes = layout.RowBytes(tileWidth);
    if (tileWidth == 0 || tileHeight == 0 ||
        rowBytes * tileHeight > static_cast<std::uint64_t>(tileSize))
        ThrowTiff(file, "the tiles have no size");
    for (unsigned plane = 0; plane < layout.planes; ++plane)
        for (std::uint32_t top = 0; top < height; top += tileHeight) {
            const std::uint32_t count = std::min(tileHeight, height - top);
            if (!planes)
                rows.Band(top, count);
            for (std::uint32_t left = 0; left < width; left += tileWidth) {
                const ttile_t tile =
                    TIFFComputeTile(tif, left, top, 0, static_cast<std::uint16_t>(plane));
                if (TIFFReadEncodedTile(tif, tile, buffer, tileSize) != tileSize)
                    ThrowTiff(file, "the pixels cannot be read");
                const std::uint32_t columns = std::min(tileWidth, width - left);
                for (std::uint32_t r = 0; r < count; ++r)
                    if (rows.Wants(top + r))
                        layout.Stage(buffer + r * rowBytes, StagedAt(rows.Row(top + r), left),
                                     columns, plane);
            }
            if (!planes)
                rows.Done(top, count);
        }
    if (planes)
        rows.Done(0, height);
}

// CMYK pages, at 8 and 16 bits, contiguous or one plane per ink, in strips or tiles; the
// RGBA reader takes only some of these. The inks are staged in the pixel memory, four bytes
// a pixel, and turned to colours by the rule of CMYK JPEGs. Samples after the four inks
// are not used.
void ReadCmyk(TIFF* tif, MemoryFile& file, PageRows& rows) {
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
    const std::uint64_t needed = tiled ? 0 : layout.RowBytes(rows.Width());
    if (chunk <= 0 || static_cast<std::uint64_t>(chunk) < needed)
        ThrowTiff(file, "the rows have no size");
    const std::uint32_t bandRows = tiled ? Field32(tif, TIFFTAG_TILELENGTH) : 1;
    rows.Reserve({bandRows, static_cast<std::uint64_t>(chunk), Values::Cmyk, planar});
    const auto buffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(chunk));
    if (tiled)
        StageTiles(tif, file, rows, layout, buffer.get(), chunk);
    else
        StageStrips(tif, file, rows, layout, buffer.get());
}

void ReadPixels(TIFF* tif, MemoryFile& file, PageRows& rows) {
    if (Field16(tif, TIFFTAG_PHOTOMETRIC) == PHOTOMETRIC_SEPARATED)
        ReadCmyk(tif, file, rows);
    else
        ReadRgba(tif, file, rows);
}

// Opens the TIFF held in `file` at page `page`.
TiffPtr OpenPage(MemoryFile& file, int page) {
    TiffPtr tif = Open(file);
    if (page < 0 || (page > 0 && !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page))))
        ThrowTiff(file, "the page cannot be found");
    return tif;
}

} // namespace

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
    const TiffPtr tif = OpenPage(file, page);
    const PageShape shape = ShapeOf(tif.get(), file);
    WholePage rows(bitmap, shape);
    ReadPixels(tif.get(), file, rows);
    if (shape.orientation != ExifOrientation::TopLeft)
        bitmap = TurnUpright(std::move(bitmap), shape.orientation);
}

ImageSize DecodeTiffReduced(std::istream& stream, int page, int longSide, TBGRABitmap& bitmap) {
    const auto data = ReadRemaining(stream);
    MemoryFile file(data.data(), data.size());
    const TiffPtr tif = OpenPage(file, page);
    PageThumbnail rows(ShapeOf(tif.get(), file), longSide);
    ReadPixels(tif.get(), file, rows);
    bitmap = rows.Take();
    return rows.UprightSize();
}

void DecodeTiff(std::istream& stream, TBGRABitmap& bitmap) {
    DecodeTiffPage(stream, 0, bitmap);
}

} // namespace qv
