#pragma once

#include "imaging/bitmap.h"

#include <string>

namespace qv {

// The EXIF orientation values: how the stored rows and columns map onto the upright picture.
// The names say where row 0 and column 0 of the stored image belong.
enum class ExifOrientation : int {
    TopLeft = 1, // upright as stored
    TopRight,    // mirrored left to right
    BottomRight, // turned half round
    BottomLeft,  // mirrored top to bottom
    LeftTop,     // mirrored along the main diagonal
    RightTop,    // needs a quarter turn clockwise
    RightBottom, // mirrored along the other diagonal
    LeftBottom,  // needs a quarter turn counter-clockwise
};

// The orientation tag of the JPEG file at `path`. Files that are not JPEG, that carry no
// EXIF data, or whose tag is missing or out of range give TopLeft, as does a file that
// cannot be read: a picture whose orientation is unknown is left as stored.
ExifOrientation ReadJpegOrientation(const std::string& path);

// Mirrors left to right (each row reversed), in place.
void MirrorHorizontally(TBGRABitmap& bitmap) noexcept;
// Mirrors top to bottom (the order of the rows reversed), in place.
void MirrorVertically(TBGRABitmap& bitmap) noexcept;

// The upright picture of a bitmap stored with the given orientation.
TBGRABitmap TurnUpright(TBGRABitmap bitmap, ExifOrientation orientation);

} // namespace qv
