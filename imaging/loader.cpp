#include "imaging/loader.h"

#include "imaging/decoders.h"
#include "imaging/format_detection.h"
#include "imaging/image_file.h"
#include "imaging/memory_stream.h"
#include "imaging/thumbnail.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qv {

namespace {

// Each decoder returns the part of the bitmap where it may have left transparent pixels
// with a colour (PixelArea): the loader clears such pixels only there.
using Decoder = PixelArea (*)(std::istream&, TBGRABitmap&);
using FrameDecoder = PixelArea (*)(std::istream&, int, TBGRABitmap&);

// One row of the format table. A row has either a decoder or a missingReader text, which
// DecodeImage throws when decode is null. The two frame members default to null, so rows for
// single-image formats leave them out.
struct FormatInfo {
    ImageFormat format;
    std::initializer_list<const char*> extensions;
    Decoder decode;
    const char* missingReader; // error text when there is no decoder
    // Formats whose files may hold several images as pages.
    int (*countFrames)(std::istream&) = nullptr;
    FrameDecoder decodeFrame = nullptr;
};

// Decoders that write every pixel of their bitmap, any of which may be transparent.
template <void (*Decode)(std::istream&, TBGRABitmap&)>
PixelArea WritesEveryPixel(std::istream& stream, TBGRABitmap& bitmap) {
    Decode(stream, bitmap);
    return bitmap.Whole();
}

template <void (*Decode)(std::istream&, int, TBGRABitmap&)>
PixelArea WritesEveryPixelOfFrame(std::istream& stream, int frame, TBGRABitmap& bitmap) {
    Decode(stream, frame, bitmap);
    return bitmap.Whole();
}

// A JPEG has no alpha: its decoder makes every pixel opaque.
PixelArea DecodeOpaqueJpeg(std::istream& stream, TBGRABitmap& bitmap) {
    DecodeJpeg(stream, bitmap);
    return {};
}

constexpr const char* NotRegistered = "The image reader is not registered for this image format.";

// Indexed by ImageFormat; the order is the detection order.
const std::array<FormatInfo, ImageFormatCount> Formats{{
    {ImageFormat::Unknown, {}, nullptr, "The image format is unknown."},
    {ImageFormat::Jpeg, {".jpg", ".jpeg"}, DecodeOpaqueJpeg, nullptr},
    {ImageFormat::Png, {".png"}, WritesEveryPixel<DecodePng>, nullptr},
    {ImageFormat::Gif, {".gif"}, DecodeGif, nullptr},
    {ImageFormat::Bmp, {".bmp"}, DecodeBmp, nullptr},
    {ImageFormat::RLBitmap, {}, nullptr, NotRegistered},
    {ImageFormat::Ico, {".ico"}, WritesEveryPixel<DecodeIco>, nullptr},
    {ImageFormat::Cur, {".cur"}, WritesEveryPixel<DecodeIco>, nullptr},
    {ImageFormat::Pcx, {".pcx"}, WritesEveryPixel<DecodePcx>, nullptr},
    {ImageFormat::PaintDotNet,
     {".pdn"},
     nullptr,
     "Support for the Paint.NET image format has to be registered first."},
    {ImageFormat::LazPaint, {".lzp"}, nullptr, NotRegistered},
    {ImageFormat::OpenRaster,
     {".ora"},
     nullptr,
     "Support for the OpenRaster image format has to be registered first."},
    {ImageFormat::PhoXo, {".oxo"}, nullptr, NotRegistered},
    {ImageFormat::Psd, {".psd"}, WritesEveryPixel<DecodePsd>, nullptr},
    {ImageFormat::Targa, {".tga"}, WritesEveryPixel<DecodeTga>, nullptr},
    {ImageFormat::Tiff,
     {".tif", ".tiff"},
     WritesEveryPixel<DecodeTiff>,
     nullptr,
     CountTiffPages,
     WritesEveryPixelOfFrame<DecodeTiffPage>},
    {ImageFormat::Xwd, {".xwd"}, WritesEveryPixel<DecodeXwd>, nullptr},
    {ImageFormat::Xpm, {".xpm"}, WritesEveryPixel<DecodeXpm>, nullptr},
    {ImageFormat::Pnm, {".pbm", ".pgm", ".ppm"}, WritesEveryPixel<DecodePnm>, nullptr},
    {ImageFormat::Svg,
     {".svg"},
     nullptr,
     "Support for the SVG image format has to be registered first."},
    {ImageFormat::WebP, {".webp"}, DecodeWebP, nullptr},
    {ImageFormat::Heif, {".heic", ".heif", ".hif"}, WritesEveryPixel<DecodeHeif>, nullptr},
    {ImageFormat::Avif, {".avif"}, WritesEveryPixel<DecodeHeif>, nullptr},
    {ImageFormat::Jxl, {".jxl"}, WritesEveryPixel<DecodeJxl>, nullptr},
}};

// The enum value is the row number, so a new format needs its row at the same position. at()
// throws for a value beyond the table instead of reading past it.
const FormatInfo& Info(ImageFormat format) {
    return Formats.at(static_cast<std::size_t>(format));
}

// Must stay a multiple of 4, because the SSE2 loop takes four pixels at a time.
constexpr std::size_t ScanBlock = 16;

// Pixels already (0, 0, 0, 0) are neither counted nor written: a transparent canvas whose
// pages were never touched keeps taking no memory.
bool NeedsZeroing(TBGRAPixel p) {
    return p.alpha == 0 && p != BGRATransparent;
}

// Needs ScanBlock readable pixels at p, at any alignment.
bool BlockHasTransparent(const TBGRAPixel* p) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i found = zero;
    for (std::size_t k = 0; k < ScanBlock; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        // Shifting right by 24 leaves the alpha, the last byte of each pixel in memory. The next
        // step drops pixels that are zero throughout: 0x00102030 is found, 0x00000000 is not.
        const __m128i alphaZero = _mm_cmpeq_epi32(_mm_srli_epi32(v, 24), zero);
        found = _mm_or_si128(found, _mm_andnot_si128(_mm_cmpeq_epi32(v, zero), alphaZero));
    }
    return _mm_movemask_epi8(found) != 0;
#else
    bool found = false;
    for (std::size_t k = 0; k < ScanBlock; ++k)
        found |= NeedsZeroing(p[k]);
    return found;
#endif
}

