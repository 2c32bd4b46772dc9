/*
 * Checks the gamma tables, the box blur and the cleaning filter against slow, direct models of the
 * same arithmetic. RandomBitmap supplies repeatable input, DirectBox recomputes one blur pass by
 * brute force, and chained DirectBox calls model the four-pass BlurBitmap. The small per-channel
 * helpers build BlendBitmap and StretchLevels, which CleanedStepByStep runs in order after the
 * blur to predict CleanBitmap. The models are themselves pinned to literal values, so an error
 * shared by model and filter can still show. ForBothCodePaths switches a process-wide flag and
 * puts it back, so tests that use it leave the setting as they found it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "imaging/clean.h"
#include "imaging/gamma.h"
#include "imaging/simd.h"
#include "tests/imaging/imaging_test_util.h"

namespace qv {
namespace {

using testing_util::ExpectSame;

TBGRAPixel Grey(std::uint8_t v) {
    return {v, v, v, 255};
}

// Random colours; alpha is random, 255, or 0 inside a transparent rectangle.
TBGRABitmap RandomBitmap(int width, int height, unsigned seed, bool opaque = false) {
    // The standard fixes the output sequence of mt19937, so a seed gives the same image on every
    // platform, and a test can rebuild its source later instead of keeping a copy.
    std::mt19937 random(seed);
    TBGRABitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // One draw per pixel whatever the value of `opaque`, so both variants of a seed have
            // the same colours outside the transparent rectangle.
            const std::uint32_t v = random();
            TBGRAPixel p{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
            if (opaque || (v >> 24) % 3 == 0)
                p.alpha = 255;
            // Comes after the alpha choice so that the rectangle wins. At 310 x 230 it covers
            // columns 77 to 154 and rows 76 to 114; for very small sizes the integer divisions can
            // leave it empty.
            if (!opaque && x >= width / 4 && x < width / 2 && y >= height / 3 && y < height / 2)
                p = BGRATransparent;
            bitmap.At(x, y) = p;
        }
    return bitmap;
}

// --- Gamma tables ---------------------------------------------------------------------

// k * v^1.7 with k = 65535 / 255^1.7 held in single precision, rounded ties to even.
long Reference(double v) {
    const float gamma = 1.7f;
    const float k = static_cast<float>(65535.0 / std::pow(255.0, static_cast<double>(gamma)));
    return std::lrint(static_cast<double>(k) * std::pow(v, static_cast<double>(gamma)));
}

// The lowest linear value that compresses to n + 1, that is, the curve taken at n + 0.5. Level n
// therefore owns the range from Midpoint(n - 1) up to but excluding Midpoint(n): level 1 owns 2 to
// 10.
long Midpoint(int n) {
    if (n < 0)
        return 0;
    // One past the last table index, so that the strict upper bound also holds for 65535 at level
    // 255.
    if (n >= 255)
        return 65536;
    return Reference(static_cast<double>(static_cast<float>(n) + 0.5f));
}

TEST(Gamma, ReferenceValues) {
    const auto& e = GammaExpand();
    const auto& c = GammaCompress();
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], 5);
    EXPECT_EQ(e[2], 17);
    EXPECT_EQ(e[128], 20305);
    EXPECT_EQ(e[255], 65535);
    EXPECT_EQ(Midpoint(0), 2);
    EXPECT_EQ(Midpoint(1), 11);
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[2], 1);
    EXPECT_EQ(c[32768], 170);
    EXPECT_EQ(c[65535], 255);
}

TEST(Gamma, EveryEntryFollowsTheFormulas) {
    const auto& e = GammaExpand();
    const auto& c = GammaCompress();
    for (int n = 0; n < 256; ++n) {
        ASSERT_EQ(e[n], Reference(n)) << n;
        // Expanding and compressing again must give back each level, or pixels that a blend leaves
        // alone would drift.
        ASSERT_EQ(c[e[n]], n) << n;
    }
    // Walks all 65536 indices of the compress table and checks each against the half-open range of
    // the level it returns.
    for (long v = 0; v < 65536; ++v) {
        const int n = c[static_cast<std::size_t>(v)];
        ASSERT_LE(Midpoint(n - 1), v) << v;
        ASSERT_LT(v, Midpoint(n)) << v;
    }
}

// --- Box blur -------------------------------------------------------------------------

// Runs `body` once with the vector code and once with the plain code that machines without
// AVX2 use.
template <typename Body> void ForBothCodePaths(Body body) {
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain code" : "vector code");
        // Read before the switch, so the restore below brings back the setting found on entry.
        // Where that is already false, both rounds run the plain code.
        const bool vector = UseAvx2();
        if (plain)
            SetUseAvx2(false);
        // A fatal assertion inside the body returns from the body only, so the flag is still
        // restored.
        body();
        SetUseAvx2(vector);
    }
}

// The weighted window sum of every pixel, computed directly with 64-bit integers.
TBGRABitmap DirectBox(const TBGRABitmap& s, int radius, int f) {
    // Weight along one axis, in sixteenths when f is set: 16 inside the radius, f on the single
    // ring just outside it. With f = 0 plain ones do, as only the ratio of the sums matters.
    const auto weight = [&](int d) -> std::uint64_t {
        d = std::abs(d);
        if (d <= radius)
            return f == 0 ? 1 : 16;
        return f != 0 && d == radius + 1 ? static_cast<std::uint64_t>(f) : 0;
    };
    const int reach = radius + 1;
    TBGRABitmap d(s.Width(), s.Height());
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            // A colour sum needs 64 bits: a window over 2 x 2100 pixels of weight 256, each adding
            // up to 255 * 255, comes to about 7 * 10^10.
            std::uint64_t sw = 0, sa = 0, sc[3] = {0, 0, 0};
            // The window is cut at the image edges and sw counts only the weights inside, so
            // borders are averaged over fewer pixels rather than darkened.
            for (int dy = std::max(-reach, -y); dy <= std::min(reach, s.Height() - 1 - y); ++dy)
                for (int dx = std::max(-reach, -x); dx <= std::min(reach, s.Width() - 1 - x);
                     ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    const std::uint64_t w = weight(dx) * weight(dy);
                    const TBGRAPixel p = s.At(nx, ny);
                    sw += w;
                    sa += w * p.alpha;
                    sc[0] += w * p.alpha * p.blue;
                    sc[1] += w * p.alpha * p.green;
                    sc[2] += w * p.alpha * p.red;
                }
            // Skips pixels whose mean alpha would round to 0. As the centre pixel makes sw at
            // least 1, the limit is at least 1 too, so sa is not zero in the divisions below.
            if (sa < (sw + 1) / 2)
                continue;
            // Colours are divided by the alpha sum, so transparent neighbours add no colour;
            // adding half the divisor rounds to nearest.
            d.At(x, y) = {static_cast<std::uint8_t>((sc[0] + sa / 2) / sa),
                          static_cast<std::uint8_t>((sc[1] + sa / 2) / sa),
                          static_cast<std::uint8_t>((sc[2] + sa / 2) / sa),
                          static_cast<std::uint8_t>((sa + sw / 2) / sw)};
        }
    return d;
}

// A fractional radius rho with the whole part and sixteenths it must be split into. 60 / 3.2 =
// 18.75 gives 18 and 12; 3.97 rounds up to sixteen sixteenths and so becomes 4 and 0.
struct BoxCase {
    float rho;
    int radius;
    int f;
    int width;
    int height;
};

class BoxBlurRadii : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxBlurRadii, MatchesTheDirectWindowSum) {
    const BoxCase c = GetParam();
    // Opaque images (photos) and images with every kind of alpha.
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "random alpha");
        const TBGRABitmap source =
            RandomBitmap(c.width, c.height, static_cast<unsigned>(c.width * 31 + c.radius), opaque);
        const TBGRABitmap expected = DirectBox(source, c.radius, c.f);
        ForBothCodePaths([&] {
            // Filled with grey 7 beforehand, so a pixel that the pass fails to write shows up as a
            // difference.
            TBGRABitmap dest(c.width, c.height, Grey(7));
            BoxBlurPass(source, dest, c.rho);
            ExpectSame(dest, expected);
        });
    }
}

// The radii of the four passes of the cleaning blur as single-precision quotients of 60,
// whole-pixel and tiny radii, and images smaller than the window in either direction.
INSTANTIATE_TEST_SUITE_P(
    , BoxBlurRadii,
    ::testing::Values(BoxCase{0.5f, 0, 8, 9, 6}, BoxCase{1.0f, 1, 0, 23, 17},
                      BoxCase{2.0f, 2, 0, 1, 40}, BoxCase{2.3f, 2, 5, 40, 1},
                      BoxCase{3.97f, 4, 0, 31, 29},
                      BoxCase{static_cast<float>(60.0 / 3.2), 18, 12, 45, 50},
                      BoxCase{static_cast<float>(60.0 / 2.9), 20, 11, 12, 70},
                      BoxCase{static_cast<float>(60.0 / 2.3), 26, 1, 60, 9},
                      BoxCase{static_cast<float>(60.0 / 2.3), 26, 1, 5, 4},
                      BoxCase{4.5f, 4, 8, 330, 210},      // split between two threads
                      BoxCase{1500.5f, 1500, 8, 2, 2100}, // sums beyond 32 bits
                      BoxCase{7.0f, 7, 0, 1100, 70}));

TEST(Blur, ZeroRadiusPassCopies) {
    const TBGRABitmap source = RandomBitmap(13, 11, 5);
    // Negative radii and NaN must behave like zero; NaN fails every ordered comparison, so a plain
    // `rho <= 0` test would not catch it.
    for (const float rho : {0.0f, -3.0f, std::nanf("")}) {
        TBGRABitmap dest(13, 11);
        BoxBlurPass(source, dest, rho);
        ExpectSame(dest, source);
    }
}

TEST(Blur, RadiusBeyondTheImageAveragesEverything) {
    const TBGRABitmap source = RandomBitmap(13, 11, 6);
    TBGRABitmap dest(13, 11);
    BoxBlurPass(source, dest, 1e20f);
    // From any pixel of a 13 x 11 image the farthest column is 12 away and the farthest row 10, so
    // radius 20 already covers the whole image and stands in for the huge one.
    ExpectSame(dest, DirectBox(source, 20, 0));
}

// The passes divide the radius by 3.2, 2.9, 3.2 and 2.3: 18.75, 20.69, 18.75 and 26.09, rounded to
// sixteenths as 18+12, 20+11, 18+12 and 26+1.
TEST(Blur, SixtyIsFourPassesWithTheirWholeAndSixteenthRadii) {
    const TBGRABitmap source = RandomBitmap(47, 38, 11);
    const TBGRABitmap pass1 = DirectBox(source, 18, 12);
    const TBGRABitmap pass2 = DirectBox(pass1, 20, 11);
    const TBGRABitmap pass3 = DirectBox(pass2, 18, 12);
    ExpectSame(BlurBitmap(source, 60.0f, rbFast), DirectBox(pass3, 26, 1));
    // Regenerated from the same seed to show that the blur left its source unchanged.
    ExpectSame(source, RandomBitmap(47, 38, 11));
}

// Below a radius of 10 the same four passes blur (rather than leaving nothing behind).
TEST(Blur, SmallRadiusIsFourPassesToo) {
    const TBGRABitmap source = RandomBitmap(31, 24, 12);
    // 5 / 3.2 = 1.5625 is 1 and 9 sixteenths; 5 / 2.9 gives 1 and 12, and 5 / 2.3 gives 2 and 3.
    const TBGRABitmap pass1 = DirectBox(source, 1, 9);
    const TBGRABitmap pass2 = DirectBox(pass1, 1, 12);
    const TBGRABitmap pass3 = DirectBox(pass2, 1, 9);
    ExpectSame(BlurBitmap(source, 5.0f, rbFast), DirectBox(pass3, 2, 3));
}

TEST(Blur, ZeroRadiusCopiesAndOtherKindsAreRefused) {
    const TBGRABitmap source = RandomBitmap(9, 8, 3);
    ExpectSame(BlurBitmap(source, 0.0f, rbFast), source);
    // Even the widest pass, 0.04 / 2.3 = 0.017, is under half a sixteenth, so all four radii round
    // to zero.
    ExpectSame(BlurBitmap(source, 0.04f, rbFast), source);
    EXPECT_THROW(BlurBitmap(source, 60.0f, rbNormal), std::invalid_argument);
}

// --- Blend, stretch and the whole filter -------------------------------------------------

// The cleaning's steps as first written, a pass over the whole bitmap each: the model the
// filter's single table is held to, itself held to the reference values below.
enum TBlendOperation { boSubtract, boAdditive };

// Channel values up to and including this one become 0; the 80 levels above it are spread over the
// full range.
constexpr int LevelThreshold = 175;

// The division truncates: 200 gives 25 * 255 / 80 = 79.
std::uint8_t Stretched(int v) {
    return static_cast<std::uint8_t>(
        v <= LevelThreshold ? 0 : (v - LevelThreshold) * 255 / (255 - LevelThreshold));
}

// Destination channel d minus source channel s in linear light, for an opaque destination.
std::uint8_t Subtracted(std::uint8_t d, std::uint8_t s) {
    // Keeps the difference below from going negative, where it could not serve as a table index.
    if (s >= d)
        return 0;
    return GammaCompress()[GammaExpand()[d] - GammaExpand()[s]];
}

// Destination channel d, already scaled by the destination's alpha, plus source channel s.
std::uint8_t Added(std::uint8_t d, std::uint8_t s) {
    const unsigned sum = unsigned{GammaExpand()[d]} + GammaExpand()[s];
    // The sum of two expanded channels can pass the last table index, so it saturates at 65535,
    // which is white.
    return GammaCompress()[std::min(sum, 65535u)];
}

std::uint8_t Scaled(std::uint8_t c, std::uint8_t alpha) {
    // Full alpha is a case of its own because the shift divides by 256: 200 * 255 >> 8 would give
    // 199. With alpha 128, 200 becomes 100.
    return alpha == 255 ? c : static_cast<std::uint8_t>((c * alpha) >> 8);
}

void BlendBitmap(TBGRABitmap& dest, const TBGRABitmap& source, TBlendOperation operation) {
    const std::size_t count = std::min(dest.PixelCount(), source.PixelCount());
    TBGRAPixel* d = dest.Data();
    const TBGRAPixel* s = source.Data();
    for (std::size_t i = 0; i < count; ++i) {
        // Read before the pixel changes, since it selects the rule and scales all three channels.
        const std::uint8_t a = d[i].alpha;
        if (a == 0) {
            d[i] = s[i];
            continue;
        }
        if (operation == boSubtract) {
            // Partly transparent destinations take the opaque rule: the cleaning only ever
            // subtracts from opaque white.
            d[i].blue = Subtracted(d[i].blue, s[i].blue);
            d[i].green = Subtracted(d[i].green, s[i].green);
            d[i].red = Subtracted(d[i].red, s[i].red);
        } else {
            d[i].blue = Added(Scaled(d[i].blue, a), s[i].blue);
            d[i].green = Added(Scaled(d[i].green, a), s[i].green);
            d[i].red = Added(Scaled(d[i].red, a), s[i].red);
        }
        // The result takes the source's alpha in both operations. This is how the blur's alpha
        // travels through the inverted bitmap into the cleaned image.
        d[i].alpha = s[i].alpha;
    }
}

void StretchLevels(TBGRABitmap& bitmap) {
    TBGRAPixel* p = bitmap.Data();
    for (std::size_t i = 0; i < bitmap.PixelCount(); ++i) {
        p[i].blue = Stretched(p[i].blue);
        p[i].green = Stretched(p[i].green);
        p[i].red = Stretched(p[i].red);
    }
}

// Steps 3 to 6 of the cleaning for one opaque channel value o on a blurred background b.
std::uint8_t CleanedOnBackground(std::uint8_t o, std::uint8_t b) {
    TBGRABitmap blurred(1, 1, Grey(b));
    TBGRABitmap inverted(1, 1, BGRAWhite);
    TBGRABitmap image(1, 1, Grey(o));
    BlendBitmap(inverted, blurred, boSubtract);
    BlendBitmap(image, inverted, boAdditive);
    StretchLevels(image);
    EXPECT_EQ(image.At(0, 0).alpha, 255);
    EXPECT_EQ(image.At(0, 0).blue, image.At(0, 0).red);
    return image.At(0, 0).red;
}

// On background 255 the inverted background is 0, so that row shows the level stretch alone.
// Darker backgrounds lift the same value further: 200 goes from 79 to 165 to 255.
TEST(Clean, ReferenceTableOfOneChannel) {
    const std::uint8_t values[] = {255, 240, 230, 220, 200, 180, 150, 100, 0};
    const struct {
        std::uint8_t background;
        int expected[9];
    } rows[] = {
        {255, {255, 207, 175, 143, 79, 15, 0, 0, 0}},
        {230, {255, 255, 255, 226, 165, 108, 25, 0, 0}},
        {200, {255, 255, 255, 255, 255, 200, 124, 9, 0}},
    };
    for (const auto& row : rows)
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(CleanedOnBackground(values[i], row.background), row.expected[i])
                << "o = " << int{values[i]} << ", b = " << int{row.background};
}

TEST(Clean, LevelStretch) {
    const int cases[][2] = {{0, 0},     {175, 0},   {176, 3},  {200, 79},
                            {230, 175}, {254, 251}, {255, 255}};
    for (const auto& c : cases) {
        // The alpha of 77 must come through unchanged, as the stretch touches colours only.
        TBGRABitmap bitmap(1, 1, {static_cast<std::uint8_t>(c[0]), 0, 255, 77});
        StretchLevels(bitmap);
        EXPECT_EQ(bitmap.At(0, 0), (TBGRAPixel{static_cast<std::uint8_t>(c[1]), 0, 255, 77}))
            << c[0];
    }
}

TEST(Clean, BlendsWithPartialAndNoDestinationAlpha) {
    const auto& e = GammaExpand();
    const auto& c = GammaCompress();
    TBGRABitmap dest(3, 1);
    dest.At(0, 0) = {10, 20, 30, 0};
    // Alpha 128 halves the channels to 100, 50 and 25 before the addition, which is where the
    // table indices expected below come from.
    dest.At(1, 0) = {200, 100, 50, 128};
    dest.At(2, 0) = {200, 100, 50, 255};
    TBGRABitmap source(3, 1, {40, 60, 80, 90});
    BlendBitmap(dest, source, boAdditive);
    EXPECT_EQ(dest.At(0, 0), (TBGRAPixel{40, 60, 80, 90}));
    EXPECT_EQ(dest.At(1, 0),
              (TBGRAPixel{c[e[100] + e[40]], c[e[50] + e[60]], c[e[25] + e[80]], 90}));
    EXPECT_EQ(dest.At(2, 0), (TBGRAPixel{c[std::min(65535, e[200] + e[40])], c[e[100] + e[60]],
                                         c[e[50] + e[80]], 90}));

    TBGRABitmap white(2, 1, BGRAWhite);
    TBGRABitmap blurred(2, 1);
    // Covers both ends of the subtraction: a blurred 255 leaves 0, and a blurred 0 leaves white at
    // 255.
    blurred.At(0, 0) = {255, 254, 0, 200};
    blurred.At(1, 0) = {128, 1, 17, 255};
    BlendBitmap(white, blurred, boSubtract);
    EXPECT_EQ(white.At(0, 0), (TBGRAPixel{0, c[65535 - e[254]], 255, 200}));
    EXPECT_EQ(white.At(1, 0),
              (TBGRAPixel{c[65535 - e[128]], c[65535 - e[1]], c[65535 - e[17]], 255}));
}

// The filter with its temporaries spelled out, one step after the other.
TBGRABitmap CleanedStepByStep(const TBGRABitmap& image) {
    TBGRABitmap result = image.Clone();
    // Must run before the blends, which overwrite `result`; the blur has to see the original
    // pixels.
    const TBGRABitmap blurred = BlurBitmap(result, 60.0f, rbFast);
    TBGRABitmap inverted(image.Width(), image.Height(), BGRAWhite);
    BlendBitmap(inverted, blurred, boSubtract);
    BlendBitmap(result, inverted, boAdditive);
    StretchLevels(result);
    return result;
}

TEST(Clean, EqualsItsStepsOnRandomPixels) {
    for (const bool opaque : {false, true}) {
        const TBGRABitmap original = RandomBitmap(310, 230, 21, opaque);
        const TBGRABitmap expected = CleanedStepByStep(original);
        TBGRABitmap image = original.Clone();
        CleanBitmap(image);
        ExpectSame(image, expected);
        ForBothCodePaths([&] {
            TBGRABitmap again = original.Clone();
            CleanBitmap(again);
            // `image` was already held to the step-by-step model, so matching it ties each code
            // path to the model as well.
            ExpectSame(again, image);
            // Into a new bitmap: the same pixels, and the source untouched.
            const TBGRABitmap source = original.Clone();
            ExpectSame(CleanedBitmap(source), image);
            ExpectSame(source, original);
        });
        if (!opaque)
            continue;
        // With opaque input every weighted mean of alpha is 255, so the alpha taken from the blur
        // must be 255 too.
        for (std::size_t i = 0; i < image.PixelCount(); ++i)
            ASSERT_EQ(image.Data()[i].alpha, 255);
    }
}

// The blur of a uniform image is the image itself, so colour plus inverted background must
// compress to exactly 255; a 254 would be stretched to 251. Checking every pixel also covers the
// cut windows at the borders.
TEST(Clean, UniformImagesBecomeWhiteUpToTheBorders) {
    for (const TBGRAPixel colour : {TBGRAPixel{90, 140, 200, 255}, Grey(30), Grey(255)}) {
        TBGRABitmap image(260, 190, colour);
        CleanBitmap(image);
        for (std::size_t i = 0; i < image.PixelCount(); ++i)
            ASSERT_EQ(image.Data()[i], BGRAWhite) << i;
    }
}

// The four passes reach at most 19 + 21 + 19 + 27 = 86 pixels. The two dots of grey 200 lie 110
// and 100 columns from the stroke, so it does not darken their background, and they get the 165
// that the reference table has for 200 on 230.
TEST(Clean, StrokesAndGreysOnALightBackground) {
    TBGRABitmap image(300, 220, Grey(230));
    for (int y = 20; y < 200; ++y)
        image.At(150, y) = Grey(100);
    image.At(40, 40) = Grey(200);
    image.At(250, 180) = Grey(200);
    image.At(10, 200) = Grey(60);
    CleanBitmap(image);
    EXPECT_EQ(image.At(150, 100), Grey(0));
    EXPECT_EQ(image.At(10, 200), Grey(0));
    EXPECT_EQ(image.At(40, 40), Grey(165));
    EXPECT_EQ(image.At(250, 180), Grey(165));
    EXPECT_EQ(image.At(5, 5), Grey(255));
    EXPECT_EQ(image.At(299, 0), Grey(255));
}

TEST(Clean, TransparentPixelsTakeTheInvertedBlur) {
    TBGRABitmap image(120, 100, TBGRAPixel{180, 120, 240, 255});
    for (int y = 30; y < 70; ++y)
        for (int x = 40; x < 80; ++x)
            image.At(x, y) = BGRATransparent;
    // Taken before the cleaning changes `image` in place, as the expected values derive from the
    // blur of the original.
    const TBGRABitmap blurred = BlurBitmap(image, 60.0f, rbFast);
    CleanBitmap(image);
    const auto& e = GammaExpand();
    const auto& c = GammaCompress();
    // A transparent pixel has no colour of its own to add, so its result is the inverted blur put
    // straight through the level stretch.
    const auto expected = [&](std::uint8_t channel) {
        const int inverted = channel == 255 ? 0 : c[65535 - e[channel]];
        return static_cast<std::uint8_t>(inverted <= 175 ? 0 : (inverted - 175) * 255 / 80);
    };
    // Makes sure the blur is partly transparent inside the hole, so the alpha comparison below
    // does not merely compare 255 with 255.
    EXPECT_LT(blurred.At(60, 50).alpha, 255);
    for (int y = 30; y < 70; ++y)
        for (int x = 40; x < 80; ++x) {
            const TBGRAPixel b = blurred.At(x, y);
            ASSERT_EQ(image.At(x, y),
                      (TBGRAPixel{expected(b.blue), expected(b.green), expected(b.red), b.alpha}));
        }
    // A pixel that was opaque before the cleaning also ends with the blur's alpha, not its own.
    EXPECT_EQ(image.At(0, 0).alpha, blurred.At(0, 0).alpha);
}

} // namespace
} // namespace qv
