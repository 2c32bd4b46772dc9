#include "layout/page_image.h"

#include <algorithm>
#include <cmath>

#include "imaging/jpeg_header.h"
#include "imaging/scale.h"

namespace qv {

namespace {

constexpr double MmPerInch = 25.4;

} // namespace

double PlacedPpi(const PageGeometry& geometry, int width, int height) {
    const RectF area = FitImage(geometry.PrintableAreaMm(), width, height);
    return area.width > 0 ? width * MmPerInch / area.width : 0;
}

PixelSize SizeForDpi(const PageGeometry& geometry, int width, int height, int dpi) {
    const double ppi = PlacedPpi(geometry, width, height);
    if (dpi <= 0 || ppi <= dpi)
        return {width, height};
    // Rounded down, so that neither side is finer than asked; the fit keeps the pixels square
    // whichever side then fills the area.
    const double scale = dpi / ppi;
    return {std::max(1, static_cast<int>(std::floor(width * scale))),
            std::max(1, static_cast<int>(std::floor(height * scale)))};
}

PixelSize EncodePageImage(const TBGRABitmap& bitmap, const PageGeometry& geometry, int dpi,
                          int quality, JpegEncoder& encoder, std::vector<std::uint8_t>& out) {
    const PixelSize size = SizeForDpi(geometry, bitmap.Width(), bitmap.Height(), dpi);
    if (size == PixelSize{bitmap.Width(), bitmap.Height()}) {
        encoder.Encode(bitmap, out, quality);
    } else {
        encoder.Encode(ScaleDown(bitmap, size.width, size.height), out, quality);
    }
    return size;
}

std::optional<KeptJpeg> KeepableJpeg(std::span<const std::uint8_t> file,
                                     const PageGeometry& geometry, int dpi) {
    const std::optional<JpegHeader> header = ReadJpegHeader(file);
    if (!header || !IsEmbeddableJpeg(*header))
        return std::nullopt;
    const PixelSize size{header->width, header->height};
    if (SizeForDpi(geometry, size.width, size.height, dpi) != size)
        return std::nullopt;
    KeptJpeg kept{size, {}};
    if (header->components == 1) {
        kept.color.Space = "DeviceGray";
    } else if (header->components == 4) {
        kept.color.Space = "DeviceCMYK";
        // Adobe's programs write CMYK (and YCCK) as 255 minus the ink.
        kept.color.Inverted = header->adobe;
    }
    return kept;
}

} // namespace qv
