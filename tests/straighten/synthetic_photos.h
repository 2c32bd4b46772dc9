// Photos of paper with known truth, made the way a camera makes them: a printed page on a
// desk, seen through a pinhole camera from a known pose, lit unevenly, saved as JPEG. Shared
// by the tests and the benchmark.
#pragma once

#include "imaging/bitmap.h"
#include "imaging/decoders.h"
#include "imaging/jpeg_encode.h"
#include "straighten/corners.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::synthetic {

// The photos are drawn on the test's own thread, as the library runs OpenCV: a pool of
// OpenCV's own is invisible to the thread checker.
inline const bool SerialOpenCv = (cv::setNumThreads(0), true);

inline cv::Mat View(TBGRABitmap& bitmap) {
    return cv::Mat(bitmap.Height(), bitmap.Width(), CV_8UC4, bitmap.Data());
}

inline TBGRABitmap FromMat(const cv::Mat& bgra) {
    TBGRABitmap bitmap;
    bitmap.SetSize(bgra.cols, bgra.rows);
    bgra.copyTo(View(bitmap));
    return bitmap;
}

// A printed page of `width` x `height`: a heading, paragraphs of words, a rule and a box.
inline cv::Mat PrintedPage(int width, int height, unsigned seed = 1) {
    cv::Mat page(height, width, CV_8UC4, cv::Scalar(250, 250, 250, 255));
    std::mt19937 random(seed);
    const double unit = width / 850.0;
    const int margin = int(70 * unit);
    cv::putText(page, "Quarterly letter", {margin, int(110 * unit)}, cv::FONT_HERSHEY_DUPLEX,
                1.6 * unit, cv::Scalar(20, 20, 20, 255), std::max(1, int(3 * unit)), cv::LINE_AA);
    cv::line(page, {margin, int(135 * unit)}, {width - margin, int(135 * unit)},
             cv::Scalar(30, 30, 30, 255), std::max(1, int(2 * unit)));
    static const char* const words[] = {"paper", "photo",  "sheet", "corner", "the",  "of",
                                        "light", "desk",   "page",  "letter", "line", "and",
                                        "flat",  "camera", "a",     "scan",   "text", "view"};
    const double lineStep = 38 * unit;
    for (double y = 190 * unit; y < height - 2 * margin; y += lineStep) {
        std::string text;
        while (text.size() < 38)
            text += std::string(words[random() % std::size(words)]) + " ";
        cv::putText(page, text, {margin, int(y)}, cv::FONT_HERSHEY_SIMPLEX, 0.95 * unit,
                    cv::Scalar(25, 25, 25, 255), std::max(1, int(2 * unit)), cv::LINE_AA);
    }
    cv::rectangle(page,
                  cv::Rect(width - margin - int(180 * unit), height - margin - int(90 * unit),
                           int(180 * unit), int(70 * unit)),
                  cv::Scalar(60, 40, 160, 255), std::max(1, int(3 * unit)));
    return page;
}

// A wooden desk, brown or (`light`) pale grey, with grain and noise.
inline cv::Mat Desk(int width, int height, bool light = false, unsigned seed = 2) {
    const cv::Vec3d base = light ? cv::Vec3d(175, 185, 195) : cv::Vec3d(40, 75, 120);
    cv::Mat desk(height, width, CV_8UC4);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 6);
    for (int y = 0; y < height; ++y) {
        auto* row = desk.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x) {
            const double grain = 18 * std::sin(y * 0.045 + 3 * std::sin(x * 0.004)) + noise(random);
            row[x] = cv::Vec4b(cv::saturate_cast<std::uint8_t>(base[0] + grain * 0.6),
                               cv::saturate_cast<std::uint8_t>(base[1] + grain),
                               cv::saturate_cast<std::uint8_t>(base[2] + grain), 255);
        }
    }
    return desk;
}

struct Pose {
    double TiltDegrees = 0;  // the sheet leaning away from the camera (about its width)
    double TurnDegrees = 0;  // turned in the photo (about the camera's axis)
    double Coverage = 0.5;   // of the photo's area
    double SwingDegrees = 0; // turned away about its height
    // The camera's focal length in diagonals of the photo; a phone's main camera (26 mm for
    // a 35 mm film's 43 mm diagonal) by default.
    double FocalToDiagonal = 0.6;
};

struct SheetPhoto {
    TBGRABitmap Photo;
    SheetCorners Truth;
    cv::Mat Page; // the flat original
};

// Where the page's corners land in a `width` x `height` photo of the sheet in `pose`.
inline SheetCorners Project(const Pose& pose, double aspect, int width, int height, double z) {
    const double tilt = pose.TiltDegrees * CV_PI / 180, turn = pose.TurnDegrees * CV_PI / 180;
    const double f = pose.FocalToDiagonal * std::hypot(width, height);
    const double swing = pose.SwingDegrees * CV_PI / 180;
    const cv::Matx33d ry(std::cos(swing), 0, std::sin(swing), 0, 1, 0, -std::sin(swing), 0,
                         std::cos(swing));
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt),
                         std::cos(tilt));
    const cv::Matx33d rz(std::cos(turn), -std::sin(turn), 0, std::sin(turn), std::cos(turn), 0, 0,
                         0, 1);
    const double local[4][2] = {
        {-aspect / 2, -0.5}, {aspect / 2, -0.5}, {aspect / 2, 0.5}, {-aspect / 2, 0.5}};
    SheetCorners corners;
    for (int i = 0; i < 4; ++i) {
        const cv::Vec3d p =
            rz * (rx * (ry * cv::Vec3d(local[i][0], local[i][1], 0))) + cv::Vec3d(0, 0, z);
        corners[std::size_t(i)] = {width / 2.0 + f * p[0] / p[2], height / 2.0 + f * p[1] / p[2]};
    }
    return corners;
}

