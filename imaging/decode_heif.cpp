#include "imaging/decoders.h"
#include "imaging/shared_library.h"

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

void CopyRows(const heif_image* image, bool alpha, TBGRABitmap& bitmap) {
    int stride = 0;
    const std::uint8_t* plane =
        Heif().heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (plane == nullptr)
        throw EDamagedImage("HEIF: the decoded image has no pixels");
    const int width = bitmap.Width();
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* s = plane + static_cast<std::size_t>(y) * stride;
        TBGRAPixel* d = bitmap.ScanLine(y);
        if (alpha) {
            for (int x = 0; x < width; ++x, s += 4)
                d[x] = TBGRAPixel{s[2], s[1], s[0], s[3]};
        } else {
            for (int x = 0; x < width; ++x, s += 3)
                d[x] = TBGRAPixel{s[2], s[1], s[0], 255};
        }
    }
}

} // namespace

void DecodeHeif(std::istream& stream, TBGRABitmap& bitmap) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    if (!HasFileTypeBox(data.data(), data.size()))
        ThrowWrongFormat();

    const HeifApi& heif = Heif();
    Check(heif.initialised);
    const std::unique_ptr<heif_context, ContextFree> context(heif.heif_context_alloc());
    if (!context)
        throw EImageError("Out of memory");
    heif.heif_context_set_maximum_image_size_limit(context.get(), SideLimit());
    // The bytes outlive the context: it is freed before this function returns.
    Check(heif.heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(),
                                                          nullptr));
    heif_image_handle* rawHandle = nullptr;
    Check(heif.heif_context_get_primary_image_handle(context.get(), &rawHandle));
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);

    // The size after the stored crop and rotation: checked, and the bitmap allocated,
    // before the codec allocates its own planes.
    const int width = heif.heif_image_handle_get_width(handle.get());
    const int height = heif.heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        throw EDamagedImage("HEIF: the image has no size");
    const bool alpha = heif.heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // The codec's planes (up to 16 bits per sample, 4:4:4, alpha) and the converted
    // interleaved copy live beside the bitmap until the copy is done.
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   pixels * (8 + 4));

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif.heif_decoding_options_alloc());
    if (!options)
        throw EImageError("Out of memory");
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    Check(heif.heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 options.get()));
    const std::unique_ptr<heif_image, ImageRelease> image(rawImage);

    const int decodedWidth = heif.heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decodedHeight = heif.heif_image_get_height(image.get(), heif_channel_interleaved);
    if (heif.heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        throw EDamagedImage("HEIF: the image cannot be given 8 bits per channel");
    if (decodedWidth != width || decodedHeight != height)
        SetDecodedSize(bitmap, static_cast<std::uint64_t>(std::max(decodedWidth, 0)),
                       static_cast<std::uint64_t>(std::max(decodedHeight, 0)));
    CopyRows(image.get(), alpha, bitmap);
    if (alpha && heif.heif_image_is_premultiplied_alpha(image.get()))
        UnpremultiplyAlpha(bitmap);
}

} // namespace qv
