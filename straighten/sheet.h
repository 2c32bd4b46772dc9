#pragma once

#include "imaging/bitmap.h"
#include "straighten/corners.h"

#include <optional>

namespace qv {

// The corners of the sheet of paper a photo shows, at the photo's full resolution and to a
// fraction of a pixel; none when the photo shows no sheet that stands out from what lies
// around it (a landscape, a scan that is the page itself). The sheet is looked for on a
// reduced copy, as the largest well-supported four-sided outline that is neither tiny nor
// the photo's own frame; its sides are then placed on the edges of the full photo.
std::optional<SheetCorners> FindSheet(const TBGRABitmap& photo);

// Puts the corners in reading order (top left first, clockwise), as the sheet lies in the
// photo: the corner nearest the photo's top left comes first.
SheetCorners InReadingOrder(SheetCorners corners);

} // namespace qv