void ZeroRange(TBGRAPixel* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (NeedsZeroing(p[k]))
            p[k] = BGRATransparent;
}

} // namespace

// Expects the leading dot, in either case of letters: ".JPG" gives Jpeg, but "jpg" gives Unknown.
// DetectImageFormat adds a missing dot before it asks.
ImageFormat FormatFromExtension(const std::string& extension) {
    const std::string ext = Lower(extension);
    for (const FormatInfo& info : Formats)
        for (const char* candidate : info.extensions)
            if (ext == candidate)
                return info.format;
    return ImageFormat::Unknown;
}

PixelArea DecodeImage(ImageFormat format, std::istream& stream, TBGRABitmap& bitmap) {
    const FormatInfo& info = Info(format);
    if (info.decode == nullptr)
        throw EImageError(info.missingReader);
    const DecodeScope scope;
    try {
        return info.decode(stream, bitmap);
    } catch (const std::bad_alloc&) {
        ThrowNotEnoughMemory(); // the reason, not the library's bare "std::bad_alloc"
    }
}

PixelArea DecodeImageFrame(ImageFormat format, std::istream& stream, int frame,
                           TBGRABitmap& bitmap) {
    const FormatInfo& info = Info(format);
    // Without a frame decoder the file counts as one image, numbered 0. Frame 0 takes the ordinary
    // path, which also reports a format that has no decoder; frame 1 of a PNG throws.
    if (info.decodeFrame == nullptr) {
        if (frame != 0)
            throw EImageError("The file has no image " + std::to_string(frame));
        return DecodeImage(format, stream, bitmap);
    }
    const DecodeScope scope;
    try {
        return info.decodeFrame(stream, frame, bitmap);
    } catch (const std::bad_alloc&) {
        ThrowNotEnoughMemory();
    }
}

