#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace qv {

// How a page's image goes into the PDF: as it is (an RGB JPEG), grey (a one-component
// JPEG), black and white (one bit per pixel), or whichever of the three suits the page.
enum class ColorMode { Auto, Color, Gray, Bw };

// One bit per pixel, rows from the top, each row packed from its most significant bit and
// padded to whole bytes; a set bit is ink (black), a clear bit paper (white).
struct BitImage {
    int Width = 0;
    int Height = 0;
    std::size_t Stride = 0; // bytes per row
    std::vector<std::uint8_t> Bits;

    bool Ink(int x, int y) const {
        return (Bits[static_cast<std::size_t>(y) * Stride + static_cast<std::size_t>(x / 8)] >>
                (7 - x % 8)) &
               1;
    }
};

// The grey of a pixel as the JPEG encoder computes its luminance from red, green and blue
// (0.299, 0.587, 0.114 in 16-bit fixed point), so that a grey page has the brightness its
// colour JPEG would have. Alpha is dropped, as in the colour JPEG.
inline std::uint8_t GrayOf(TBGRAPixel p) {
    return static_cast<std::uint8_t>(
        (19595u * p.red + 38470u * p.green + 7471u * p.blue + 32768u) >> 16);
}

// One row of GrayOf.
void GrayRow(const TBGRAPixel* row, std::uint8_t* out, int width);

// Black and white by a threshold that follows the page's light: each pixel is compared with
// the mean and spread of its neighbourhood (Sauvola's rule), computed from running box sums,
// so text stays readable where a photographed page is lit unevenly and flat paper stays
// white. The neighbourhood grows with the image, a little wider than a line of text.
BitImage Binarize(const TBGRABitmap& bitmap);

// What the automatic choice measures on a page (on a reduced copy of the page).
struct PageColorMeasures {
    // Hasler and Süsstrunk's colourfulness after a white balance on the brightest pixels, so
    // that paper lit by a warm lamp does not count as colour: about 0 for grey, above 15 for
    // photos with some colour.
    double Colorfulness = 0;
    // The luminance of each pixel against the paper around it (the bright level of its
    // neighbourhood): the shares of pixels that are paper (at least 80 % of it), ink (below
    // 50 %) and in between. Text on paper has a large paper mode, some ink and few tones in
    // between; a photo has many.
    double Paper = 0;
    double Ink = 0;
    double Between = 0;
    // The share of the ink in thin strokes (runs along a row of at most 1/64 of the reduced
    // page's width): nearly all of it on a page of text, little in the shadows of a photo.
    double ThinInk = 0;
};

PageColorMeasures MeasurePageColor(const TBGRABitmap& bitmap);

// The mode the measures call for: Color for a colourful page, Bw for text on paper, Gray
// otherwise.
ColorMode ChooseColorMode(const PageColorMeasures& measures);
// Color, Gray or Bw for `bitmap`; `mode` itself unless it is Auto.
ColorMode ResolveColorMode(const TBGRABitmap& bitmap, ColorMode mode);

// What a page will look like in the PDF in `mode` (without the JPEG's loss): the grey or
// black-and-white conversion the export makes, as an opaque bitmap of the same size; Color
// gives a copy. For the window's preview.
TBGRABitmap PreviewInColorMode(const TBGRABitmap& bitmap, ColorMode mode);

} // namespace qv
