#include "straighten/deskew.h"
#include "straighten/flatten.h"
#include "straighten/sheet.h"
#include "straighten/straighten.h"
#include "synthetic_photos.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv {
namespace {

double Diagonal(const SheetCorners& c) {
    return std::max(std::hypot(c[0].X - c[2].X, c[0].Y - c[2].Y),
                    std::hypot(c[1].X - c[3].X, c[1].Y - c[3].Y));
}

cv::Mat Grey(const cv::Mat& bgra) {
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    grey.convertTo(grey, CV_64F);
    return grey;
}

// The mean structural similarity of two grey pictures of one size (Wang et al., with the
// usual 11-pixel Gaussian window).
double Ssim(const cv::Mat& a, const cv::Mat& b) {
    const double c1 = 6.5025, c2 = 58.5225;
    const auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5);
        return out;
    };
    const cv::Mat ma = blur(a), mb = blur(b);
    const cv::Mat va = blur(a.mul(a)) - ma.mul(ma), vb = blur(b.mul(b)) - mb.mul(mb);
    const cv::Mat cov = blur(a.mul(b)) - ma.mul(mb);
    cv::Mat numerator = (2 * ma.mul(mb) + c1).mul(2 * cov + c2);
    cv::Mat denominator = (ma.mul(ma) + mb.mul(mb) + c1).mul(va + vb + c2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    return cv::mean(map)[0];
}

struct PhotoCase {
    const char* Name;
    synthetic::Pose Where;
    int Width;
    int Height;
    bool LightDesk = false;
};

class SheetPhotos : public ::testing::TestWithParam<PhotoCase> {};

// Found, flattened and compared with the truth the photo was made from.
TEST_P(SheetPhotos, FlattenToTheSheetsShape) {
    const PhotoCase& c = GetParam();
    const synthetic::SheetPhoto photo =
        synthetic::PhotoOfSheet(c.Where, c.Width, c.Height, 850, 1100, c.LightDesk);
    const std::optional<SheetCorners> found = FindStraightening(photo.Photo);
    ASSERT_TRUE(found) << c.Name;
    const double tolerance = 0.01 * Diagonal(photo.Truth);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_LE(std::hypot((*found)[i].X - photo.Truth[i].X, (*found)[i].Y - photo.Truth[i].Y),
                  tolerance)
            << c.Name << ": corner " << i << " at " << (*found)[i].X << ", " << (*found)[i].Y
            << ", truly at " << photo.Truth[i].X << ", " << photo.Truth[i].Y;

    TBGRABitmap flat = Flatten(photo.Photo, *found);
    const double aspect = double(flat.Width()) / flat.Height();
    const double truth = double(photo.Page.cols) / photo.Page.rows;
    EXPECT_NEAR(aspect / truth, 1.0, 0.03)
        << c.Name << ": " << flat.Width() << " x " << flat.Height();

    cv::Mat original;
    cv::resize(photo.Page, original, cv::Size(flat.Width(), flat.Height()), 0, 0, cv::INTER_AREA);
    EXPECT_GE(Ssim(Grey(synthetic::View(flat)), Grey(original)), 0.7) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Poses, SheetPhotos,
    ::testing::Values(
        PhotoCase{"straight on", {0, 0, 0.5}, 1600, 1200},
        PhotoCase{"tilted 20", {20, 0, 0.45}, 1200, 1600},
        PhotoCase{"tilted back 20, turned 15", {-20, 15, 0.35}, 1200, 1600},
        PhotoCase{"tilted 12, turned -15", {12, -15, 0.42}, 1200, 1600},
        PhotoCase{"close, tilted 8, turned 2", {8, 2, 0.75}, 1200, 1600},
        PhotoCase{"tilted 15, swung 15, turned 5", {15, 5, 0.45, 15}, 1600, 1200},
        // Cameras other than the phone's main one the model takes by default.
        PhotoCase{"long lens, tilted back 17", {-17, 7, 0.4, -3, 0.85}, 1200, 1600},
        PhotoCase{"wide lens, tilted 12", {12, 2, 0.45, 7, 0.45}, 1600, 1200},
        // Little contrast between the paper and the desk.
        PhotoCase{"light desk, tilted back 20, turned 15", {-20, 15, 0.35}, 1200, 1600, true},
        PhotoCase{"light desk, close", {8, 2, 0.75}, 1200, 1600, true},
        PhotoCase{"small, tilted 18, turned -8", {18, -8, 0.35}, 1600, 1200}),
    [](const ::testing::TestParamInfo<PhotoCase>& row) {
        return "case" + std::to_string(row.index);
    });

