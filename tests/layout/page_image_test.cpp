#include "layout/page_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/jpeg_encode.h"
#include "layout/size_plan.h"

namespace qv {
namespace {

PageGeometry A4() {
    PageGeometry geometry;
    geometry.ApplyPaperSize(0); // printable area 190 x 277 mm
    return geometry;
}

// Only images finer than the limit where placed are made smaller, both sides by one factor,
// rounded down so that neither side is finer than asked.
TEST(PageImage, SizeForDpi) {
    struct Case {
        int width, height, dpi;
        PixelSize expected;
    };
    const Case cases[] = {
        {1500, 1000, 0, {1500, 1000}},   // no limit
        {1500, 1000, 300, {1500, 1000}}, // 200.5 ppi: within
        {1500, 1000, 100, {748, 498}},   {1500, 1000, 150, {1122, 748}},
        {1000, 3000, 150, {545, 1635}}, // tall: the height fills 277 mm
        {4000, 3, 72, {538, 1}},        // never below one pixel
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SizeForDpi(A4(), c.width, c.height, c.dpi), c.expected)
            << c.width << " x " << c.height << " at " << c.dpi;
        const PixelSize size = SizeForDpi(A4(), c.width, c.height, c.dpi);
        if (c.dpi > 0) {
            EXPECT_LE(PlacedPpi(A4(), size.width, size.height), c.dpi + 1e-3);
        }
    }
}

std::vector<std::uint8_t> Jpeg(int width, int height) {
    std::vector<std::uint8_t> out;
    EncodeJpeg(TBGRABitmap(width, height, BGRAWhite), out);
    return out;
}

// A file kept as it is keeps its own colour space; one finer than the limit is not kept.
TEST(PageImage, KeepableJpeg) {
    const std::vector<std::uint8_t> rgb = Jpeg(300, 200);
    const auto kept = KeepableJpeg(rgb, A4(), 0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size, (PixelSize{300, 200}));
    EXPECT_EQ(kept->color.Space, "DeviceRGB");
    EXPECT_FALSE(kept->color.Inverted);
    EXPECT_TRUE(KeepableJpeg(rgb, A4(), 41)); // 40.1 pixels per inch
    EXPECT_FALSE(KeepableJpeg(rgb, A4(), 40));

    // The component count decides the space; an Adobe marker marks CMYK as inverted.
    std::vector<std::uint8_t> file = rgb;
    const std::uint8_t sof[] = {0xFF, 0xC0};
    const auto at = std::search(file.begin(), file.end(), sof, sof + 2) - file.begin();
    const std::uint8_t app14[] = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                  'e',  0,    100, 0,  0,   0,   0,   2};
    struct Case {
        std::uint8_t components;
        bool adobe;
        const char* space;
        bool inverted;
    };
    for (const Case& c : {Case{1, false, "DeviceGray", false}, Case{4, false, "DeviceCMYK", false},
                          Case{4, true, "DeviceCMYK", true}, Case{3, true, "DeviceRGB", false}}) {
        std::vector<std::uint8_t> changed = file;
        changed[static_cast<std::size_t>(at) + 9] = c.components;
        if (c.adobe)
            changed.insert(changed.begin() + 2, std::begin(app14), std::end(app14));
        const auto k = KeepableJpeg(changed, A4(), 0);
        ASSERT_TRUE(k) << c.space;
        EXPECT_EQ(k->color.Space, c.space);
        EXPECT_EQ(k->color.Inverted, c.inverted) << c.space;
    }
    EXPECT_FALSE(KeepableJpeg(std::vector<std::uint8_t>(rgb.begin(), rgb.end() - 2), A4(), 0));
}

// Detailed pages and flat ones, measured on their samples.
std::vector<PageCurve> Curves() {
    std::vector<PageCurve> curves;
    for (int kind = 0; kind < 3; ++kind) {
        TBGRABitmap page(1200, 900);
        std::uint32_t seed = 1 + kind;
        for (int y = 0; y < 900; ++y)
            for (int x = 0; x < 1200; ++x) {
                seed = seed * 1103515245u + 12345u;
                const int noise = kind == 0 ? int(seed >> 26) : kind == 1 ? int(seed >> 28) : 0;
                const auto v = static_cast<std::uint8_t>((x / 3 + y / 5 + noise * 4) % 256);
                page.At(x, y) = {v, static_cast<std::uint8_t>(255 - v), 128, 255};
            }
        curves.push_back(MeasurePage(page, A4(), 0));
    }
    return curves;
}

// A larger budget never gives a lower quality; a budget below the smallest file is said not
// to fit and gives every page its cheapest setting; the estimate stays within the budget.
TEST(SizePlan, QualityGrowsWithTheBudgetAndTheSmallestIsKnown) {
    const std::vector<PageCurve> curves = Curves();
    for (const PageCurve& curve : curves) {
        ASSERT_FALSE(curve.levels.empty());
        EXPECT_EQ(curve.levels[0].dpi, 0); // 160 ppi on A4: its own size first
        EXPECT_EQ(curve.levels[0].resolutionMse, 0);
        EXPECT_GT(curve.levels.back().resolutionMse, 0);
    }
    const SizePlan smallest = PlanForSize(curves, 0, false);
    EXPECT_FALSE(smallest.fits);
    double last = 0;
    for (const std::uint64_t budget : {smallest.estimatedBytes + 1000, std::uint64_t(150000),
                                       std::uint64_t(400000), std::uint64_t(4000000)}) {
        const SizePlan plan = PlanForSize(curves, budget, false);
        EXPECT_TRUE(plan.fits) << budget;
        EXPECT_LE(plan.estimatedBytes, budget);
        EXPECT_GE(plan.psnr, last) << budget;
        EXPECT_EQ(plan.pages.size(), curves.size());
        last = plan.psnr;
    }
    // Pages of different content get different settings for the same loss.
    const SizePlan middle = PlanForSize(curves, 150000, false);
    EXPECT_FALSE(middle.pages[0].quality == middle.pages[2].quality &&
                 middle.pages[0].dpi == middle.pages[2].dpi);
}

} // namespace
} // namespace qv
