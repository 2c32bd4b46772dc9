#pragma once

// The decoders behind LoadBitmapFromFile. Each reads the stream from its current
// position, tests the format's signature first and then sets the bitmap's size and pixels,
// or throws.

#include "imaging/bitmap.h"
#include "imaging/loader.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <utility>
#include <vector>

namespace qv {

void DecodeJpeg(std::istream& stream, TBGRABitmap& bitmap);
// The picture scaled down by libjpeg's 1/8, 1/4 or 1/2 as far as it still covers `least`
// (full size when no scaling does); returns the size the full decode has.
ImageSize DecodeJpegReduced(std::istream& stream, ImageSize least, TBGRABitmap& bitmap);
void DecodePng(std::istream& stream, TBGRABitmap& bitmap);
// A PNG read row by row into MakeThumbnail(its full decode, longSide), with the full
// decode's errors but for memory, which is needed only for a row; `full` is its size. An
// interlaced file is not read: false, the stream where it was.
bool DecodePngReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full);
// Page `page` of a TIFF read a strip, a row of tiles or a row at a time into
// MakeThumbnail(its full decode, longSide), turned upright and its transparent pixels
// zeroed, with the full decode's errors but for memory, which is needed only for a band of
// rows (all the rows of a page whose inks are planes of their own and that is stored turned
// a quarter); returns the size the full decode has.
ImageSize DecodeTiffReduced(std::istream& stream, int page, int longSide, TBGRABitmap& bitmap);
// A still WebP decoded straight to fit `longSide` x `longSide` (libwebp scaling each row as
// it comes), its transparent pixels zeroed, with the full decode's errors but for memory;
// `full` is its size. An animation is not read: false, the stream where it was.
bool DecodeWebPReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full);
// A HEIF, HEIC or AVIF decoded by libheif into its own planes (as in full), whose rows
// go on into MakeThumbnail(its full decode, longSide) one at a time without a bitmap of
// the full size, with the full decode's errors but for memory; `full` is its size. Always
// read: true, or throws.
bool DecodeHeifReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full);
// A JPEG XL (of an animation, the first frame) whose pixels libjxl hands over as they are
// decoded, only the rows that MakeThumbnail(its full decode, longSide) samples kept, with
// the full decode's errors but for memory; `full` is its size. Always read: true, or throws.
bool DecodeJxlReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full);
// These three may leave most of a canvas unwritten (untouched memory that costs nothing).
// Each returns the part it wrote with pixels that may be transparent with a colour, so
// that the pass that clears such pixels never reads, and so never takes, the rest.
PixelArea DecodeGif(std::istream& stream, TBGRABitmap& bitmap);
PixelArea DecodeWebP(std::istream& stream, TBGRABitmap& bitmap);
PixelArea DecodeBmp(std::istream& stream, TBGRABitmap& bitmap);
void DecodeIco(std::istream& stream, TBGRABitmap& bitmap); // icons and cursors
void DecodePcx(std::istream& stream, TBGRABitmap& bitmap);
void DecodePsd(std::istream& stream, TBGRABitmap& bitmap);
void DecodeTga(std::istream& stream, TBGRABitmap& bitmap);
void DecodeXwd(std::istream& stream, TBGRABitmap& bitmap);
void DecodeXpm(std::istream& stream, TBGRABitmap& bitmap);
void DecodePnm(std::istream& stream, TBGRABitmap& bitmap);
void DecodeHeif(std::istream& stream, TBGRABitmap& bitmap); // HEIC, HEIF and AVIF
void DecodeJxl(std::istream& stream, TBGRABitmap& bitmap);
void DecodeTiff(std::istream& stream, TBGRABitmap& bitmap); // the first page

// Multi-page files: every page is an image of its own, numbered from 0 in file order.
int CountTiffPages(std::istream& stream);
void DecodeTiffPage(std::istream& stream, int page, TBGRABitmap& bitmap);

