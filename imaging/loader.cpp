#include "imaging/loader.h"

#include "imaging/decoders.h"
#include "imaging/image_file.h"
#include "imaging/memory_stream.h"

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

const FormatInfo& Info(ImageFormat format) {
    return Formats.at(static_cast<std::size_t>(format));
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::uint32_t LE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads n bytes at an absolute position; false when they are not all there.
bool ReadAt(std::istream& stream, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    stream.clear();
    stream.seekg(static_cast<std::streamoff>(pos));
    stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    const bool ok = stream.gcount() == static_cast<std::streamsize>(n);
    stream.clear();
    return ok;
}

std::uint32_t BE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

using Scores = std::array<int, ImageFormatCount>;

void Add(Scores& scores, ImageFormat format, int points) {
    scores[static_cast<std::size_t>(format)] += points;
}

bool Starts(const std::uint8_t* b, const char* text) {
    return std::memcmp(b, text, std::strlen(text)) == 0;
}

bool LazPaintHeader(std::istream& stream, std::uint64_t start, std::uint64_t remaining) {
    std::uint8_t h[40];
    if (!ReadAt(stream, start + 8, h, sizeof h))
        return false;
    auto value = [&](int i) { return LE32(h + 4 * i); };
    return value(0) == 0 && value(6) == 0 && value(1) <= remaining && value(5) <= remaining &&
           value(9) <= remaining;
}

bool TargaHeader(std::istream& stream, const std::uint8_t* b, std::uint64_t start,
                 std::uint64_t remaining) {
    if (remaining < 18 || b[1] > 1)
        return false;
    const std::array<std::uint8_t, 7> types{0, 1, 2, 3, 9, 10, 11};
    if (std::find(types.begin(), types.end(), b[2]) == types.end())
        return false;
    if ((b[5] + 256 * b[6] != 0 || b[7] != 0) && b[7] != 16 && b[7] != 24 && b[7] != 32)
        return false;
    std::uint8_t de[2];
    if (!ReadAt(stream, start + 16, de, 2))
        return false;
    const int depth = de[0];
    return (depth == 8 || depth == 16 || depth == 24 || depth == 32) && (de[1] & 0x0F) < depth;
}

bool OneOf(const std::uint8_t* brand, std::initializer_list<const char*> brands) {
    return std::any_of(brands.begin(), brands.end(),
                       [&](const char* b) { return std::memcmp(brand, b, 4) == 0; });
}

// The still-image container of phones and cameras: an ISO-BMFF 'ftyp' box whose major or
// compatible brands name HEIF or AVIF. A major brand of its own kind decides; the generic
// image brands (mif1, msf1) need a compatible brand to tell AVIF from HEIF.
ImageFormat FileTypeBrand(std::istream& stream, const std::uint8_t* b, std::uint64_t start,
                          std::uint64_t remaining) {
    if (std::memcmp(b + 4, "ftyp", 4) != 0)
        return ImageFormat::Unknown;
    const std::uint32_t boxSize = BE32(b);
    if (boxSize < 16 || boxSize > remaining)
        return ImageFormat::Unknown;
    std::uint8_t box[64];
    const std::size_t n = std::min<std::size_t>(boxSize, sizeof box) & ~std::size_t{3};
    if (!ReadAt(stream, start, box, n))
        return ImageFormat::Unknown;
    const std::initializer_list<const char*> avif = {"avif", "avis"};
    const std::initializer_list<const char*> heif = {"heic", "heix", "heim", "heis",
                                                     "hevc", "hevx", "hevm", "hevs"};
    if (OneOf(box + 8, avif))
        return ImageFormat::Avif;
    if (OneOf(box + 8, heif))
        return ImageFormat::Heif;
    bool generic = OneOf(box + 8, {"mif1", "msf1"});
    for (std::size_t i = 16; i + 4 <= n; i += 4) {
        if (OneOf(box + i, avif))
            return ImageFormat::Avif;
        generic = generic || OneOf(box + i, heif) || OneOf(box + i, {"mif1", "msf1"});
    }
    return generic ? ImageFormat::Heif : ImageFormat::Unknown;
}

// The content tests, all of them, in table order.
void ScoreContent(std::istream& stream, const std::uint8_t* b, std::uint64_t start,
                  std::uint64_t remaining, Scores& s) {
    if (b[0] == 0xFF && b[1] == 0xD8)
        Add(s, ImageFormat::Jpeg, b[2] == 0xFF && b[3] >= 0xC0 ? 2 : 1);
    if (std::memcmp(b, "\x89PNG\r\n\x1A\n", 8) == 0)
        Add(s, ImageFormat::Png, 2);
    if (Starts(b, "GIF87a") || Starts(b, "GIF89a"))
        Add(s, ImageFormat::Gif, 2);
    if (Starts(b, "BM"))
        Add(s, ImageFormat::Bmp, LE32(b + 2) == remaining ? 2 : 1);
    else if (Starts(b, "RL"))
        Add(s, ImageFormat::RLBitmap, b[2] < 2 && b[3] == 0 ? 2 : 1);
    const bool iconLike = b[0] == 0 && b[1] == 0 && b[3] == 0 && b[4] + 256 * b[5] > 0;
    if (iconLike && b[2] == 1)
        Add(s, ImageFormat::Ico, 1);
    if (iconLike && b[2] == 2)
        Add(s, ImageFormat::Cur, 1);
    if (b[0] == 0x0A && (b[1] == 0 || (b[1] >= 2 && b[1] <= 5)) && b[2] <= 1 &&
        (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8))
        Add(s, ImageFormat::Pcx, 2);
    if (Starts(b, "PDN3") && b[4] + 256u * b[5] + 65536u * b[6] + 8u <= remaining)
        Add(s, ImageFormat::PaintDotNet, b[7] == '<' ? 2 : 1);
    if (Starts(b, "oXo "))
        Add(s, ImageFormat::PhoXo, std::memcmp(b + 4, "\x01\0\0\0", 4) == 0 ? 2 : 1);
    if (std::memcmp(b, "LazPaint", 8) == 0 && LazPaintHeader(stream, start, remaining))
        Add(s, ImageFormat::LazPaint, 2);
    if (std::memcmp(b, "PK\x03\x04", 4) == 0)
        Add(s, ImageFormat::OpenRaster, 1);
    if (Starts(b, "8BPS") && b[4] == 0 && b[5] == 1)
        Add(s, ImageFormat::Psd, 2);
    if (TargaHeader(stream, b, start, remaining))
        Add(s, ImageFormat::Targa, 2);
    const bool intel = Starts(b, "II") && b[2] == 0x2A && b[3] == 0;
    if (intel || (Starts(b, "MM") && b[2] == 0 && b[3] == 0x2A)) {
        // A first directory inside the file is the second point, so that a TIFF outweighs
        // a wrong extension as the other signatures do.
        const std::uint32_t ifd = intel ? LE32(b + 4) : BE32(b + 4);
        Add(s, ImageFormat::Tiff, ifd >= 8 && std::uint64_t{ifd} + 2 <= remaining ? 2 : 1);
    } else if (std::memcmp(b, "II\x2B\0\x08\0\0\0", 8) == 0 ||
               std::memcmp(b, "MM\0\x2B\0\x08\0\0", 8) == 0) {
        Add(s, ImageFormat::Tiff, 2); // BigTIFF
    }
    if (std::memcmp(b, "/* XPM *", 8) == 0 || Starts(b, "! XPM2"))
        Add(s, ImageFormat::Xpm, 1);
    if (Starts(b, "<?xml ") || Starts(b, "<svg "))
        Add(s, ImageFormat::Svg, 1);
    if (b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && b[2] == 0x0A)
        Add(s, ImageFormat::Pnm, 1);
    std::uint8_t webp[4];
    if (Starts(b, "RIFF") && ReadAt(stream, start + 8, webp, 4) &&
        std::memcmp(webp, "WEBP", 4) == 0)
        Add(s, ImageFormat::WebP, 2);
    const ImageFormat brand = FileTypeBrand(stream, b, start, remaining);
    if (brand != ImageFormat::Unknown)
        Add(s, brand, 2);
    std::uint8_t jxlBox[4];
    if ((b[0] == 0xFF && b[1] == 0x0A) ||
        (std::memcmp(b, "\0\0\0\x0CJXL ", 8) == 0 && ReadAt(stream, start + 8, jxlBox, 4) &&
         std::memcmp(jxlBox, "\x0D\x0A\x87\x0A", 4) == 0))
        Add(s, ImageFormat::Jxl, 2);
}

// The extension of the name part of the path: from its last "." to the end.
std::string ExtensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    return path.substr(dot);
}

