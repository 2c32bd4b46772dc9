#include "export/page_image.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/decoders.h"

#include "export/size_plan.h"
#include "imaging/jpeg_encode.h"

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

// Whether the colour mode would leave a kept file as it is; Auto is resolved before asking.
TEST(PageImage, JpegKeepsMode) {
    const TPDFImageColor gray{"DeviceGray", false};
    const TPDFImageColor rgb{};
    const TPDFImageColor cmyk{"DeviceCMYK", true};
    struct Case {
        ColorMode mode;
        bool gray, rgb, cmyk;
    };
    for (const Case& c :
         {Case{ColorMode::Color, true, true, true}, Case{ColorMode::Gray, true, false, false},
          Case{ColorMode::Bw, false, false, false}, Case{ColorMode::Auto, false, false, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(JpegKeepsMode(gray, c.mode), c.gray);
        EXPECT_EQ(JpegKeepsMode(rgb, c.mode), c.rgb);
        EXPECT_EQ(JpegKeepsMode(cmyk, c.mode), c.cmyk);
    }
}

TBGRABitmap Decoded(const std::vector<std::uint8_t>& jpeg) {
    std::istringstream in(std::string(jpeg.begin(), jpeg.end()));
    TBGRABitmap bitmap;
    DecodeJpeg(in, bitmap);
    return bitmap;
}

// Every hue in smooth gradients: a colour photo to the automatic choice.
TBGRABitmap Colourful(int width, int height) {
    TBGRABitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.At(x, y) = {static_cast<std::uint8_t>(255 * x / width),
                               static_cast<std::uint8_t>(255 * y / height),
                               static_cast<std::uint8_t>(255 - 255 * x / width), 255};
    return bitmap;
}

// Red and blue stripes one pixel wide: colourful, and averaged to purple when made smaller.
TBGRABitmap Stripes(int width, int height) {
    TBGRABitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.At(x, y) = x % 2 ? TBGRAPixel{0, 0, 255, 255} : TBGRAPixel{255, 0, 0, 255};
    return bitmap;
}

// Dark strokes on white paper: what the automatic choice takes for black and white.
TBGRABitmap TextPage(int width, int height) {
    TBGRABitmap text(width, height, BGRAWhite);
    for (int y = height / 8; y < height * 7 / 8; ++y)
        for (int x = width / 10; x < width * 9 / 10; ++x)
            if (y % 16 < 9 && x % 7 < 2)
                text.At(x, y) = {20, 20, 20, 255};
    return text;
}

// One encode for every mode: first made smaller to the dpi, then turned grey or black and
// white, then coded at the quality, which black and white has none of. The default writes
// the bytes it always has.
TEST(PageImage, EncodeAppliesDpiThenColourThenQuality) {
    const TBGRABitmap stripes = Stripes(1500, 1000); // 200.5 ppi on A4
    TBGRABitmap blocks(1500, 1000);
    std::uint32_t seed = 7;
    for (int y = 0; y < 1000; y += 6)
        for (int x = 0; x < 1500; x += 6) {
            seed = seed * 1103515245u + 12345u;
            const TBGRAPixel p{static_cast<std::uint8_t>(seed >> 24),
                               static_cast<std::uint8_t>(seed >> 16),
                               static_cast<std::uint8_t>(seed >> 8), 255};
            for (int v = y; v < std::min(y + 6, 1000); ++v)
                for (int u = x; u < std::min(x + 6, 1500); ++u)
                    blocks.At(u, v) = p;
        }
    std::vector<std::uint8_t> always;
    EncodeJpeg(stripes, always);
    std::vector<std::uint8_t> out;
    const EncodedImage plain = EncodePageImage(stripes, A4(), OutputSettings{}, out);
    EXPECT_TRUE(out == always);
    EXPECT_EQ(plain.format, TPDFImageFormat::Jpeg());
    EXPECT_EQ(plain.size, (PixelSize{1500, 1000}));

    struct Case {
        ColorMode mode;
        int dpi;
        TPDFImageFormat format;
        PixelSize size;
    };
    const TPDFImageFormat bits = TPDFImageFormat::FaxG4Bits();
    for (const Case& c : {Case{ColorMode::Color, 100, TPDFImageFormat::Jpeg(), {748, 498}},
                          Case{ColorMode::Gray, 0, TPDFImageFormat::JpegGray(), {1500, 1000}},
                          Case{ColorMode::Gray, 100, TPDFImageFormat::JpegGray(), {748, 498}},
                          Case{ColorMode::Bw, 100, bits, {748, 498}}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " at " << c.dpi);
        OutputSettings settings;
        settings.color = c.mode;
        settings.dpi = c.dpi;
        std::vector<std::uint8_t> bytes;
        const EncodedImage image = EncodePageImage(stripes, A4(), settings, bytes);
        EXPECT_EQ(image.size, c.size);
        // The quality, on a page with detail that the smaller size keeps.
        std::map<int, std::vector<std::uint8_t>> byQuality;
        for (const int quality : {30, 90}) {
            settings.quality = quality;
            EncodePageImage(blocks, A4(), settings, byQuality[quality]);
        }
        if (c.mode == ColorMode::Bw) {
            // Group 4 or deflated, whichever was smaller: one grey bit either way.
            EXPECT_EQ(image.format.Bits, 1);
            EXPECT_TRUE(image.format.Gray());
            EXPECT_TRUE(image.format.Filter == ifCCITTFax || image.format.Filter == ifFlate);
            EXPECT_TRUE(byQuality[30] == byQuality[90]);
            continue;
        }
        EXPECT_EQ(image.format, c.format);
        EXPECT_LT(byQuality[30].size(), byQuality[90].size());
        // Made smaller by averaging before the colour: no stripe is left.
        const TBGRABitmap decoded = Decoded(bytes);
        ASSERT_EQ(decoded.Width(), c.size.width);
        const TBGRAPixel middle = decoded.At(c.size.width / 2, c.size.height / 2);
        if (c.mode == ColorMode::Gray) {
            EXPECT_EQ(middle.red, middle.blue);
        }
        if (c.dpi > 0) {
            const TBGRAPixel purple{128, 0, 128, 255};
            const int expected = c.mode == ColorMode::Gray ? GrayOf(purple) : 128;
            EXPECT_NEAR(middle.red, expected, 12);
            EXPECT_NEAR(middle.blue, expected, 12);
        }
    }
    // Auto judges the page it writes: text stays black and white when made smaller.
    OutputSettings automatic;
    automatic.color = ColorMode::Auto;
    automatic.dpi = 100;
    const TBGRABitmap text = TextPage(1500, 1000);
    out.clear();
    EXPECT_EQ(EncodePageImage(text, A4(), automatic, out).format.Bits, 1);
    EXPECT_EQ(PageColorMode(text, A4(), 100, ColorMode::Auto), ColorMode::Bw);
    const TBGRABitmap colourful = Colourful(1500, 1000);
    EXPECT_EQ(PageColorMode(colourful, A4(), 100, ColorMode::Auto), ColorMode::Color);
    out.clear();
    EXPECT_EQ(EncodePageImage(colourful, A4(), automatic, out).format, TPDFImageFormat::Jpeg());
    EXPECT_EQ(PageColorMode(text, A4(), 100, ColorMode::Gray), ColorMode::Gray);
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

// Bytes go where they take the most loss away: a page whose loss hardly falls with more bytes
// (noise) stays cheap, and a page that gains much from them (smooth) gets the better quality,
// where the same loss on both would spend the budget on the noisy page.
TEST(SizePlan, BytesGoWhereTheyTakeTheMostLossAway) {
    const auto curve = [](std::vector<double> bytesPerPixel, std::vector<double> mse) {
        PageCurve page;
        PageCurve::Level level;
        level.size = {1000, 1000};
        level.bytesPerPixel = std::move(bytesPerPixel);
        level.codingMse = std::move(mse);
        page.levels.push_back(level);
        return page;
    };
    ASSERT_EQ(PlanQualities().size(), 6u);
    const PageCurve noisy = curve({0.1, 0.2, 0.4, 0.8, 1.6, 3.2}, {60, 55, 50, 45, 40, 35});
    const PageCurve smooth = curve({0.1, 0.15, 0.2, 0.25, 0.3, 0.35}, {60, 20, 8, 3, 1, 0.5});
    const SizePlan plan = PlanForSize({noisy, smooth}, 460000, false);
    ASSERT_TRUE(plan.fits);
    EXPECT_LE(plan.estimatedBytes, 460000u);
    EXPECT_GE(plan.pages[1].quality, 60);
    EXPECT_LE(plan.pages[0].quality, 20);
}

// Grey pages are planned as grey JPEGs; black-and-white pages have no quality to lower and
// count at their exact size, which the correction of the estimates does not touch.
TEST(SizePlan, GreyAndBlackAndWhitePages) {
    const std::vector<PageCurve> curves = Curves();
    const TBGRABitmap colourful = Colourful(1200, 900);
    const PageCurve colour = MeasurePage(colourful, A4(), 0);
    const PageCurve grey = MeasurePage(colourful, A4(), 0, ColorMode::Gray);
    EXPECT_EQ(colour.color, ColorMode::Color);
    ASSERT_EQ(grey.color, ColorMode::Gray);
    ASSERT_EQ(grey.levels.size(), colour.levels.size());
    for (std::size_t l = 0; l < grey.levels.size(); ++l)
        for (std::size_t q = 0; q < PlanQualities().size(); ++q)
            EXPECT_LT(grey.levels[l].bytesPerPixel[q], colour.levels[l].bytesPerPixel[q])
                << l << " " << q;

    const TBGRABitmap text = TextPage(1200, 900);
    const PageCurve bw = MeasurePage(text, A4(), 100, ColorMode::Auto);
    ASSERT_EQ(bw.color, ColorMode::Bw);
    EXPECT_TRUE(bw.levels.empty());
    OutputSettings bits;
    bits.color = ColorMode::Bw;
    bits.dpi = 100;
    std::vector<std::uint8_t> written;
    EncodePageImage(text, A4(), bits, written);
    EXPECT_EQ(bw.bitsBytes, written.size());
    EXPECT_EQ(bw.bitsDpi, 100);

    for (const double scale : {1.0, 2.0}) {
        for (const std::uint64_t budget : {std::uint64_t(0), std::uint64_t(400000)}) {
            SCOPED_TRACE(testing::Message() << scale << " " << budget);
            const SizePlan alone = PlanForSize({grey}, budget, false, scale);
            const SizePlan both =
                PlanForSize({grey, bw}, budget + bw.bitsBytes + 480, false, scale);
            ASSERT_EQ(both.pages.size(), 2u);
            EXPECT_EQ(both.pages[0].color, ColorMode::Gray);
            EXPECT_EQ(both.pages[0].quality, alone.pages[0].quality);
            EXPECT_EQ(both.pages[0].dpi, alone.pages[0].dpi);
            EXPECT_EQ(both.pages[1].color, ColorMode::Bw);
            EXPECT_EQ(both.pages[1].dpi, 100);
            EXPECT_EQ(both.estimatedBytes - alone.estimatedBytes,
                      bw.bitsBytes + EstimatedOverhead(2, false) - EstimatedOverhead(1, false));
        }
    }
}

} // namespace
} // namespace qv