// The aspect ratio follows the camera, not the bounding box: a sheet tilted away looks
// shorter than it is, and the model restores it where the sides alone would not.
TEST(SheetAspect, UndoesTheForeshorteningOfATilt) {
    const double aspect = 850.0 / 1100;
    const SheetCorners corners = synthetic::Project({25, 0, 0.4}, aspect, 1600, 1200, 3);
    EXPECT_NEAR(SheetAspect(corners, 1600, 1200) / aspect, 1.0, 0.01);
    const double sides = std::hypot(corners[1].X - corners[0].X, corners[1].Y - corners[0].Y) /
                         std::hypot(corners[3].X - corners[0].X, corners[3].Y - corners[0].Y);
    EXPECT_GT(sides / aspect, 1.05) << "the case must be one the sides get wrong";
    // A rectangle seen straight on is its own shape.
    EXPECT_DOUBLE_EQ(SheetAspect({{{10, 10}, {310, 10}, {310, 410}, {10, 410}}}, 800, 600), 0.75);
}

TEST(Deskew, ATurnedScanComesOutLevel) {
    for (const double degrees : {2.5, -2.5, 7.0}) {
        const TBGRABitmap scan = synthetic::TurnedScan(degrees);
        EXPECT_FALSE(FindSheet(scan)) << "a page that is all paper has no sheet to cut out";
        EXPECT_TRUE(AllPaper(scan));
        const std::optional<double> skew = TextSkew(scan);
        ASSERT_TRUE(skew) << degrees;
        EXPECT_NEAR(*skew, degrees, 0.3);

        // The level page holds all of the turned one: its corners are the turned picture's
        // frame, and nothing of the text is cut.
        const SheetCorners level = LevelCorners(scan.Width(), scan.Height(), *skew);
        const TBGRABitmap flat = Flatten(scan, level);
        const double a = std::abs(*skew) * CV_PI / 180;
        EXPECT_NEAR(flat.Width(), scan.Width() * std::cos(a) + scan.Height() * std::sin(a), 1.0);
        EXPECT_NEAR(flat.Height(), scan.Width() * std::sin(a) + scan.Height() * std::cos(a), 1.0);
        const std::optional<double> after = TextSkew(flat);
        EXPECT_TRUE(!after || std::abs(*after) <= 0.3) << degrees << " left " << *after;
    }
}

TEST(Straighten, LeavesPhotosWithoutASheetAlone) {
    for (const auto& [width, height] : {std::pair{1600, 1000}, std::pair{900, 600}}) {
        const TBGRABitmap landscape = synthetic::Landscape(width, height);
        EXPECT_FALSE(FindSheet(landscape)) << width;
        EXPECT_FALSE(TextSkew(landscape)) << width << ": " << TextSkew(landscape).value_or(0);
    }
    EXPECT_FALSE(FindStraightening(synthetic::TurnedScan(0))) << "level already";
    // A photo of a sheet on a desk is never turned by its text, even where its sheet is not
    // found: the desk would stay.
    EXPECT_FALSE(AllPaper(synthetic::PhotoOfSheet({5, 4, 0.5}, 1200, 1600).Photo));
    EXPECT_FALSE(FindStraightening(TBGRABitmap(640, 480, BGRAWhite)));
    EXPECT_FALSE(FindStraightening(TBGRABitmap(4, 4, BGRAWhite)));
}

TEST(Flatten, FillsOutsideThePhotoWithWhiteAndCopiesAnAxisAlignedRectangle) {
    TBGRABitmap photo(64, 48, TBGRAPixel{10, 20, 30, 255});
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            photo.At(x, y) = TBGRAPixel{std::uint8_t(x * 3), std::uint8_t(y * 5), 77, 255};
    // The inner rectangle, pixel edge to pixel edge: the same pixels, exactly.
    const TBGRABitmap inner = Flatten(photo, {{{8, 4}, {40, 4}, {40, 36}, {8, 36}}});
    ASSERT_EQ(inner.Width(), 32);
    ASSERT_EQ(inner.Height(), 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(inner.At(x, y), photo.At(x + 8, y + 4)) << x << ", " << y;
    const TBGRABitmap beyond =
        Flatten(photo, {{{-100, -100}, {-50, -100}, {-50, -50}, {-100, -50}}});
    EXPECT_EQ(beyond.At(25, 25), BGRAWhite);
    EXPECT_THROW(Flatten(photo, {{{0, 0}, {1e6, 0}, {1e6, 1e6}, {0, 1e6}}}), EImageError);
    // Handles dragged across each other, or onto one another.
    EXPECT_THROW(Flatten(photo, {{{0, 0}, {40, 30}, {40, 0}, {0, 30}}}), EImageError);
    EXPECT_THROW(Flatten(photo, {{{5, 5}, {5, 5}, {5, 5}, {5, 5}}}), EImageError);
}

} // namespace
} // namespace qv
