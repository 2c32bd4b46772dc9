#pragma once

#include "imaging/bitmap.h"
#include "straighten/corners.h"

#include <optional>

namespace qv {

// The angle, in degrees, by which the text lines of a page run downwards to the right (as
// the picture is shown), found up to MaxSkewDegrees either way; none when the page shows no
// text lines to go by.
std::optional<double> TextSkew(const TBGRABitmap& page);

inline constexpr double MaxSkewDegrees = 10.0;

// Whether the picture is a page and nothing else, as a scan is: its edges are the page's
// margins, as bright as its paper, and not a desk or a landscape around it.
bool AllPaper(const TBGRABitmap& page);

// The corners, in a `width` x `height` picture, of the rectangle that is the picture turned
// by `-degrees` (its text level) with nothing cut off: the rectangle around the turned
// picture, whose corners lie outside the picture.
SheetCorners LevelCorners(int width, int height, double degrees);

} // namespace qv
