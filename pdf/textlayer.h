#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/imagetext.h"
#include "pdf/objects.h"
#include "pdf/pages.h"

namespace qv {

// The text as UTF-16BE code units in hexadecimal ("0048"), what the invisible font's codes
// are; characters beyond the Basic Multilingual Plane and invalid UTF-8 become U+FFFD, control
// characters are left out. Sets `units` to the number of code units.
std::string GlyphlessHex(std::string_view utf8, int& units);

// Invisible text (render mode 3) over an image painted at (Left, Bottom, Width, Height), all
// in points: each word in the glyph-less font, its size and horizontal scaling chosen so that
// its box on the page is its box in the image, through the same placement as the image.
class TPDFTextLayer : public TPDFDocumentObject {
public:
    TPDFTextLayer(TPDFDocument* document, std::int32_t fontIndex, TPDFImageText text,
                  TPDFCoord position, TPDFCoord size);
    void Write(ByteStream& stream) override;

private:
    std::int32_t fontIndex_;
    TPDFImageText text_;
    TPDFCoord position_;
    TPDFCoord size_;
};

} // namespace qv