void ZeroTransparentPixels(TBGRABitmap& bitmap) {
    ZeroTransparentPixels(bitmap, bitmap.Whole());
}

void ZeroTransparentPixels(TBGRABitmap& bitmap, const PixelArea& area) {
    // Most images have no transparent pixel at all: the pass is a read-only scan of blocks
    // that only writes where a block holds one, so it costs little beside the decoding.
    const int left = std::clamp(area.left, 0, bitmap.Width());
    // Using left as the lower bound keeps the range from turning negative. In a wide bitmap, an
    // area at -5 with width 20 becomes columns 0 to 15, the end excluded.
    const int right = std::clamp(area.left + std::max(area.width, 0), left, bitmap.Width());
    const int top = std::clamp(area.top, 0, bitmap.Height());
    const int bottom = std::clamp(area.top + std::max(area.height, 0), top, bitmap.Height());
    const bool wholeRows = left == 0 && right == bitmap.Width();
    // Whole rows are one contiguous run, scanned as such.
    const int runs = wholeRows ? (bottom > top ? 1 : 0) : bottom - top;
    // For a full-width area of 10 rows by 100 pixels this is a single run of 1000; a narrower area
    // has one run per row. The casts come first so that the product of a large bitmap does not
    // overflow int.
    const std::size_t runLength = wholeRows ? static_cast<std::size_t>(bottom - top) *
                                                  static_cast<std::size_t>(bitmap.Width())
                                            : static_cast<std::size_t>(right - left);
    for (int k = 0; k < runs; ++k) {
        TBGRAPixel* p = bitmap.ScanLine(top + k) + left;
        std::size_t i = 0;
        for (; i + ScanBlock <= runLength; i += ScanBlock)
            if (BlockHasTransparent(p + i))
                ZeroRange(p + i, ScanBlock);
        // The rest is shorter than a block, and the block test would read past the end of the run.
        // Of 1000 pixels, 62 blocks cover 992 and the last 8 are checked here one by one.
        ZeroRange(p + i, runLength - i);
    }
}

TBGRABitmap LoadBitmapFromFile(const std::string& path) {
    return LoadBitmapFromFile(path, 0);
}

