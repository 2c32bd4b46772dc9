/*
 * Checks that a picture stored in any of the eight EXIF orientations comes out upright, and that
 * the orientation is read from JPEG files. Small grey bitmaps, whose levels tell the pixels apart,
 * are turned and mirrored in memory and compared exactly with hand-written results. The JPEG
 * fixtures take the whole path: the tag is read, the file decoded, the picture turned, and the
 * result compared with one reference image within a tolerance.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ostream>
#include <string>

#include "imaging/loader.h"
#include "imaging/orientation.h"
#include "tests/imaging/imaging_test_util.h"

namespace qv {
namespace {

using testing_util::ExpectSame;

// Ends in a slash because file names are appended to it directly.
const std::string Folder = std::string(QV_TEST_DATA_DIR) + "/imaging/orientation/";

TBGRAPixel Grey(std::uint8_t v) {
    return {v, v, v, 255};
}

// The copy has no bounds check, so the list must hold exactly width * height pixels, row after
// row; a longer one would write past the bitmap.
TBGRABitmap FromRows(int width, int height, std::initializer_list<TBGRAPixel> pixels) {
    TBGRABitmap bitmap(width, height);
    std::copy(pixels.begin(), pixels.end(), bitmap.Data());
    return bitmap;
}

// JPEG is lossy: the fixtures' solid 8 x 8 blocks come back within a few levels.
void ExpectClose(const TBGRABitmap& a, const TBGRABitmap& b, int tolerance) {
    // Sizes come first because the loop takes its bounds from a and reads b at the same
    // coordinates. Alpha is not compared.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            const TBGRAPixel p = a.At(x, y), q = b.At(x, y);
            ASSERT_LE(std::abs(p.red - q.red), tolerance) << "at " << x << ", " << y;
            ASSERT_LE(std::abs(p.green - q.green), tolerance) << "at " << x << ", " << y;
            ASSERT_LE(std::abs(p.blue - q.blue), tolerance) << "at " << x << ", " << y;
        }
    }
}

// The stored picture
//   A B C
//   D E F
// and what each orientation makes of it, written out by hand from the tag's meaning.
struct TurnCase {
    ExifOrientation orientation;
    int width, height;
    // Row after row of the turned picture. RightTop's {4, 1, 5, 2, 6, 3} at 2 x 3 reads D A / E B
    // / F C, the stored picture turned a quarter clockwise.
    std::array<int, 6> upright; // 1 = A ... 6 = F
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TurnCase.
void PrintTo(const TurnCase& c, std::ostream* out) {
    *out << "orientation " << static_cast<int>(c.orientation);
}

class TurnUprightCases : public ::testing::TestWithParam<TurnCase> {};

TEST_P(TurnUprightCases, ThreeByTwo) {
    const TurnCase& c = GetParam();
    const TBGRABitmap stored =
        FromRows(3, 2, {Grey(1), Grey(2), Grey(3), Grey(4), Grey(5), Grey(6)});
    TBGRABitmap expected(c.width, c.height);
    std::size_t i = 0;
    for (int v : c.upright)
        expected.Data()[i++] = Grey(static_cast<std::uint8_t>(v));
    // A clone is handed over because stored is const and TurnUpright may consume its argument.
    ExpectSame(TurnUpright(stored.Clone(), c.orientation), expected);
}

INSTANTIATE_TEST_SUITE_P(
    AllEight, TurnUprightCases,
    ::testing::Values(TurnCase{ExifOrientation::TopLeft, 3, 2, {1, 2, 3, 4, 5, 6}},
                      TurnCase{ExifOrientation::TopRight, 3, 2, {3, 2, 1, 6, 5, 4}},
                      TurnCase{ExifOrientation::BottomRight, 3, 2, {6, 5, 4, 3, 2, 1}},
                      TurnCase{ExifOrientation::BottomLeft, 3, 2, {4, 5, 6, 1, 2, 3}},
                      TurnCase{ExifOrientation::LeftTop, 2, 3, {1, 4, 2, 5, 3, 6}},
                      TurnCase{ExifOrientation::RightTop, 2, 3, {4, 1, 5, 2, 6, 3}},
                      TurnCase{ExifOrientation::RightBottom, 2, 3, {6, 3, 5, 2, 4, 1}},
                      TurnCase{ExifOrientation::LeftBottom, 2, 3, {3, 6, 2, 5, 1, 4}}));

TEST(Mirror, OddAndEvenSizesAndBackAgain) {
    // Odd widths and heights keep their middle column or row in place.
    TBGRABitmap bitmap = FromRows(
        3, 3, {Grey(1), Grey(2), Grey(3), Grey(4), Grey(5), Grey(6), Grey(7), Grey(8), Grey(9)});
    MirrorHorizontally(bitmap);
    ExpectSame(bitmap, FromRows(3, 3,
                                {Grey(3), Grey(2), Grey(1), Grey(6), Grey(5), Grey(4), Grey(9),
                                 Grey(8), Grey(7)}));
    // Works on the already mirrored bitmap, so the two together make a half turn: 1 to 9 become 9
    // to 1.
    MirrorVertically(bitmap);
    ExpectSame(bitmap, FromRows(3, 3,
                                {Grey(9), Grey(8), Grey(7), Grey(6), Grey(5), Grey(4), Grey(3),
                                 Grey(2), Grey(1)}));

    TBGRABitmap even = FromRows(2, 2, {Grey(1), Grey(2), Grey(3), Grey(4)});
    MirrorVertically(even);
    ExpectSame(even, FromRows(2, 2, {Grey(3), Grey(4), Grey(1), Grey(2)}));
    // Two horizontal mirrors cancel out, and the vertical one after them undoes the earlier one,
    // giving 1 2 / 3 4 again.
    MirrorHorizontally(even);
    MirrorHorizontally(even);
    MirrorVertically(even);
    ExpectSame(even, FromRows(2, 2, {Grey(1), Grey(2), Grey(3), Grey(4)}));

    // A bitmap without pixels must pass through both mirrors and a turn and stay empty.
    TBGRABitmap empty;
    MirrorHorizontally(empty);
    MirrorVertically(empty);
    EXPECT_TRUE(TurnUpright(std::move(empty), ExifOrientation::BottomRight).Empty());
}

// Each tag-N.jpg holds upright.ppm stored as a camera would for orientation N (checked with
// ImageMagick's -auto-orient when the files were made): read, turned, it must be upright.
class JpegFixtures : public ::testing::TestWithParam<int> {};

TEST_P(JpegFixtures, TagIsReadAndTurnsThePictureUpright) {
    const int tag = GetParam();
    const std::string path = Folder + "tag-" + std::to_string(tag) + ".jpg";
    const ExifOrientation orientation = ReadJpegOrientation(path);
    EXPECT_EQ(static_cast<int>(orientation), tag);
    // Matches only if the loader returns the pixels as stored; a loader applying the tag itself
    // would have them turned twice.
    const TBGRABitmap upright = TurnUpright(LoadBitmapFromFile(path), orientation);
    ExpectClose(upright, LoadBitmapFromFile(Folder + "upright.ppm"), 24);
}

// Range leaves out its end, so the tags run from 1 to 8.
INSTANTIATE_TEST_SUITE_P(AllEight, JpegFixtures, ::testing::Range(1, 9));

// A missing file or one that is not a JPEG also gives TopLeft instead of an error, and TopLeft
// leaves the pixel order unchanged.
TEST(ReadJpegOrientation, FilesWithoutAUsableTagAreLeftAsStored) {
    const std::string cases[] = {
        Folder + "no-exif.jpg",
        Folder + "tag-9-out-of-range.jpg",
        Folder + "exif-without-orientation.jpg",
        Folder + "exif-ifd-past-the-end.jpg",
        Folder + "upright.ppm",
        Folder + "no-such-file.jpg",
    };
    for (const std::string& path : cases)
        EXPECT_EQ(ReadJpegOrientation(path), ExifOrientation::TopLeft) << path;
}

} // namespace
} // namespace qv
