#include "straighten/sheet.h"

#include "straighten/mat.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace qv {

namespace {

// The reduced copy: large enough to place a sheet within a pixel or two of it, small enough
// that finding it costs little beside the warp.
constexpr int ReducedSide = 640;

using Quad = std::vector<cv::Point2f>;

struct Candidate {
    Quad Corners; // in the reduced copy
    double Score = 0;
};

// Four corners approximating a closed outline, or none when it is not four-sided.
std::optional<Quad> FourSided(const std::vector<cv::Point>& contour) {
    std::vector<cv::Point> hull;
    cv::convexHull(contour, hull);
    const double length = cv::arcLength(hull, true);
    for (double tolerance = 0.01; tolerance <= 0.08; tolerance += 0.01) {
        std::vector<cv::Point> approx;
        cv::approxPolyDP(hull, approx, tolerance * length, true);
        if (approx.size() == 4 && cv::isContourConvex(approx))
            return Quad(approx.begin(), approx.end());
        if (approx.size() < 4)
            break;
    }
    return std::nullopt;
}

// How much of the quad's outline lies on a brightness edge of the image: the fraction of
// points along its sides where the brightness changes strongly across the side.
double EdgeSupport(const cv::Mat& grey, const Quad& quad) {
    int supported = 0, total = 0;
    for (int side = 0; side < 4; ++side) {
        const cv::Point2f a = quad[side], b = quad[(side + 1) % 4];
        const cv::Point2f along = b - a;
        const double length = std::hypot(along.x, along.y);
        if (length < 1)
            return 0;
        const cv::Point2f normal(float(-along.y / length), float(along.x / length));
        const int samples = std::max(8, int(length / 4));
        for (int i = 1; i < samples; ++i) {
            const cv::Point2f p = a + along * (float(i) / samples);
            int strongest = 0;
            for (int d = -2; d <= 2; ++d) {
                const cv::Point2f q = p + normal * float(d);
                const cv::Point in(cvRound(q.x + 2 * normal.x), cvRound(q.y + 2 * normal.y));
                const cv::Point out(cvRound(q.x - 2 * normal.x), cvRound(q.y - 2 * normal.y));
                const cv::Rect frame(0, 0, grey.cols, grey.rows);
                if (frame.contains(in) && frame.contains(out))
                    strongest = std::max(strongest, std::abs(int(grey.at<std::uint8_t>(in)) -
                                                             int(grey.at<std::uint8_t>(out))));
            }
            ++total;
            supported += strongest >= 24 ? 1 : 0;
        }
    }
    return total ? double(supported) / total : 0;
}

// A plausible sheet: not tiny, not the frame of the photo, with corners that are corners.
bool Plausible(const Quad& quad, cv::Size size) {
    const double area = std::abs(cv::contourArea(quad));
    const double whole = double(size.width) * size.height;
    if (area < 0.1 * whole || area > 0.97 * whole)
        return false;
    // A region cut off by the photo's edges (sky above a horizon, a table top) has corners
    // on the frame; a sheet lies within the photo, give or take a corner cut off.
    const float margin = 0.01f * float(std::max(size.width, size.height));
    int onFrame = 0;
    for (const cv::Point2f& p : quad)
        onFrame += p.x < margin || p.y < margin || p.x > size.width - 1 - margin ||
                           p.y > size.height - 1 - margin
                       ? 1
                       : 0;
    if (onFrame > 1)
        return false;
    for (int i = 0; i < 4; ++i) {
        const cv::Point2f a = quad[(i + 3) % 4], o = quad[i], b = quad[(i + 1) % 4];
        const cv::Point2f u = a - o, v = b - o;
        const double cosine = u.dot(v) / (std::hypot(u.x, u.y) * std::hypot(v.x, v.y));
        if (std::abs(cosine) > std::cos(45.0 * CV_PI / 180))
            return false;
    }
    return true;
}

void AddCandidates(const std::vector<std::vector<cv::Point>>& contours, const cv::Mat& grey,
                   std::vector<Candidate>& candidates) {
    const double whole = double(grey.cols) * grey.rows;
    for (const auto& contour : contours) {
        if (std::abs(cv::contourArea(contour)) < 0.05 * whole &&
            cv::boundingRect(contour).area() < 0.1 * whole)
            continue;
        const std::optional<Quad> quad = FourSided(contour);
        if (!quad || !Plausible(*quad, grey.size()))
            continue;
        const double support = EdgeSupport(grey, *quad);
        if (support < 0.6)
            continue;
        const double area = std::abs(cv::contourArea(*quad)) / whole;
        candidates.push_back({*quad, support * std::sqrt(area)});
    }
}

// Outlines of the bright regions (paper is brighter than most desks) and of the edges (for
// a sheet on a bright surface, its shadowed outline).
std::vector<Candidate> Candidates(const cv::Mat& grey) {
    cv::Mat smooth;
    cv::GaussianBlur(grey, smooth, cv::Size(5, 5), 0);
    std::vector<Candidate> candidates;
    std::vector<std::vector<cv::Point>> contours;

    cv::Mat bright;
    cv::threshold(smooth, bright, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    cv::morphologyEx(bright, bright, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    cv::findContours(bright, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    AddCandidates(contours, grey, candidates);

    // Fixed thresholds of brightness change: a sheet's edge changes by tens of grey levels
    // over a pixel or two of the reduced copy whatever the photo's overall brightness, which
    // thresholds scaled by the median would miss on a light desk.
    cv::Mat edges;
    cv::Canny(smooth, edges, 20, 60);
    cv::dilate(edges, edges, cv::Mat(), cv::Point(-1, -1), 2);
    cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    AddCandidates(contours, grey, candidates);
    return candidates;
}

// Brightness of the full photo at (x, y), interpolated; pixels beyond the edges repeat the
// edge. The photo is at least 2 x 2 pixels.
double GreyAt(const TBGRABitmap& photo, double x, double y) {
    x = std::clamp(x - 0.5, 0.0, photo.Width() - 1.0);
    y = std::clamp(y - 0.5, 0.0, photo.Height() - 1.0);
    const int x0 = std::min(int(x), photo.Width() - 2), y0 = std::min(int(y), photo.Height() - 2);
    const double fx = x - x0, fy = y - y0;
    const auto grey = [&](int px, int py) {
        const TBGRAPixel& p = photo.At(px, py);
        return 0.114 * p.blue + 0.587 * p.green + 0.299 * p.red;
    };
    return (grey(x0, y0) * (1 - fx) + grey(x0 + 1, y0) * fx) * (1 - fy) +
           (grey(x0, y0 + 1) * (1 - fx) + grey(x0 + 1, y0 + 1) * fx) * fy;
}

// The side from `a` to `b` (full-resolution coordinates, within `reach` pixels of the true
// edge) placed on the photo's edge: the strongest brightness step across the side, found at
// points along it to a fraction of a pixel, with a line fitted through them. None when too
// few points find an edge.
std::optional<cv::Vec4f> EdgeLine(const TBGRABitmap& photo, SheetPoint a, SheetPoint b,
                                  double reach) {
    const double dx = b.X - a.X, dy = b.Y - a.Y, length = std::hypot(dx, dy);
    const double nx = -dy / length, ny = dx / length, tx = dx / length, ty = dy / length;
    const int steps = int(std::ceil(reach));
    std::vector<cv::Point2f> points;
    std::vector<double> profile(std::size_t(2 * steps + 1));
    constexpr int Samples = 48;
    for (int i = 0; i < Samples; ++i) {
        // The ends are left out: near a corner the other side's edge is in reach.
        const double t = 0.1 + 0.8 * i / (Samples - 1);
        const double px = a.X + dx * t, py = a.Y + dy * t;
        for (int d = -steps; d <= steps; ++d) {
            double sum = 0;
            // Averaged along the side, which smooths noise and JPEG blocks but not the edge.
            for (int s = -2; s <= 2; ++s)
                sum += GreyAt(photo, px + nx * d + tx * s, py + ny * d + ty * s);
            profile[std::size_t(d + steps)] = sum;
        }
        int best = 0;
        double strongest = 0;
        for (int k = 1; k + 1 < int(profile.size()); ++k) {
            const double step = std::abs(profile[std::size_t(k + 1)] - profile[std::size_t(k - 1)]);
            if (step > strongest) {
                strongest = step, best = k;
            }
        }
        if (best == 0 || strongest < 5 * 20)
            continue;
        // The peak of the step between its neighbours, to a fraction of a pixel.
        const auto stepAt = [&](int k) {
            return std::abs(profile[std::size_t(k + 1)] - profile[std::size_t(k - 1)]);
        };
        double offset = 0;
        if (best > 1 && best + 2 < int(profile.size())) {
            const double l = stepAt(best - 1), c = stepAt(best), r = stepAt(best + 1);
            const double denominator = l - 2 * c + r;
            if (denominator < 0)
                offset = std::clamp(0.5 * (l - r) / denominator, -0.5, 0.5);
        }
        const double d = best - steps + offset;
        points.emplace_back(float(px + nx * d), float(py + ny * d));
    }
    if (points.size() < Samples / 3)
        return std::nullopt;
    cv::Vec4f line;
    cv::fitLine(points, line, cv::DIST_HUBER, 0, 0.01, 0.01);
    return line;
}

std::optional<SheetPoint> Meet(const cv::Vec4f& first, const cv::Vec4f& second) {
    // Point + t * direction of each; solved for the point both pass through.
    const double d = double(first[0]) * second[1] - double(first[1]) * second[0];
    if (std::abs(d) < 1e-6)
        return std::nullopt;
    const double wx = double(second[2]) - first[2], wy = double(second[3]) - first[3];
    const double t = (wx * second[1] - wy * second[0]) / d;
    return SheetPoint{first[2] + t * first[0], first[3] + t * first[1]};
}

SheetCorners Refined(const TBGRABitmap& photo, const SheetCorners& coarse, double reach) {
    std::optional<cv::Vec4f> sides[4];
    for (int side = 0; side < 4; ++side)
        sides[side] =
            EdgeLine(photo, coarse[std::size_t(side)], coarse[std::size_t((side + 1) % 4)], reach);
    SheetCorners refined = coarse;
    for (int corner = 0; corner < 4; ++corner) {
        const auto& before = sides[(corner + 3) % 4];
        const auto& after = sides[corner];
        if (!before || !after)
            continue;
        const std::optional<SheetPoint> met = Meet(*before, *after);
        const SheetPoint& was = coarse[std::size_t(corner)];
        // A corner that moved further than the coarse one can be off is a fit gone wrong.
        if (met && std::hypot(met->X - was.X, met->Y - was.Y) <= 2 * reach)
            refined[std::size_t(corner)] = *met;
    }
    return refined;
}

} // namespace

SheetCorners InReadingOrder(SheetCorners corners) {
    double cx = 0, cy = 0;
    for (const SheetPoint& p : corners)
        cx += p.X / 4, cy += p.Y / 4;
    // Clockwise on the screen (y grows downwards) is increasing angle.
    std::sort(corners.begin(), corners.end(), [&](const SheetPoint& a, const SheetPoint& b) {
        return std::atan2(a.Y - cy, a.X - cx) < std::atan2(b.Y - cy, b.X - cx);
    });
    const auto first = std::min_element(
        corners.begin(), corners.end(),
        [](const SheetPoint& a, const SheetPoint& b) { return a.X + a.Y < b.X + b.Y; });
    std::rotate(corners.begin(), first, corners.end());
    return corners;
}

std::optional<SheetCorners> FindSheet(const TBGRABitmap& photo) {
    if (photo.Width() < 16 || photo.Height() < 16)
        return std::nullopt;
    double scale = 1;
    const cv::Mat grey = ReducedGrey(photo, ReducedSide, scale);
    std::vector<Candidate> candidates = Candidates(grey);
    if (candidates.empty())
        return std::nullopt;
    const Candidate& best =
        *std::max_element(candidates.begin(), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return a.Score < b.Score; });
    SheetCorners coarse;
    for (std::size_t i = 0; i < 4; ++i)
        // The reduced copy's pixel centres sit at half-pixels of its own grid.
        coarse[i] = {(best.Corners[i].x + 0.5) / scale, (best.Corners[i].y + 0.5) / scale};
    coarse = InReadingOrder(coarse);
    return Refined(photo, coarse, std::max(4.0, 3.0 / scale));
}

} // namespace qv
