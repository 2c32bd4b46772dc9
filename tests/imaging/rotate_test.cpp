/*
 * Checks quarter turns of bitmaps in both directions. Small pictures are compared with results
 * written out by hand. Larger ones, filled from a seeded generator, are compared with the
 * coordinate mapping, pixel by pixel, after two passes under different AVX2 settings have been
 * compared with each other. Turning back and turning full circle must give the source again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "imaging/rotate.h"
#include "imaging/simd.h"
#include "tests/imaging/imaging_test_util.h"

namespace qv {
namespace {

using testing_util::ExpectSame;

TBGRAPixel Grey(std::uint8_t v) {
    return {v, v, v, 255};
}

// Pixels go row by row from the top. The list must hold no more than width * height of them, since
// the copy does not check.
TBGRABitmap FromRows(int width, int height, std::initializer_list<TBGRAPixel> pixels) {
    TBGRABitmap bitmap(width, height);
    std::copy(pixels.begin(), pixels.end(), bitmap.Data());
    return bitmap;
}

// The same seed gives the same pixels on every run. Alpha varies too, as it takes the top byte of
// each number.
TBGRABitmap RandomBitmap(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    TBGRABitmap bitmap(width, height);
    for (std::size_t i = 0; i < bitmap.PixelCount(); ++i) {
        const std::uint32_t v = random();
        bitmap.Data()[i] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    return bitmap;
}

TEST(Rotate, ThreeByTwoBothWays) {
    const TBGRAPixel A = Grey(1), B = Grey(2), C = Grey(3), D = Grey(4), E = Grey(5), F = Grey(6);
    const TBGRABitmap source = FromRows(3, 2, {A, B, C, D, E, F});
    // Clockwise, the left column read upwards (D, A) becomes the top row.
    ExpectSame(RotateClockwise(source), FromRows(2, 3, {D, A, E, B, F, C}));
    // Counter-clockwise, the right column read downwards (C, F) becomes the top row.
    ExpectSame(RotateCounterClockwise(source), FromRows(2, 3, {C, F, B, E, A, D}));
    ExpectSame(source, FromRows(3, 2, {A, B, C, D, E, F}));
}

TEST(Rotate, OneByFiveBecomesFiveByOne) {
    const TBGRABitmap source = FromRows(1, 5, {Grey(1), Grey(2), Grey(3), Grey(4), Grey(5)});
    ExpectSame(RotateClockwise(source),
               FromRows(5, 1, {Grey(5), Grey(4), Grey(3), Grey(2), Grey(1)}));
    ExpectSame(RotateCounterClockwise(source),
               FromRows(5, 1, {Grey(1), Grey(2), Grey(3), Grey(4), Grey(5)}));
}

// Sizes on both sides of the tile size and of the size where the work is split in two.
class RotateSizes : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(RotateSizes, MatchesTheMappingAndTurnsBack) {
    const auto [width, height] = GetParam();
    const TBGRABitmap source =
        RandomBitmap(width, height, static_cast<unsigned>(width * 7 + height));
    // Machines without AVX2 take the plain code; check it here too.
    const bool vector = UseAvx2();
    SetUseAvx2(false);
    const TBGRABitmap plainCw = RotateClockwise(source);
    const TBGRABitmap plainCcw = RotateCounterClockwise(source);
    // Put back before the first check, because a failed ASSERT leaves the test at once.
    SetUseAvx2(vector);
    const TBGRABitmap cw = RotateClockwise(source);
    const TBGRABitmap ccw = RotateCounterClockwise(source);
    ExpectSame(plainCw, cw);
    ExpectSame(plainCcw, ccw);
    ASSERT_EQ(cw.Width(), height);
    ASSERT_EQ(cw.Height(), width);
    ASSERT_EQ(ccw.Width(), height);
    ASSERT_EQ(ccw.Height(), width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 7 x 3, source (0, 0) lands at (2, 0) clockwise and at (0, 6) counter-clockwise.
            ASSERT_EQ(cw.At(height - 1 - y, x), source.At(x, y));
            ASSERT_EQ(ccw.At(y, width - 1 - x), source.At(x, y));
        }
    ExpectSame(RotateCounterClockwise(cw), source);
    // cw is already one turn, so three more complete the circle.
    ExpectSame(RotateClockwise(RotateClockwise(RotateClockwise(cw))), source);
}

INSTANTIATE_TEST_SUITE_P(, RotateSizes,
                         ::testing::Values(std::pair{1, 1}, std::pair{7, 3}, std::pair{32, 32},
                                           std::pair{33, 65}, std::pair{129, 31},
                                           std::pair{1030, 1031}, std::pair{2049, 600}));

TEST(Rotate, EmptyStaysEmpty) {
    EXPECT_TRUE(RotateClockwise(TBGRABitmap()).Empty());
    // Width and height swap even when there are no pixels: 0 x 4 becomes 4 x 0.
    const TBGRABitmap turned = RotateCounterClockwise(TBGRABitmap(0, 4));
    EXPECT_EQ(turned.Width(), 4);
    EXPECT_EQ(turned.Height(), 0);
}

} // namespace
} // namespace qv