constexpr std::size_t ScanBlock = 16;

// Pixels already (0, 0, 0, 0) are neither counted nor written: a transparent canvas whose
// pages were never touched keeps taking no memory.
bool NeedsZeroing(TBGRAPixel p) {
    return p.alpha == 0 && p != BGRATransparent;
}

bool BlockHasTransparent(const TBGRAPixel* p) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    __m128i found = zero;
    for (std::size_t k = 0; k < ScanBlock; k += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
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

ImageFormat FormatFromExtension(const std::string& extension) {
    const std::string ext = Lower(extension);
    for (const FormatInfo& info : Formats)
        for (const char* candidate : info.extensions)
            if (ext == candidate)
                return info.format;
    return ImageFormat::Unknown;
}

ImageFormat DetectImageFormat(std::istream& stream, const std::string& extension) {
    Scores scores{};
    std::string ext = Lower(extension);
    if (!ext.empty() && ext[0] != '.')
        ext = std::string(".") + ext;
    const ImageFormat byExtension = FormatFromExtension(ext);
    if (byExtension != ImageFormat::Unknown)
        Add(scores, byExtension, 1);

    stream.clear();
    const std::streamoff startPos = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff endPos = stream.tellg();
    stream.clear();
    stream.seekg(startPos);
    const std::uint64_t start = startPos < 0 ? 0 : static_cast<std::uint64_t>(startPos);
    const std::uint64_t remaining =
        startPos < 0 || endPos < startPos ? 0 : static_cast<std::uint64_t>(endPos - startPos);

    if (remaining >= 8) {
        std::uint8_t b[8];
        if (ReadAt(stream, start, b, 8))
            ScoreContent(stream, b, start, remaining, scores);
        else
            scores.fill(0);
        stream.clear();
        stream.seekg(startPos);
    }

    const auto best = std::max_element(scores.begin(), scores.end()); // first of equals
    return *best == 0 ? ImageFormat::Unknown
                      : static_cast<ImageFormat>(std::distance(scores.begin(), best));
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
    const int right = std::clamp(area.left + std::max(area.width, 0), left, bitmap.Width());
    const int top = std::clamp(area.top, 0, bitmap.Height());
    const int bottom = std::clamp(area.top + std::max(area.height, 0), top, bitmap.Height());
    const bool wholeRows = left == 0 && right == bitmap.Width();
    // Whole rows are one contiguous run, scanned as such.
    const int runs = wholeRows ? (bottom > top ? 1 : 0) : bottom - top;
    const std::size_t runLength = wholeRows ? static_cast<std::size_t>(bottom - top) *
                                                  static_cast<std::size_t>(bitmap.Width())
                                            : static_cast<std::size_t>(right - left);
    for (int k = 0; k < runs; ++k) {
        TBGRAPixel* p = bitmap.ScanLine(top + k) + left;
        std::size_t i = 0;
        for (; i + ScanBlock <= runLength; i += ScanBlock)
            if (BlockHasTransparent(p + i))
                ZeroRange(p + i, ScanBlock);
        ZeroRange(p + i, runLength - i);
    }
}

TBGRABitmap LoadBitmapFromFile(const std::string& path) {
    return LoadBitmapFromFile(path, 0);
}

namespace {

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
        if (least != nullptr && format == ImageFormat::Jpeg && frame == 0) {
            const DecodeScope scope;
            try {
                out.FullSize = DecodeJpegReduced(stream, *least, bitmap);
            } catch (const std::bad_alloc&) {
                ThrowNotEnoughMemory();
            }
            file.ThrowIfCutShort();
            return; // opaque: nothing to clear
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
    return std::move(loaded.Bitmap);
}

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
        const FormatInfo& info = Info(DetectImageFormat(stream, ExtensionOf(path)));
        return info.countFrames == nullptr ? 1 : info.countFrames(stream);
    } catch (const std::exception&) {
        return 1; // the load of the first frame reports why
    }
}

} // namespace qv
