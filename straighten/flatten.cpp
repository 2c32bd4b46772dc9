#include "straighten/flatten.h"

#include "imaging/threads.h"
#include "straighten/mat.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <opencv2/imgproc.hpp>

namespace qv {

namespace {

double Distance(const SheetPoint& a, const SheetPoint& b) {
    return std::hypot(a.X - b.X, a.Y - b.Y);
}

cv::Vec3d Homogeneous(const SheetPoint& p, double cx, double cy) {
    return {p.X - cx, p.Y - cy, 1.0};
}

// Rows of the page made by one worker at a time. Fixed, so that the pixels never depend on
// how many cores the machine has: the interpolation's coordinates are computed per band.
constexpr int BandRows = 64;

// The focal length of a phone's main camera, in diagonals of the photo.
constexpr double PhoneFocalToDiagonal = 0.6;
// Vanishing points within this many diagonals of the centre place the focal length well.
constexpr double NearVanishing = 3.0;

} // namespace

double SheetAspect(const SheetCorners& corners, int photoWidth, int photoHeight) {
    // Coordinates about the principal point, taken to be the photo's centre.
    const double cx = photoWidth / 2.0, cy = photoHeight / 2.0;
    const cv::Vec3d m1 = Homogeneous(corners[0], cx, cy); // top left
    const cv::Vec3d m2 = Homogeneous(corners[1], cx, cy); // top right
    const cv::Vec3d m3 = Homogeneous(corners[3], cx, cy); // bottom left
    const cv::Vec3d m4 = Homogeneous(corners[2], cx, cy); // bottom right
    const double k2 = m1.cross(m4).dot(m3) / m2.cross(m4).dot(m3);
    const double k3 = m1.cross(m4).dot(m2) / m3.cross(m4).dot(m2);
    const cv::Vec3d n2 = k2 * m2 - m1; // the sheet's top side, up to scale
    const cv::Vec3d n3 = k3 * m3 - m1; // its left side
    // The focal length the corners imply, when they imply one: it comes from the two
    // vanishing points of the sheet's sides, and is lost in noise when either lies far off (a
    // sheet seen square to one of its sides: any focal length fits its trapezoid). A phone's
    // main camera (about 26 mm of a 35 mm film's 43 mm diagonal) stands in then.
    const double diagonal = std::hypot(double(photoWidth), double(photoHeight));
    double f2 = std::pow(PhoneFocalToDiagonal * diagonal, 2);
    const auto near = [&](const cv::Vec3d& point) {
        return std::abs(point[2]) * NearVanishing * diagonal > std::hypot(point[0], point[1]);
    };
    const cv::Vec3d across = m1.cross(m2).cross(m3.cross(m4));
    const cv::Vec3d down = m1.cross(m3).cross(m2.cross(m4));
    if (near(across) && near(down)) {
        const double implied = -(n2[0] * n3[0] + n2[1] * n3[1]) / (n2[2] * n3[2]);
        if (std::isfinite(implied) && implied > std::pow(0.25 * diagonal, 2) &&
            implied < std::pow(3 * diagonal, 2))
            f2 = implied;
    }
    const double top = n2[0] * n2[0] + n2[1] * n2[1] + f2 * n2[2] * n2[2];
    const double left = n3[0] * n3[0] + n3[1] * n3[1] + f2 * n3[2] * n3[2];
    const double aspect = std::sqrt(top / left);
    if (std::isfinite(aspect) && aspect > 0)
        return aspect;
    // Degenerate corners (three on a line): the sides as they are.
    return std::max(Distance(corners[0], corners[1]), 1e-9) /
           std::max(Distance(corners[0], corners[3]), 1e-9);
}

FlatSize FlatSizeOf(const SheetCorners& corners, int photoWidth, int photoHeight) {
    // Corners dragged across each other make no sheet: its picture would be folded.
    int turns = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const SheetPoint &a = corners[i], &b = corners[(i + 1) % 4], &c = corners[(i + 2) % 4];
        const double cross = (b.X - a.X) * (c.Y - b.Y) - (b.Y - a.Y) * (c.X - b.X);
        turns += cross > 0 ? 1 : cross < 0 ? -1 : 0;
    }
    if (std::abs(turns) != 4)
        throw EImageError("The corners do not outline a sheet");
    const double aspect = SheetAspect(corners, photoWidth, photoHeight);
    const double across =
        std::max(Distance(corners[0], corners[1]), Distance(corners[3], corners[2]));
    const double down =
        std::max(Distance(corners[0], corners[3]), Distance(corners[1], corners[2]));
    double width = across, height = across / aspect;
    if (height < down) {
        height = down;
        width = down * aspect;
    }
    const double limit = 4.0 * photoWidth * photoHeight;
    if (!(width * height <= limit))
        throw EImageError("Image too big");
    return {std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height)))};
}

TBGRABitmap Flatten(const TBGRABitmap& photo, const SheetCorners& corners) {
    UseOnlyOurThreads();
    const FlatSize size = FlatSizeOf(corners, photo.Width(), photo.Height());
    // OpenCV places pixel centres at whole coordinates, the corners at pixel edges.
    const cv::Point2f from[4] = {{float(corners[0].X - 0.5), float(corners[0].Y - 0.5)},
                                 {float(corners[1].X - 0.5), float(corners[1].Y - 0.5)},
                                 {float(corners[2].X - 0.5), float(corners[2].Y - 0.5)},
                                 {float(corners[3].X - 0.5), float(corners[3].Y - 0.5)}};
    const float w = float(size.Width), h = float(size.Height);
    const cv::Point2f to[4] = {
        {-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
    // From the page's pixels to the photo's.
    const cv::Matx33d pageToPhoto = cv::getPerspectiveTransform(to, from);

    TBGRABitmap page;
    page.SetSize(size.Width, size.Height);
    const cv::Mat source = MatView(photo);
    cv::Mat target = MatView(page);
    const int bands = (size.Height + BandRows - 1) / BandRows;
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto work = [&] {
        for (int band = next++; band < bands; band = next++) {
            const int top = band * BandRows;
            const int rows = std::min(BandRows, size.Height - top);
            const cv::Matx33d shift(1, 0, 0, 0, 1, top, 0, 0, 1);
            cv::Mat rowsOut = target.rowRange(top, top + rows);
            try {
                cv::warpPerspective(source, rowsOut, cv::Mat(pageToPhoto * shift), rowsOut.size(),
                                    cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                                    cv::Scalar(255, 255, 255, 255));
            } catch (...) {
                const std::lock_guard lock(failureMutex);
                failure = std::current_exception();
            }
        }
    };
    RunShared(std::min(Executor::Process().Workers(), bands) - 1, work);
    if (failure)
        std::rethrow_exception(failure);
    return page;
}

} // namespace qv
