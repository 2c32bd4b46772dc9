/*
 * Fills a page's output image by the cheapest route that fits: the source JPEG's own bytes without
 * decoding, the same bytes once the pixels have settled the colour mode, the default encoder, or
 * EncodePageImage with the chosen settings. The routes share page.Jpeg, which KeepableSource loads
 * with the file; a route that gives the file up clears it before going on.
 */
#include "pages/pageoutput.h"

#include <fstream>

#include "imaging/jpeg_encode.h"
#include "imaging/orientation.h"

namespace qv {

namespace {

// Checks the two opening bytes first, so a file of another format costs one short read, not a full
// load. A failed read can leave `out` resized; the caller clears it.
bool ReadJpegFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    if (!in.read(magic, 2) || magic[0] != '\xFF' || magic[1] != '\xD8')
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return false;
    out.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

void UseKept(const KeptJpeg& kept, PipelinePage& page) {
    page.Format = TPDFImageFormat::Jpeg(kept.color);
    page.Width = kept.size.width;
    page.Height = kept.size.height;
}

bool IsDefault(const PagePlan& plan) {
    return plan.dpi == 0 && plan.quality == DefaultJpegQuality && plan.color == ColorMode::Color;
}

} // namespace

std::optional<KeptJpeg> KeepableSource(const PageSource& source, const Recipe& steps,
                                       const PageGeometry& geometry, int dpi,
                                       std::vector<std::uint8_t>& out) {
    out.clear();
    // The tests run cheapest first: a page with steps or a later frame never opens its file.
    if (!steps.empty() || source.Frame != 0 || !ReadJpegFile(source.ReadPath(), out)) {
        out.clear();
        return std::nullopt;
    }
    const std::optional<KeptJpeg> kept = KeepableJpeg(out, geometry, dpi);
    // TopLeft means the stored pixels are already upright, so keeping the file loses no turn.
    if (!kept ||
        (source.Upright && ReadJpegOrientation(source.ReadPath()) != ExifOrientation::TopLeft)) {
        out.clear();
        return std::nullopt;
    }
    return kept;
}

void ProduceOutputPage(
    const PageSource& source, const Recipe& steps, const PageGeometry& geometry,
    const PageOutputChoice& choice, const std::function<const TBGRABitmap*(bool& changed)>& make,
    const std::function<void(const TBGRABitmap&, std::vector<std::uint8_t>&)>& encodeAsAlways,
    PipelinePage& page, const WrittenPixelsSink& written) {
    const PagePlan& chosen = choice.chosen;
    std::optional<KeptJpeg> kept;
    if (choice.keepJpeg)
        kept = KeepableSource(source, steps, geometry, chosen.dpi, page.Jpeg);
    // Auto needs the pixels to tell whether it would leave the file as it is.
    if (kept && chosen.color != ColorMode::Auto && !choice.needsPixels) {
        if (JpegKeepsMode(kept->color, chosen.color)) {
            UseKept(*kept, page);
            return;
        }
        kept.reset();
        page.Jpeg.clear();
    }
    bool changed = false;
    const TBGRABitmap* bitmap = make(changed);
    // Changed pixels no longer match the file's bytes; without pixels, page.Jpeg must not pass for
    // a finished page.
    if (!bitmap || changed) {
        kept.reset();
        page.Jpeg.clear();
    }
    if (!bitmap)
        return;
    ColorMode mode = chosen.color;
    if (kept) {
        // Settles Auto from the pixels; if the file is then not kept, the encoder below gets this
        // mode.
        mode = PageColorMode(*bitmap, geometry, chosen.dpi, mode);
        if (JpegKeepsMode(kept->color, mode)) {
            UseKept(*kept, page);
            if (written)
                written({*bitmap});
            return;
        }
        page.Jpeg.clear();
    }
    // Tests the mode as chosen, not as settled: an Auto page found to be colour still goes to
    // EncodePageImage.
    if (IsDefault(chosen) && encodeAsAlways) {
        page.Width = bitmap->Width();
        page.Height = bitmap->Height();
        encodeAsAlways(*bitmap, page.Jpeg);
        if (written)
            written({*bitmap});
        return;
    }
    OutputSettings encoding;
    encoding.dpi = chosen.dpi;
    encoding.quality = chosen.quality;
    encoding.color = mode;
    WrittenPixelsSink sink;
    if (written) {
        // The encoder may write fewer pixels than `bitmap` has, so the size is set here, before
        // `written` runs, and not only after the call.
        sink = [&](const WrittenPixels& pixels) {
            page.Width = pixels.pixels.Width();
            page.Height = pixels.pixels.Height();
            written(pixels);
        };
    }
    const EncodedImage image = EncodePageImage(*bitmap, geometry, encoding, page.Jpeg, sink);
    page.Format = image.format;
    page.Width = image.size.width;
    page.Height = image.size.height;
}

} // namespace qv