inline double Area(const SheetCorners& c) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        const SheetPoint &a = c[std::size_t(i)], &b = c[std::size_t((i + 1) % 4)];
        sum += a.X * b.Y - b.X * a.Y;
    }
    return std::abs(sum) / 2;
}

// Lit more on one side than the other, as by a window.
inline void UnevenLight(cv::Mat& photo) {
    for (int y = 0; y < photo.rows; ++y) {
        auto* row = photo.ptr<cv::Vec4b>(y);
        for (int x = 0; x < photo.cols; ++x) {
            const double light = 0.7 + 0.3 * (double(x) / photo.cols) * (1 - 0.3 * y / photo.rows);
            for (int c = 0; c < 3; ++c)
                row[x][c] = cv::saturate_cast<std::uint8_t>(row[x][c] * light);
        }
    }
}

inline TBGRABitmap ThroughJpeg(const TBGRABitmap& bitmap) {
    std::vector<std::uint8_t> bytes;
    EncodeJpeg(bitmap, bytes);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    TBGRABitmap decoded;
    DecodeJpeg(in, decoded);
    return decoded;
}

// A page of `pageWidth` x `pageHeight` photographed in `pose` in a `width` x `height` photo.
inline SheetPhoto PhotoOfSheet(const Pose& pose, int width, int height, int pageWidth = 850,
                               int pageHeight = 1100, bool lightDesk = false) {
    const double aspect = double(pageWidth) / pageHeight;
    // The distance that gives the coverage asked for, by a few corrections.
    double z = 2.0;
    for (int i = 0; i < 6; ++i)
        z *= std::sqrt(Area(Project(pose, aspect, width, height, z)) /
                       (pose.Coverage * width * height));
    SheetPhoto result;
    result.Truth = Project(pose, aspect, width, height, z);
    for (const SheetPoint& p : result.Truth)
        if (p.X < 0 || p.Y < 0 || p.X > width || p.Y > height)
            throw std::invalid_argument("the sheet does not fit in the photo");
    result.Page = PrintedPage(pageWidth, pageHeight);
    cv::Mat photo = Desk(width, height, lightDesk);
    const cv::Point2f from[4] = {{-0.5f, -0.5f},
                                 {pageWidth - 0.5f, -0.5f},
                                 {pageWidth - 0.5f, pageHeight - 0.5f},
                                 {-0.5f, pageHeight - 0.5f}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i)
        to[i] = {float(result.Truth[std::size_t(i)].X - 0.5),
                 float(result.Truth[std::size_t(i)].Y - 0.5)};
    cv::warpPerspective(result.Page, photo, cv::getPerspectiveTransform(from, to), photo.size(),
                        cv::INTER_AREA, cv::BORDER_TRANSPARENT);
    UnevenLight(photo);
    cv::GaussianBlur(photo, photo, cv::Size(3, 3), 0.8); // a lens is never perfectly sharp
    result.Photo = ThroughJpeg(FromMat(photo));
    return result;
}

// A landscape: sky, hills, grass and trees; no sheet, no text.
inline TBGRABitmap Landscape(int width, int height) {
    cv::Mat photo(height, width, CV_8UC4);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 10);
    for (int y = 0; y < height; ++y) {
        auto* row = photo.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x) {
            const double hill =
                height * (0.45 + 0.06 * std::sin(x * 0.007) + 0.03 * std::sin(x * 0.023 + 1));
            if (y < hill) {
                const double t = double(y) / height;
                row[x] = cv::Vec4b(cv::saturate_cast<std::uint8_t>(235 - 60 * t),
                                   cv::saturate_cast<std::uint8_t>(190 - 40 * t),
                                   cv::saturate_cast<std::uint8_t>(150 - 30 * t), 255);
            } else {
                const double g = noise(random);
                row[x] = cv::Vec4b(cv::saturate_cast<std::uint8_t>(40 + g * 0.5),
                                   cv::saturate_cast<std::uint8_t>(120 + g),
                                   cv::saturate_cast<std::uint8_t>(60 + g * 0.7), 255);
            }
        }
    }
    for (int i = 0; i < 12; ++i) {
        const cv::Point at(int(random() % unsigned(width)), int(height * 0.5 + random() % 60));
        cv::ellipse(photo, at, cv::Size(25 + int(random() % 30), 60 + int(random() % 40)), 0, 0,
                    360, cv::Scalar(30, 70, 35, 255), cv::FILLED, cv::LINE_AA);
    }
    cv::circle(photo, {width * 4 / 5, height / 6}, height / 14, cv::Scalar(200, 250, 255, 255),
               cv::FILLED, cv::LINE_AA);
    return ThroughJpeg(FromMat(photo));
}

// A scan that is the page itself, turned by `degrees` (its lines running down to the right
// for a positive angle), the corners it uncovers white as a scanner's lid.
inline TBGRABitmap TurnedScan(double degrees, int width = 1275, int height = 1650) {
    const cv::Mat page = PrintedPage(width, height, 5);
    const cv::Mat turn = cv::getRotationMatrix2D({width / 2.0f, height / 2.0f}, -degrees, 1.0);
    cv::Mat turned;
    cv::warpAffine(page, turned, turn, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(250, 250, 250, 255));
    return ThroughJpeg(FromMat(turned));
}

} // namespace qv::synthetic
