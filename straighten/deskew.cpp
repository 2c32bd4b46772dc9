#include "straighten/deskew.h"

#include "straighten/mat.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace qv {

namespace {

// Text of a page at this size still has lines several pixels apart.
constexpr int ReducedSide = 1200;

// The ink of letters and words: dark marks small beside the page. Large dark shapes
// (photos, rules, the shadow at a scan's edge) would pull the angle their way.
std::vector<cv::Point> TextInk(const cv::Mat& grey) {
    cv::Mat ink;
    cv::adaptiveThreshold(grey, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 31,
                          20);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    std::vector<bool> letter(std::size_t(count), false);
    int letters = 0;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h >= 3 && h <= grey.rows / 20 && w >= 2 && w <= grey.cols / 4 &&
            stats.at<int>(i, cv::CC_STAT_AREA) >= 6) {
            letter[std::size_t(i)] = true;
            ++letters;
        }
    }
    std::vector<cv::Point> points;
    if (letters < 40)
        return points;
    for (int y = 0; y < labels.rows; ++y) {
        const int* row = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (row[x] > 0 && letter[std::size_t(row[x])])
                points.emplace_back(x, y);
    }
    return points;
}

// How sharply the ink gathers into lines at this angle: the sum of the squared counts of
// ink in each line of pixels along it.
double LineSharpness(const std::vector<cv::Point>& ink, double degrees, int span,
                     std::vector<int>& bins) {
    const double a = degrees * CV_PI / 180, sine = std::sin(a), cosine = std::cos(a);
    std::fill(bins.begin(), bins.end(), 0);
    for (const cv::Point& p : ink) {
        const int bin = int(std::floor(p.y * cosine - p.x * sine)) + span;
        if (bin >= 0 && bin < int(bins.size()))
            ++bins[std::size_t(bin)];
    }
    double sum = 0;
    for (const int count : bins)
        sum += double(count) * count;
    return sum;
}

// Whether the ink, seen along the angle it gathers best at, lies in lines as text does:
// several bands of ink with little between them. Ink that merely has a direction (a horizon,
// grass, the edge of a shadow) makes one band, or a haze over every row.
bool LiesInLines(const std::vector<int>& bins, std::size_t inkCount) {
    const int highest = *std::max_element(bins.begin(), bins.end());
    const int threshold = std::max(1, highest / 4);
    int lines = 0;
    std::size_t inLines = 0;
    bool inLine = false;
    for (const int count : bins) {
        if (count >= threshold) {
            lines += inLine ? 0 : 1;
            inLine = true;
            inLines += std::size_t(count);
        } else {
            inLine = false;
        }
    }
    return lines >= 3 && inLines >= 0.6 * double(inkCount);
}

} // namespace

std::optional<double> TextSkew(const TBGRABitmap& page) {
    if (page.Width() < 16 || page.Height() < 16)
        return std::nullopt;
    double scale = 1;
    const cv::Mat grey = ReducedGrey(page, ReducedSide, scale);
    const std::vector<cv::Point> ink = TextInk(grey);
    if (ink.empty())
        return std::nullopt;
    const int span = grey.cols + grey.rows;
    std::vector<int> bins(std::size_t(3 * span));
    double best = 0, bestSharpness = -1;
    std::vector<double> all;
    for (double degrees = -MaxSkewDegrees; degrees <= MaxSkewDegrees + 1e-9; degrees += 0.25) {
        const double sharpness = LineSharpness(ink, degrees, span, bins);
        all.push_back(sharpness);
        if (sharpness > bestSharpness)
            bestSharpness = sharpness, best = degrees;
    }
    // Lines of text stand out at one angle; the ink of a picture looks much the same at all.
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    if (bestSharpness < 1.5 * all[all.size() / 2])
        return std::nullopt;
    const double coarse = best;
    for (double degrees = coarse - 0.25; degrees <= coarse + 0.25 + 1e-9; degrees += 0.02) {
        const double sharpness = LineSharpness(ink, degrees, span, bins);
        if (sharpness > bestSharpness)
            bestSharpness = sharpness, best = degrees;
    }
    LineSharpness(ink, best, span, bins);
    if (!LiesInLines(bins, ink.size()))
        return std::nullopt;
    return best;
}

bool AllPaper(const TBGRABitmap& page) {
    if (page.Width() < 16 || page.Height() < 16)
        return false;
    double scale = 1;
    const cv::Mat grey = ReducedGrey(page, 400, scale);
    // The paper's brightness: most of a page is paper, so a high percentile of the whole.
    std::vector<std::uint8_t> values(grey.begin<std::uint8_t>(), grey.end<std::uint8_t>());
    std::nth_element(values.begin(), values.begin() + values.size() * 9 / 10, values.end());
    const int paper = values[values.size() * 9 / 10];
    const int band = std::max(2, std::min(grey.cols, grey.rows) / 30);
    int bright = 0, total = 0;
    for (int y = 0; y < grey.rows; ++y) {
        const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
        const bool edgeRow = y < band || y >= grey.rows - band;
        for (int x = 0; x < grey.cols; ++x) {
            if (!edgeRow && x >= band && x < grey.cols - band)
                continue;
            ++total;
            bright += row[x] * 4 >= paper * 3 ? 1 : 0;
        }
    }
    return bright >= 0.8 * total;
}

SheetCorners LevelCorners(int width, int height, double degrees) {
    const double a = degrees * CV_PI / 180, c = std::cos(a), s = std::sin(a);
    const double turnedWidth = width * std::abs(c) + height * std::abs(s);
    const double turnedHeight = width * std::abs(s) + height * std::abs(c);
    const double cx = width / 2.0, cy = height / 2.0;
    // A point of the level page, about its centre, turned back by `degrees` into the picture.
    const auto back = [&](double u, double v) {
        u -= turnedWidth / 2, v -= turnedHeight / 2;
        return SheetPoint{cx + u * c - v * s, cy + u * s + v * c};
    };
    return {back(0, 0), back(turnedWidth, 0), back(turnedWidth, turnedHeight),
            back(0, turnedHeight)};
}

} // namespace qv
