#pragma once

#include "imaging/bitmap.h"
#include "straighten/corners.h"

namespace qv {

struct FlatSize {
    int Width = 0;
    int Height = 0;
};

// The sheet's width divided by its height, from the corners of its picture in a photo of
// `photoWidth` x `photoHeight` pixels: the perspective of a pinhole camera whose centre is
// the photo's, with the focal length the corners themselves imply (Zhang and He's whiteboard
// scanning method). The bounding box would make a sheet tilted away from the camera too
// short. Corners of a parallelogram give the ratio of its sides.
double SheetAspect(const SheetCorners& corners, int photoWidth, int photoHeight);

// The flat page's size: the sheet's aspect, at the resolution of the sheet's sharpest side
// in the photo, so that no detail is lost. Throws EImageError("Image too big") for corners
// that would make a page of more than four times the photo's pixels, and EImageError("The
// corners do not outline a sheet") for corners that are not those of a convex outline.
FlatSize FlatSizeOf(const SheetCorners& corners, int photoWidth, int photoHeight);

// The sheet at `corners` of `photo` as a flat page of FlatSizeOf's size: every pixel is
// interpolated (bilinear) once from the photo's own pixels; what lies outside the photo is
// white. The rows are made in bands on worker threads; the only memory taken is the page's.
TBGRABitmap Flatten(const TBGRABitmap& photo, const SheetCorners& corners);

} // namespace qv
