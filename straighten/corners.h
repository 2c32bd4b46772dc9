#pragma once

#include <array>

namespace qv {

// A point of a bitmap in pixels: (0, 0) is the top left corner of the top left pixel.
struct SheetPoint {
    double X = 0;
    double Y = 0;

    friend bool operator==(const SheetPoint&, const SheetPoint&) = default;
};

// The corners of a sheet in a photo, in the order top left, top right, bottom right, bottom
// left as the sheet is read. They may lie outside the photo (a scan turned level is the
// rectangle around the turned picture).
using SheetCorners = std::array<SheetPoint, 4>;

} // namespace qv
