#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/jpeg_encode.h"
#include "imaging/page_color.h"
#include "layout/geometry.h"
#include "pdf/images.h"

namespace qv {

// How the pages' images are written and what the document says about itself. The defaults
// write every image as a colour JPEG at its full pixel size at quality 75, as the program
// always has.
struct OutputSettings {
    // Pixels per inch where an image is placed (after the fit into the margins) above which
    // it is made smaller, never larger; 0: no limit.
    int dpi = 0;
    // Color: an RGB JPEG. Gray: a grey JPEG. Bw: one bit per pixel, Group 4 or deflated,
    // whichever is smaller. Auto: one of the three for each page, by what the page shows
    // (ChooseColorMode).
    ColorMode color = ColorMode::Color;
    int quality = DefaultJpegQuality; // 1 to 100, of colour and grey JPEGs
    // A JPEG file with nothing to change (no turn, no cleaning, no orientation to apply,
    // within `dpi`, a colour mode that leaves it as it is: JpegKeepsMode) is embedded as it
    // is.
    bool keepJpeg = false;
    // The whole file at most this many bytes, at the best quality that fits; 0: no limit.
    // The batch mode plans the pages' resolution and quality for it (size_plan.h).
    std::uint64_t targetSize = 0;
    // Document information; an empty title keeps the program's own.
    std::string title;
    std::string author;
    std::string subject;
    std::string keywords;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The pixels per inch of a width x height image fitted into the geometry's printable area.
double PlacedPpi(const PageGeometry& geometry, int width, int height);

// The size a width x height image is written at so that, fitted into the printable area, it
// has at most `dpi` pixels per inch; the size itself when it has no more, or `dpi` is 0.
PixelSize SizeForDpi(const PageGeometry& geometry, int width, int height, int dpi);

// The bitmap made smaller to `dpi` where it is finer (area averaging); null when it keeps
// its size.
std::optional<TBGRABitmap> ScaledForDpi(const TBGRABitmap& bitmap, const PageGeometry& geometry,
                                        int dpi);

// The colour mode a page is written in at `dpi`: `mode` itself unless it is Auto, else what
// the page shows once made smaller to `dpi` (as EncodePageImage decides).
ColorMode PageColorMode(const TBGRABitmap& bitmap, const PageGeometry& geometry, int dpi,
                        ColorMode mode);

// The pixels a page's image is encoded from, once made smaller to the dpi and turned black
// and white: `bits` for a black-and-white page, else `pixels` (which a grey page writes as
// their GrayOf). What the text recognition reads, so that its words fall where the reader
// shows them.
struct WrittenPixels {
    const TBGRABitmap& pixels;
    const BitImage* bits = nullptr;
};
using WrittenPixelsSink = std::function<void(const WrittenPixels&)>;

// What EncodePageImage wrote.
struct EncodedImage {
    TPDFImageFormat format;
    PixelSize size;
};

// A page's image as `settings` ask (their dpi, color and quality): the bitmap made smaller to
// `dpi` where it is finer (area averaging), then turned grey or black and white as the
// colour mode says, then a JPEG at `quality` (black and white has no quality). Appends the
// bytes to `out`. Safe on any thread (each thread keeps its own JPEG encoder). Throws
// EImageError. `written` (may be empty) is shown the pixels encoded while they are at hand.
EncodedImage EncodePageImage(const TBGRABitmap& bitmap, const PageGeometry& geometry,
                             const OutputSettings& settings, std::vector<std::uint8_t>& out,
                             const WrittenPixelsSink& written = {});

// A JPEG file that can go into the PDF as it is: its size and colour space.
struct KeptJpeg {
    PixelSize size;
    TPDFImageColor color;
};

// The file's size and colour when a PDF reader shows it as it is (see IsEmbeddableJpeg) and
// it is within `dpi` (0: any) where placed; otherwise none. Reads the markers only.
std::optional<KeptJpeg> KeepableJpeg(std::span<const std::uint8_t> file,
                                     const PageGeometry& geometry, int dpi);

// Whether a JPEG of `color` written in `mode` (Color, Gray or Bw: Auto resolved first)
// would look as it is: in colour any file, in grey only a grey one, in black and white none.
bool JpegKeepsMode(const TPDFImageColor& color, ColorMode mode);

} // namespace qv
