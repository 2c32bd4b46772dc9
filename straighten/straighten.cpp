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
    const std::optional<double> skew = TextSkew(page);
    if (!skew || std::abs(*skew) < LevelEnoughDegrees)
        return std::nullopt;
    return LevelCorners(page.Width(), page.Height(), *skew);
}

} // namespace qv
