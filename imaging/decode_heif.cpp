#include "imaging/decoders.h"
#include "imaging/shared_library.h"
#include "imaging/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <libheif/heif.h>
#include <memory>
#include <string>

namespace qv {

namespace {

// libheif's functions, from the library opened on the first HEIF or AVIF file. The library
// registers its decoders once, here, before any thread decodes; it stays initialised for the
// life of the process.
struct HeifApi {
    SharedLibrary library{QV_LIBHEIF_SONAME, "HEIF"};
#define QV_HEIF(name) decltype(&::name) name = QV_CODEC_FUNCTION(library, name)
    QV_HEIF(heif_init);
    QV_HEIF(heif_context_alloc);
    QV_HEIF(heif_context_free);
    QV_HEIF(heif_context_set_maximum_image_size_limit);
    QV_HEIF(heif_context_read_from_memory_without_copy);
    QV_HEIF(heif_context_get_primary_image_handle);
    QV_HEIF(heif_image_handle_release);
    QV_HEIF(heif_image_handle_get_width);
    QV_HEIF(heif_image_handle_get_height);
    QV_HEIF(heif_image_handle_has_alpha_channel);
    QV_HEIF(heif_decoding_options_alloc);
    QV_HEIF(heif_decoding_options_free);
    QV_HEIF(heif_decode_image);
    QV_HEIF(heif_image_release);
    QV_HEIF(heif_image_get_width);
    QV_HEIF(heif_image_get_height);
    QV_HEIF(heif_image_get_bits_per_pixel_range);
    QV_HEIF(heif_image_get_plane_readonly);
    QV_HEIF(heif_image_is_premultiplied_alpha);
#undef QV_HEIF
    heif_error initialised = heif_init(nullptr);
};

const HeifApi& Heif() {
    static const HeifApi api;
    return api;
}

struct ContextFree {
    void operator()(heif_context* context) const noexcept { Heif().heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const noexcept {
        Heif().heif_image_handle_release(handle);
    }
};
struct ImageRelease {
    void operator()(heif_image* image) const noexcept { Heif().heif_image_release(image); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const noexcept {
        Heif().heif_decoding_options_free(options);
    }
};

void Check(const heif_error& error) {
    if (error.code != heif_error_Ok)
        throw EDamagedImage(std::string("HEIF: ") + (error.message ? error.message : "error"));
}

// The container starts with an 'ftyp' box; which brands it names is the loader's concern.
bool HasFileTypeBox(const std::uint8_t* data, std::size_t size) {
    return size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0;
}

// libheif refuses sides above this before it reads any image data: 32768, far beyond what
// phones and cameras write, or the bitmap's pixel limit when that is lower (the fuzzer
// lowers it), or the side of a square that the memory budget could hold. The last matters
// for grid images, whose real size libheif learns only from the grid itself while the image
// handle may declare a tiny one: libheif then allocates the whole grid (planes of up to 16
// bits, the interleaved copy) before the bitmap's own check could refuse it.
int SideLimit() {
    constexpr std::uint64_t LongestSide = 32768;
    constexpr std::uint64_t BytesPerPixel = 16;
    std::uint64_t side = std::min<std::uint64_t>(DecodePixelLimit(), LongestSide);
    if (const std::uint64_t available = MemoryBudget(); available != 0)
        side = std::min<std::uint64_t>(side, static_cast<std::uint64_t>(std::sqrt(
                                                 static_cast<double>(available) / BytesPerPixel)));
    return static_cast<int>(std::max<std::uint64_t>(side, 1));
}

// The primary image of a file, opened and its size known, before any pixel is decoded.
struct PrimaryImage {
    StreamBytes data; // the bytes, held while the codec reads
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleRelease> handle;
    int width = 0; // after the stored crop and rotation
    int height = 0;
    bool alpha = false;
};

// The codec's planes (up to 16 bits per sample, 4:4:4, alpha) and the converted interleaved
// copy, which live beside whatever the pixels are converted into.
std::uint64_t PlaneBytes(int width, int height) {
    return static_cast<std::uint64_t>(std::max(width, 0)) *
           static_cast<std::uint64_t>(std::max(height, 0)) * (8 + 4);
}

PrimaryImage OpenPrimaryImage(std::istream& stream) {
    PrimaryImage primary{ReadRemaining(stream), nullptr, nullptr};
    const StreamBytes& data = primary.data;
    if (!HasFileTypeBox(data.data(), data.size()))
        ThrowWrongFormat();

    const HeifApi& heif = Heif();
    Check(heif.initialised);
    primary.context.reset(heif.heif_context_alloc());
    if (!primary.context)
        throw EImageError("Out of memory");
    heif_context* context = primary.context.get();
    heif.heif_context_set_maximum_image_size_limit(context, SideLimit());
    // The bytes outlive the context: both go together, the context first.
    Check(heif.heif_context_read_from_memory_without_copy(context, data.data(), data.size(),
                                                          nullptr));
    heif_image_handle* rawHandle = nullptr;
    Check(heif.heif_context_get_primary_image_handle(context, &rawHandle));
    primary.handle.reset(rawHandle);

    primary.width = heif.heif_image_handle_get_width(rawHandle);
    primary.height = heif.heif_image_handle_get_height(rawHandle);
    if (primary.width <= 0 || primary.height <= 0)
        throw EDamagedImage("HEIF: the image has no size");
    primary.alpha = heif.heif_image_handle_has_alpha_channel(rawHandle) != 0;
    return primary;
}

// libheif's interleaved 8-bit plane of the decoded image, read a row at a time.
class DecodedImage {
public:
    explicit DecodedImage(const PrimaryImage& primary) : alpha_(primary.alpha) {
        const HeifApi& heif = Heif();
        const std::unique_ptr<heif_decoding_options, OptionsFree> options(
            heif.heif_decoding_options_alloc());
        if (!options)
            throw EImageError("Out of memory");
        options->convert_hdr_to_8bit = 1;
        heif_image* rawImage = nullptr;
        Check(heif.heif_decode_image(
            primary.handle.get(), &rawImage, heif_colorspace_RGB,
            alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
        image_.reset(rawImage);
        width_ = heif.heif_image_get_width(rawImage, heif_channel_interleaved);
        height_ = heif.heif_image_get_height(rawImage, heif_channel_interleaved);
        if (heif.heif_image_get_bits_per_pixel_range(rawImage, heif_channel_interleaved) != 8)
            throw EDamagedImage("HEIF: the image cannot be given 8 bits per channel");
        premultiplied_ = alpha_ && heif.heif_image_is_premultiplied_alpha(rawImage) != 0;
    }

    // What libheif made of the image, which may differ from what its handle declared.
    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }

    // Called once the pixels have somewhere to go, which has been sized to Width() first.
    void OpenPlane() {
        plane_ =
            Heif().heif_image_get_plane_readonly(image_.get(), heif_channel_interleaved, &stride_);
        if (plane_ == nullptr)
            throw EDamagedImage("HEIF: the decoded image has no pixels");
    }

    // Row `y` as straight 8-bit BGRA, `Width()` pixels.
    void ReadRow(int y, TBGRAPixel* d) const {
        const std::uint8_t* s = plane_ + static_cast<std::size_t>(y) * stride_;
        if (alpha_) {
            for (int x = 0; x < width_; ++x, s += 4)
                d[x] = TBGRAPixel{s[2], s[1], s[0], s[3]};
        } else {
            for (int x = 0; x < width_; ++x, s += 3)
                d[x] = TBGRAPixel{s[2], s[1], s[0], 255};
        }
        if (premultiplied_)
            UnpremultiplyAlpha(d, static_cast<std::size_t>(width_));
    }

private:
    std::unique_ptr<heif_image, ImageRelease> image_;
    bool alpha_;
    bool premultiplied_ = false;
    int width_ = 0;
    int height_ = 0;
    const std::uint8_t* plane_ = nullptr;
    int stride_ = 0;
};

} // namespace

bool DecodeHeifReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full) {
    const PrimaryImage primary = OpenPrimaryImage(stream);
    // libheif still decodes the whole image into its own planes; only the bitmap of the full
    // decode is spared, a row standing in for it.
    CheckDecodePixels(static_cast<std::uint64_t>(primary.width),
                      static_cast<std::uint64_t>(primary.height));
    TBGRABitmap row;
    SetDecodedSize(row, static_cast<std::uint64_t>(primary.width), 1,
                   PlaneBytes(primary.width, primary.height));
    DecodedImage image(primary);
    const int width = image.Width();
    const int height = image.Height();
    if (width != primary.width || height != primary.height) {
        CheckDecodePixels(static_cast<std::uint64_t>(std::max(width, 0)),
                          static_cast<std::uint64_t>(std::max(height, 0)));
        SetDecodedSize(row, static_cast<std::uint64_t>(width), 1, PlaneBytes(width, height));
    }
    image.OpenPlane();
    ThumbnailSampler sampler(width, height, longSide);
    for (int y = 0; y < height; ++y) {
        if (!sampler.WantsRow(y))
            continue;
        image.ReadRow(y, row.ScanLine(0));
        ZeroTransparentPixels(row); // as the loader clears the full decode's bitmap
        sampler.AddRow(y, row.ScanLine(0));
    }
    bitmap = sampler.Take();
    full = {width, height};
    return true;
}

void DecodeHeif(std::istream& stream, TBGRABitmap& bitmap) {
    const PrimaryImage primary = OpenPrimaryImage(stream);
    // Checked, and the bitmap allocated, before the codec allocates its own planes.
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(primary.width),
                   static_cast<std::uint64_t>(primary.height),
                   PlaneBytes(primary.width, primary.height));
    DecodedImage image(primary);
    if (image.Width() != primary.width || image.Height() != primary.height)
        SetDecodedSize(bitmap, static_cast<std::uint64_t>(std::max(image.Width(), 0)),
                       static_cast<std::uint64_t>(std::max(image.Height(), 0)));
    image.OpenPlane();
    for (int y = 0; y < bitmap.Height(); ++y)
        image.ReadRow(y, bitmap.ScanLine(y));
}

} // namespace qv
