#include "straighten/straighten.h"

#include "straighten/deskew.h"
#include "straighten/sheet.h"

#include <cmath>

namespace qv {

namespace {

// Turns smaller than this are not worth a resampling of every pixel.
constexpr double LevelEnoughDegrees = 0.1;

} // namespace

std::optional<SheetCorners> FindStraightening(const TBGRABitmap& page) {
    if (std::optional<SheetCorners> sheet = FindSheet(page))
        return sheet;
    // Only a page that is all paper is turned by its text: a photo whose sheet was not found
    // would be turned by the sheet's text and keep its desk.
    if (!AllPaper(page))
        return std::nullopt;
    const std::optional<double> skew = TextSkew(page);
    if (!skew || std::abs(*skew) < LevelEnoughDegrees)
        return std::nullopt;
    return LevelCorners(page.Width(), page.Height(), *skew);
}

} // namespace qv
