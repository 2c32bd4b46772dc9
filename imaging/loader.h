#pragma once

#include "imaging/bitmap.h"

#include <istream>
#include <string>

namespace qv {

// The formats the loader knows, in detection order: when two formats score the same, the
// one listed first wins, so the order is part of the behaviour.
enum class ImageFormat : int {
    Unknown = 0,
    Jpeg,
    Png,
    Gif,
    Bmp,
    RLBitmap,
    Ico,
    Cur,
    Pcx,
    PaintDotNet,
    LazPaint,
    OpenRaster,
    PhoXo,
    Psd,
    Targa,
    Tiff,
    Xwd,
    Xpm,
    Pnm,
    Svg,
    WebP,
    Heif,
    Avif,
    Jxl,
};

inline constexpr int ImageFormatCount = static_cast<int>(ImageFormat::Jxl) + 1;

struct ImageSize {
    int width = 0;
    int height = 0;

    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// A picture of an image and the size of its full decode.
struct ReducedBitmap {
    TBGRABitmap Bitmap;
    ImageSize FullSize;
};

// Decodes the image file at `path` at full size into a new bitmap in which every fully
// transparent pixel is (0, 0, 0, 0). Throws EImageError (or another std::exception) with
// the message of the failure; no bitmap exists afterwards.
TBGRABitmap LoadBitmapFromFile(const std::string& path);

// Multi-page files (TIFF): image `frame`, counted from 0 in file order, decoded as above.
// Frame 0 is what LoadBitmapFromFile(path) gives. A fault in the data of a multi-page format
// names the file in the error text.
TBGRABitmap LoadBitmapFromFile(const std::string& path, int frame);

// Image `frame` of the file, decoded no larger than needed to cover `least` where the format
// decodes smaller for less (a JPEG: by 1/2, 1/4 or 1/8, every byte of its data still read, or
// of a progressive one at 1/8 every scan the picture uses and every marker, so a damaged file
// fails or reports its damage as the full decode does). A PNG that is not interlaced and every
// page of a TIFF are read a band of rows at a time into MakeThumbnail(its full decode, the
// longer side of `least`), and so are a HEIF, HEIC or AVIF (libheif still holding its planes
// of the whole image) and a JPEG XL (only the rows the picture samples kept as libjxl decodes
// them). A still WebP is decoded straight to fit the longer side of `least`. Those five do so
// only for a picture no larger than the list's (ThumbnailSide): they decode every pixel
// anyway, so for a larger one they give the full decode, whose pixels are the page's own.
// Other formats are decoded in full, with the pixels LoadBitmapFromFile(path, frame) gives.
// The same errors as the full decode, but for memory, which is needed only for the smaller
// picture and a band of rows.
ReducedBitmap LoadReducedBitmapFromFile(const std::string& path, int frame, ImageSize least);

// How many images of the file load as pages: every page of a TIFF, 1 for the other formats
// and for a file that cannot be read (loading it then raises its error).
int CountImageFrames(const std::string& path);

// Decides the format from the extension (".jpg", any case, or empty) and the first bytes
// of `stream` from its current position. The position is restored whenever 8 bytes could
// be read.
ImageFormat DetectImageFormat(std::istream& stream, const std::string& extension);

// The format whose extension list holds `extension` (with its leading ".", any letter
// case); Unknown when none does.
ImageFormat FormatFromExtension(const std::string& extension);

// Decodes `stream` from its current position as `format` into `bitmap`. Throws the
// loader's error texts for formats without a decoder. Returns the part of the bitmap where
// the decoder may have left transparent pixels with a colour (see PixelArea).
PixelArea DecodeImage(ImageFormat format, std::istream& stream, TBGRABitmap& bitmap);
PixelArea DecodeImageFrame(ImageFormat format, std::istream& stream, int frame,
                           TBGRABitmap& bitmap);

// Sets every pixel whose alpha is 0 to (0, 0, 0, 0): in the whole bitmap, or only in `area`.
void ZeroTransparentPixels(TBGRABitmap& bitmap);
void ZeroTransparentPixels(TBGRABitmap& bitmap, const PixelArea& area);

} // namespace qv
