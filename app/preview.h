#pragma once

#include <QImage>
#include <QRect>

#include "imaging/bitmap.h"
#include "layout/geometry.h"

namespace qv {

// What the preview shows of the document besides the geometry.
struct PreviewPage {
    // Bitmap of the selected page; null when no page is selected.
    const TBGRABitmap* image = nullptr;
    int selectedRow = 0; // 0 when no page is selected
    int pageCount = 0;
    bool pageNumbers = false;
    // The size of the bitmap `image` stands for (0: its own): a picture decoded small is
    // placed where the page's full bitmap goes.
    int placedWidth = 0;
    int placedHeight = 0;
};

// Pixel rectangles of one preview, right and bottom exclusive.
struct PreviewLayout {
    QRect sheet;
    // (left, top) and (right, bottom) are the rounded margin corners: the frame's outline
    // runs through the pixels of columns left and right and rows top and bottom.
    int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    // Empty when nothing can be fitted (no image, or no room inside the margins).
    QRect image;
};

// Where the sheet, the margin frame and the image go in a width x height bitmap.
PreviewLayout ComputePreviewLayout(int width, int height, const PageGeometry& geometry,
                                   const TBGRABitmap* image);
// The same for an image of imageWidth x imageHeight pixels (none when either is 0).
PreviewLayout ComputePreviewLayout(int width, int height, const PageGeometry& geometry,
                                   int imageWidth, int imageHeight);

// Paints the page over `bitmap`, which the caller has filled with the background colour.
// `bitmap` must be Format_ARGB32_Premultiplied or Format_RGB32 and is drawn in device pixels;
// `canvasScale` (device pixels per logical pixel) widens lines and dashes.
void PaintPreview(QImage& bitmap, double canvasScale, const PageGeometry& geometry,
                  const PreviewPage& page);

// The background around the sheet.
inline constexpr QRgb PreviewBackground = 0xFF808080;

} // namespace qv
