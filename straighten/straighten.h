#pragma once

#include "imaging/bitmap.h"
#include "straighten/corners.h"

#include <optional>

namespace qv {

// What straightening does to a page, as the corners of the part of it that becomes the flat
// page (see Flatten): the sheet of paper a photo shows, else, for a page that is all paper
// (a scan), the rectangle that turns its text lines level. None when the page is to be left
// as it is: no sheet, and no text lines or text that is level already.
std::optional<SheetCorners> FindStraightening(const TBGRABitmap& page);

} // namespace qv
