/*
 * Decides the pixel size, the colour mode and the encoding of a page's image, and whether an
 * existing JPEG file can be stored unchanged instead. The resolution is judged where the image is
 * placed on the paper, so the page geometry takes part in each size decision. Scaling comes before
 * the colour choice, and the mode query follows the same order as the encoder so that both reach
 * the same answer.
 */
#include "export/page_image.h"

#include <algorithm>
#include <cmath>

#include "imaging/bilevel_encode.h"
#include "imaging/jpeg_header.h"
#include "imaging/scale.h"

namespace qv {

namespace {

constexpr double MmPerInch = 25.4;

} // namespace

// Pixels across divided by inches across: 2000 pixels placed 200 mm wide give 254. A placed width
// of 0 gives 0, which SizeForDpi takes as nothing to shrink.
double PlacedPpi(const PageGeometry& geometry, int width, int height) {
    const RectF area = FitImage(geometry.PrintableAreaMm(), width, height);
    return area.width > 0 ? width * MmPerInch / area.width : 0;
}

// For example, 2000 x 1501 pixels placed at 254 per inch with a limit of 150 are scaled by about
// 0.59 and become 1181 x 886.
PixelSize SizeForDpi(const PageGeometry& geometry, int width, int height, int dpi) {
    const double ppi = PlacedPpi(geometry, width, height);
    if (dpi <= 0 || ppi <= dpi)
        return {width, height};
    // Rounded down, so that neither side is finer than asked; the fit keeps the pixels square
    // whichever side then fills the area.
    const double scale = dpi / ppi;
    // A very thin image could round down to 0 pixels on one side; 1 is the least.
    return {std::max(1, static_cast<int>(std::floor(width * scale))),
            std::max(1, static_cast<int>(std::floor(height * scale)))};
}

std::optional<TBGRABitmap> ScaledForDpi(const TBGRABitmap& bitmap, const PageGeometry& geometry,
                                        int dpi) {
    const PixelSize size = SizeForDpi(geometry, bitmap.Width(), bitmap.Height(), dpi);
    // Returning nothing spares a copy; callers then go on with the bitmap they passed in.
    if (size == PixelSize{bitmap.Width(), bitmap.Height()})
        return std::nullopt;
    return ScaleDown(bitmap, size.width, size.height);
}

ColorMode PageColorMode(const TBGRABitmap& bitmap, const PageGeometry& geometry, int dpi,
                        ColorMode mode) {
    // A mode that is already settled needs no look at the pixels, so the scaling is skipped.
    if (mode != ColorMode::Auto)
        return mode;
    const std::optional<TBGRABitmap> scaled = ScaledForDpi(bitmap, geometry, dpi);
    return ResolveColorMode(scaled ? *scaled : bitmap, mode);
}

EncodedImage EncodePageImage(const TBGRABitmap& bitmap, const PageGeometry& geometry,
                             const OutputSettings& settings, std::vector<std::uint8_t>& out,
                             const WrittenPixelsSink& written) {
    // One encoder per thread: its compressor and row buffer are reused page after page.
    thread_local JpegEncoder encoder;
    const std::optional<TBGRABitmap> scaled = ScaledForDpi(bitmap, geometry, settings.dpi);
    // Refers either to the local scaled copy or to the caller's bitmap, so it must not outlive
    // this call.
    const TBGRABitmap& pixels = scaled ? *scaled : bitmap;
    const PixelSize size{pixels.Width(), pixels.Height()};
    switch (ResolveColorMode(pixels, settings.color)) {
    case ColorMode::Auto:
    case ColorMode::Color:
        encoder.Encode(pixels, out, settings.quality);
        if (written)
            written({pixels});
        return {TPDFImageFormat::Jpeg(), size};
    case ColorMode::Gray:
        encoder.EncodeGray(pixels, out, settings.quality);
        if (written)
            written({pixels});
        return {TPDFImageFormat::JpegGray(), size};
    case ColorMode::Bw:
        break;
    }
    // Group 4 wins on text; on the noise of a dark photo its codes can cost more than the
    // plain bits, which Flate then packs better.
    const BitImage bits = Binarize(pixels);
    std::vector<std::uint8_t> fax = EncodeFaxG4(bits);
    std::vector<std::uint8_t> flate = EncodeFlateBits(bits);
    // Both encodings are made in full to compare their sizes; a tie goes to Group 4.
    const bool faxWins = fax.size() <= flate.size();
    const std::vector<std::uint8_t>& smaller = faxWins ? fax : flate;
    out.insert(out.end(), smaller.begin(), smaller.end());
    // The bits are local to this call, so the receiver must use or copy them before it returns.
    if (written)
        written({pixels, &bits});
    return {faxWins ? TPDFImageFormat::FaxG4Bits() : TPDFImageFormat::FlateBits(), size};
}

std::optional<KeptJpeg> KeepableJpeg(std::span<const std::uint8_t> file,
                                     const PageGeometry& geometry, int dpi) {
    const std::optional<JpegHeader> header = ReadJpegHeader(file);
    if (!header || !IsEmbeddableJpeg(*header))
        return std::nullopt;
    const PixelSize size{header->width, header->height};
    // Shrinking would mean encoding anew, so a file finer than the limit cannot be kept.
    if (SizeForDpi(geometry, size.width, size.height, dpi) != size)
        return std::nullopt;
    KeptJpeg kept{size, {}};
    // Any other component count keeps the default colour of TPDFImageColor.
    if (header->components == 1) {
        kept.color.Space = "DeviceGray";
    } else if (header->components == 4) {
        kept.color.Space = "DeviceCMYK";
        // Adobe's programs write CMYK (and YCCK) as 255 minus the ink.
        kept.color.Inverted = header->adobe;
    }
    return kept;
}

// The grey test compares with the very name KeepableJpeg assigns, so the two must change together.
// An unresolved Auto answers false.
bool JpegKeepsMode(const TPDFImageColor& color, ColorMode mode) {
    switch (mode) {
    case ColorMode::Color:
        return true;
    case ColorMode::Gray:
        return color.Space == "DeviceGray";
    case ColorMode::Auto:
    case ColorMode::Bw:
        break;
    }
    return false;
}

} // namespace qv