namespace {

// The small decode of the formats that have one, inside a decode's memory scope; false
// when the format or this file of it has none, with the stream where it was.
bool ReadReduced(ImageFormat format, std::istream& stream, int frame, ImageSize least,
                 ReducedBitmap& out) {
    const int longSide = std::max(least.width, least.height);
    const DecodeScope scope;
    try {
        if (format == ImageFormat::Jpeg) {
            if (frame != 0)
                return false;
            out.FullSize = DecodeJpegReduced(stream, least, out.Bitmap);
            return true;
        }
        // The other formats decode every pixel at full size whatever the picture's size: the
        // saving is the full-size bitmap, which matters for the list's picture. A larger
        // picture (the preview's first) would cost a full decode and still not be the page's
        // pixels, so they are decoded in full, and those pixels serve at once.
        if (longSide > ThumbnailSide)
            return false;
        switch (format) {
        case ImageFormat::Tiff:
            out.FullSize = DecodeTiffReduced(stream, frame, longSide, out.Bitmap);
            return true;
        case ImageFormat::Png:
            return frame == 0 && DecodePngReduced(stream, longSide, out.Bitmap, out.FullSize);
        case ImageFormat::WebP:
            return frame == 0 && DecodeWebPReduced(stream, longSide, out.Bitmap, out.FullSize);
        case ImageFormat::Heif:
        case ImageFormat::Avif:
            return frame == 0 && DecodeHeifReduced(stream, longSide, out.Bitmap, out.FullSize);
        case ImageFormat::Jxl:
            return frame == 0 && DecodeJxlReduced(stream, longSide, out.Bitmap, out.FullSize);
        default:
            return false;
        }
    } catch (const std::bad_alloc&) {
        ThrowNotEnoughMemory(); // the reason, not the library's bare "std::bad_alloc"
    }
}

// Decodes image `frame` of the file at `path` (at most as large as `least` needs, when
// given) into `out`.
void Load(const std::string& path, int frame, const ImageSize* least, ReducedBitmap& out) {
    ImageFile file(path);
    const std::uint8_t* bytes = file.Bytes(); // first: a file that shrank has a new size
    MemoryStreamBuf buffer(bytes, static_cast<std::size_t>(file.Size()));
    std::istream stream(&buffer);
    const ImageFormat format = DetectImageFormat(stream, ExtensionOf(path));
    TBGRABitmap& bitmap = out.Bitmap;
    PixelArea mayBeTransparent;
    try {
        if (least != nullptr && ReadReduced(format, stream, frame, *least, out)) {
            file.ThrowIfCutShort();
            return; // opaque, or the transparent pixels zeroed by the decoder
        }
        mayBeTransparent = DecodeImageFrame(format, stream, frame, bitmap);
    } catch (const EDamagedImage& e) {
        file.ThrowIfCutShort();
        throw EDamagedImage("Damaged image file \"" + path + "\": " + e.what());
    } catch (const EImageError&) {
        file.ThrowIfCutShort();
        throw;
    }
    file.ThrowIfCutShort();
    ZeroTransparentPixels(bitmap, mayBeTransparent);
    out.FullSize = {bitmap.Width(), bitmap.Height()};
}

} // namespace

TBGRABitmap LoadBitmapFromFile(const std::string& path, int frame) {
    ReducedBitmap loaded;
    Load(path, frame, nullptr, loaded);
    // A member of a local variable is not moved implicitly on return, so the move has to be
    // written out.
    return std::move(loaded.Bitmap);
}

// FullSize and the bitmap's own size may differ only for the first image of a JPEG; otherwise they
// are equal.
ReducedBitmap LoadReducedBitmapFromFile(const std::string& path, int frame, ImageSize least) {
    ReducedBitmap loaded;
    Load(path, frame, &least, loaded);
    return loaded;
}

// Only TIFF files (classic or big, either byte order) hold several images here: any other
// file is one page, known from its first four bytes without reading the whole of it again
// (the add reads every photo once to decode it).
bool MayHoldSeveralImages(const ImageFile& file) {
    std::uint8_t b[4] = {};
    // Reads through the descriptor before Bytes() is called, so the file is not loaded for this. A
    // file of fewer than four bytes counts as one image.
    if (::pread(file.Descriptor(), b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
        return false;
    const bool intel = b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0;
    const bool motorola = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43);
    return intel || motorola;
}

int CountImageFrames(const std::string& path) {
    try {
        ImageFile file(path);
        if (!MayHoldSeveralImages(file))
            return 1;
        const std::uint8_t* bytes = file.Bytes();
        MemoryStreamBuf buffer(bytes, static_cast<std::size_t>(file.Size()));
        std::istream stream(&buffer);
        // Detection may still choose another format. A file with a TIFF signature but a bad
        // directory offset, named ".png", scores 1 for both; Png comes first and has no
        // countFrames, so the answer is 1.
        const FormatInfo& info = Info(DetectImageFormat(stream, ExtensionOf(path)));
        return info.countFrames == nullptr ? 1 : info.countFrames(stream);
    } catch (const std::exception&) {
        return 1; // the load of the first frame reports why
    }
}

} // namespace qv
