/*
 * Compresses a packed one-bit image into bytes, either as CCITT Group 4 or as Flate. For Group 4,
 * libtiff writes a one-strip TIFF into a growing memory buffer through the callbacks here, and the
 * strip is then cut out of that buffer by the offset and length libtiff holds for it. The Flate
 * path hands the inverted bits straight to zlib. Both throw EImageError on failure.
 */
#include "imaging/bilevel_encode.h"

#include "imaging/tiff_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tiffio.h>
#include <zlib.h>

namespace qv {

namespace {

// libtiff writes a TIFF file into memory; the one strip of it is the Group 4 data.
struct GrowingFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end of bytes after a seek: a read there returns 0, and a write fills the
    // gap.
    std::uint64_t pos = 0;
    std::string error; // libtiff's last error message
};

GrowingFile& FileOf(thandle_t handle) {
    return *static_cast<GrowingFile*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    GrowingFile& f = FileOf(handle);
    if (size <= 0 || f.pos >= f.bytes.size())
        return 0;
    // The test above keeps pos below the size, so this unsigned subtraction cannot wrap.
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f.bytes.size() - f.pos);
    std::memcpy(buffer, f.bytes.data() + f.pos, n);
    f.pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    GrowingFile& f = FileOf(handle);
    if (size <= 0)
        return 0;
    // Writing 4 bytes at pos 10 into an 8-byte buffer makes end 14; resize zeroes the two skipped
    // bytes. A write inside the buffer overwrites and leaves its size alone.
    const std::uint64_t end = f.pos + static_cast<std::uint64_t>(size);
    if (end > f.bytes.size())
        f.bytes.resize(end);
    std::memcpy(f.bytes.data() + f.pos, buffer, static_cast<std::size_t>(size));
    f.pos = end;
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    GrowingFile& f = FileOf(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = f.pos;
    else if (whence == SEEK_END)
        base = f.bytes.size();
    // toff_t is unsigned, so a negative offset arrives wrapped and the addition wraps it back: 100
    // bytes with -4 from the end gives 96.
    f.pos = base + offset;
    return f.pos;
}

toff_t SizeProc(thandle_t handle) {
    return FileOf(handle).bytes.size();
}

[[noreturn]] void Fail(const GrowingFile& file, const char* what) {
    throw EImageError(std::string("CCITT G4 error: ") + (file.error.empty() ? what : file.error));
}

} // namespace

std::vector<std::uint8_t> EncodeFaxG4(const BitImage& image) {
    if (image.Width <= 0 || image.Height <= 0)
        throw EImageError("CCITT G4 error: empty image");
    // Declared before options and tif, so it is destroyed after them and the pointers they hold to
    // it stay valid.
    GrowingFile file;
    const TiffOptionsPtr options = TiffOptionsKeepingErrors(&file.error);
    const TiffPtr tif(TIFFClientOpenExt("page", "w", &file, ReadProc, WriteProc, SeekProc,
                                        TiffNoClose, SizeProc, TiffNoMap, TiffNoUnmap,
                                        options.get()));
    if (!tif)
        Fail(file, "cannot start the encoder");
    TIFF* t = tif.get();
    // Min-is-white: a set bit (ink) is coded as a black run.
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.Width)) ||
        !TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.Height)) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1) ||
        !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) ||
        !TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.Height)))
        Fail(file, "cannot set up the encoder");
    // The rows go to libtiff as they are, so the stride must be the width rounded up to whole
    // bytes, 2 for 10 pixels; extra padding would shift every following row.
    if (static_cast<std::size_t>(TIFFScanlineSize64(t)) != image.Stride)
        Fail(file, "unexpected row size");
    // libtiff may change the rows it is given while coding them.
    std::vector<std::uint8_t> rows = image.Bits;
    if (TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())) < 0)
        Fail(file, "cannot code the image");
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    // One strip holds all rows, so only element 0 counts. The arrays belong to libtiff, so the
    // bytes are copied out while tif is still open.
    if (!TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr ||
        counts == nullptr || offsets[0] + counts[0] > file.bytes.size())
        Fail(file, "the coded strip is missing");
    const auto start = file.bytes.begin() + static_cast<std::ptrdiff_t>(offsets[0]);
    return std::vector<std::uint8_t>(start, start + static_cast<std::ptrdiff_t>(counts[0]));
}

std::vector<std::uint8_t> EncodeFlateBits(const BitImage& image) {
    std::vector<std::uint8_t> white(image.Bits.size());
    // Here a set bit must mean white, so ink is flipped to 0: 0xF0 becomes 0x0F, unused bits at a
    // row's end included.
    std::transform(image.Bits.begin(), image.Bits.end(), white.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    // compressBound gives the worst case; compress2 then replaces size with the length really
    // used, to which out is cut.
    uLongf size = compressBound(static_cast<uLong>(white.size()));
    std::vector<std::uint8_t> out(size);
    if (compress2(out.data(), &size, white.data(), static_cast<uLong>(white.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        throw EImageError("Flate error");
    out.resize(size);
    return out;
}

} // namespace qv