// Data that a codec library refuses. The loader puts the file's name in front of the text,
// since a multi-page file may give a page that fails beside pages that load.
class EDamagedImage : public EImageError {
public:
    using EImageError::EImageError;
};

// Colours multiplied by alpha become straight colours again: of a whole bitmap, or of `n`
// pixels from `p` (a row at a time gives the same pixels).
void UnpremultiplyAlpha(TBGRABitmap& bitmap);
void UnpremultiplyAlpha(TBGRAPixel* p, std::size_t n);
// Pixels whose bytes are red, green, blue, alpha (libtiff's RGBA reader on this byte order,
// libjxl) put in the bitmap's order.
void SwapRedBlue(TBGRAPixel* p, std::size_t n);

// In-memory forms, for payloads embedded in another format (PNG and bitmaps inside icons).
void DecodePngBytes(const std::uint8_t* data, std::size_t size, TBGRABitmap& bitmap);
// A bitmap without its 14-byte file header, as stored in icons: `iconMask` reads the
// doubled height and the AND mask that follows the colour data.
void DecodeDibBytes(const std::uint8_t* data, std::size_t size, TBGRABitmap& bitmap, bool iconMask);

// The bytes from a stream's position to its end: a view of them when the stream reads from
// memory (a file opened by the loader is mapped or read once), else a copy. Not copyable,
// since a copy would point into the other's bytes.
class StreamBytes {
public:
    StreamBytes(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    explicit StreamBytes(std::vector<std::uint8_t> bytes) noexcept
        : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
    StreamBytes(StreamBytes&&) noexcept = default;
    StreamBytes(const StreamBytes&) = delete;
    StreamBytes& operator=(const StreamBytes&) = delete;

    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
    const std::uint8_t* begin() const noexcept { return data_; }
    const std::uint8_t* end() const noexcept { return data_ + size_; }

private:
    std::vector<std::uint8_t> owned_;
    const std::uint8_t* data_;
    std::size_t size_;
};

// Everything from the stream's position to its end; the stream is left at its end.
StreamBytes ReadRemaining(std::istream& stream);

// Sets the size after checking it against the decode pixel limit and the memory budget;
// every decoder sizes its bitmap through here so that one limit holds for all formats.
// `workBytes` is the memory the decode needs besides the bitmap (a library's row and
// coefficient buffers), counted in the same check, before either is allocated.
void SetDecodedSize(TBGRABitmap& bitmap, std::uint64_t width, std::uint64_t height,
                    std::uint64_t workBytes = 0);
// As SetDecodedSize, every pixel transparent; memory is taken only where pixels are
// written, for canvases that the file's data need not cover.
void SetDecodedSizeTransparent(TBGRABitmap& bitmap, std::uint64_t width, std::uint64_t height);

// Throws "Image too big" when width x height is beyond the pixel limit, and the error of
// NotEnoughMemory when the bitmap and `workBytes` together are more than the memory budget;
// else reserves them for the decode (see ReserveMemoryForDecode). For decoders whose
// library allocates before the bitmap is sized.
void CheckDecodeSize(std::uint64_t width, std::uint64_t height, std::uint64_t workBytes);
// The same for the pixel limit alone: a picture decoded smaller than its full size is
// refused where its full decode would be.
void CheckDecodePixels(std::uint64_t width, std::uint64_t height);

// The most pixels a decoder may allocate (2147483647 by default). Lowered by the fuzzer
// so that tiny inputs declaring legal but huge images do not exhaust its memory budget.
void SetDecodePixelLimit(std::uint64_t pixels);
std::uint64_t DecodePixelLimit();

[[noreturn]] void ThrowWrongFormat(); // "Wrong image format"
[[noreturn]] void ThrowTruncated();   // the data ends before the image does
[[noreturn]] void ThrowCorrupt(const char* what);
[[noreturn]] void ThrowNotEnoughMemory(); // a library or an allocation ran out

} // namespace qv
