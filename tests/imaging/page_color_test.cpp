#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tiffio.h>
#include <vector>
#include <zlib.h>

#include "imaging/bilevel_encode.h"
#include "imaging/jpeg_encode.h"
#include "imaging/loader.h"
#include "imaging/page_color.h"
#include "imaging_test_util.h"

namespace qv {
namespace {

using testing_util::WriteFile;

// Strokes of text (3 pixels wide, lines of 9 strokes) and a black box (unless left out:
// wide ink is no text, for the automatic choice), on paper lit from
// nearly white at the left to a fifth of that at the right, ink a fifth of its paper: no
// single threshold separates ink and paper all across.
struct LitPage {
    TBGRABitmap bitmap;
    std::vector<bool> ink; // where ink was drawn
};

LitPage UnevenlyLitPage(bool withBox = true) {
    const int w = 400, h = 300;
    LitPage page{TBGRABitmap(w, h), std::vector<bool>(static_cast<std::size_t>(w) * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool stroke = y >= 30 && y < 230 && (y / 25) % 2 == 0 && x >= 20 && x < 380 &&
                                x % 12 < 3 && y % 25 < 18;
            const bool box = withBox && x >= 300 && x < 360 && y >= 235 && y < 295;
            page.ink[static_cast<std::size_t>(y) * w + x] = stroke || box;
            const double paper = 250.0 - 200.0 * x / (w - 1);
            const double v = stroke || box ? paper * 0.2 : paper;
            const auto c = static_cast<std::uint8_t>(v + ((x * 7 + y * 13) % 5) - 2);
            // A warm lamp: a little more red, less blue.
            page.bitmap.At(x, y) = {static_cast<std::uint8_t>(c * 0.9), c,
                                    static_cast<std::uint8_t>(std::min(255, c + 3)), 255};
        }
    return page;
}

TEST(Binarize, TextOnUnevenlyLitPaperStaysReadable) {
    const LitPage page = UnevenlyLitPage();
    const BitImage bits = Binarize(page.bitmap);
    ASSERT_EQ(bits.Width, 400);
    ASSERT_EQ(bits.Height, 300);
    ASSERT_EQ(bits.Stride, 50u);
    int inkHit = 0, inkTotal = 0, paperWrong = 0, paperTotal = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            if (page.ink[static_cast<std::size_t>(y) * 400 + x]) {
                ++inkTotal;
                inkHit += bits.Ink(x, y);
            } else {
                ++paperTotal;
                paperWrong += bits.Ink(x, y);
            }
        }
    EXPECT_GE(inkHit, inkTotal * 99 / 100) << inkTotal;
    EXPECT_LE(paperWrong, paperTotal / 200) << paperTotal;
    // The middle of the black box, wider than the neighbourhood, is ink too.
    EXPECT_TRUE(bits.Ink(330, 265));
}

TEST(Binarize, FlatPagesAndTinyOnes) {
    struct Case {
        int width, height;
        std::uint8_t grey;
        bool ink;
    } cases[] = {
        {64, 48, 255, false}, // white paper
        {64, 48, 128, false}, // flat grey: paper in the shade
        {64, 48, 0, true},    // black stays black
        {1, 1, 255, false},   {1, 1, 10, true}, {9, 1, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " grey " << int(c.grey));
        const BitImage bits =
            Binarize(TBGRABitmap(c.width, c.height, {c.grey, c.grey, c.grey, 255}));
        ASSERT_EQ(bits.Bits.size(), (c.width + 7) / 8 * std::size_t(c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(bits.Ink(x, y), c.ink) << x << "," << y;
    }
    EXPECT_TRUE(Binarize(TBGRABitmap()).Bits.empty());
}

// A pattern with runs of every length near the byte edges, rows of odd widths.
BitImage Pattern(int width, int height) {
    BitImage image{width, height, (static_cast<std::size_t>(width) + 7) / 8, {}};
    image.Bits.assign(image.Stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x * x + 3 * y) % 11 < 4 || (y > height / 2 && x < width / 3))
                image.Bits[y * image.Stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    return image;
}

// The Group 4 strip, put back into a TIFF file as its only strip, reads as the pattern
// (through the program's own TIFF reader): ink black, paper white.
TEST(EncodeFaxG4, ReadsBackAsTheImage) {
    for (const auto& [w, h] : {std::pair{1, 1}, {37, 23}, {64, 40}, {613, 97}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const BitImage image = Pattern(w, h);
        std::vector<std::uint8_t> strip = EncodeFaxG4(image);
        ASSERT_FALSE(strip.empty());
        const std::string path =
            std::string(QV_TEST_WORK_DIR) + "/g4-" + std::to_string(w) + ".tif";
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
        ASSERT_EQ(TIFFWriteRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
                  static_cast<tmsize_t>(strip.size()));
        TIFFClose(tif);
        const TBGRABitmap back = LoadBitmapFromFile(path);
        ASSERT_EQ(back.Width(), w);
        ASSERT_EQ(back.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(back.At(x, y).green, image.Ink(x, y) ? 0 : 255) << x << "," << y;
    }
    EXPECT_THROW(EncodeFaxG4(BitImage{}), EImageError);
}

TEST(EncodeFlateBits, InflatesToTheRowsWithPaperAsOne) {
    const BitImage image = Pattern(613, 97);
    const std::vector<std::uint8_t> packed = EncodeFlateBits(image);
    std::vector<std::uint8_t> rows(image.Bits.size());
    uLongf size = static_cast<uLongf>(rows.size());
    ASSERT_EQ(uncompress(rows.data(), &size, packed.data(), static_cast<uLong>(packed.size())),
              Z_OK);
    ASSERT_EQ(size, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], static_cast<std::uint8_t>(~image.Bits[i])) << i;
}

// The grey JPEG holds one component whose pixels are the grey of the source (up to the
// JPEG's loss), at the colour JPEG's quality.
TEST(JpegEncoder, GreyHasOneComponentOfTheSourcesGrey) {
    TBGRABitmap source(48, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            source.At(x, y) = {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6),
                               static_cast<std::uint8_t>(200 - x * 2), 255};
    JpegEncoder encoder;
    std::vector<std::uint8_t> grey, colour;
    encoder.EncodeGray(source, grey);
    encoder.Encode(source, colour);
    // Start of frame 0: length, precision, height, width, then the component count.
    const auto sof = [](const std::vector<std::uint8_t>& jpeg) {
        for (std::size_t i = 0; i + 9 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
                return int(jpeg[i + 9]);
        return -1;
    };
    EXPECT_EQ(sof(grey), 1);
    EXPECT_EQ(sof(colour), 3);
    EXPECT_LT(grey.size(), colour.size());
    const TBGRABitmap back = LoadBitmapFromFile(WriteFile("grey.jpg", grey));
    ASSERT_EQ(back.Width(), 48);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            ASSERT_EQ(back.At(x, y).red, back.At(x, y).blue);
            ASSERT_NEAR(back.At(x, y).green, GrayOf(source.At(x, y)), 6) << x << "," << y;
        }
    std::vector<std::uint8_t> none;
    EXPECT_THROW(encoder.EncodeGray(TBGRABitmap(), none), EImageError);
    EXPECT_THROW(encoder.EncodeGray(TBGRABitmap(65501, 1), none), EImageError);
}

// The preview shows the export's own conversion.
TEST(PreviewInColorMode, IsTheExportsConversion) {
    const LitPage page = UnevenlyLitPage(false);
    const BitImage bits = Binarize(page.bitmap);
    const TBGRABitmap bw = PreviewInColorMode(page.bitmap, ColorMode::Bw);
    const TBGRABitmap grey = PreviewInColorMode(page.bitmap, ColorMode::Gray);
    const TBGRABitmap colour = PreviewInColorMode(page.bitmap, ColorMode::Color);
    // A page of text on paper: the automatic choice is black and white.
    const TBGRABitmap automatic = PreviewInColorMode(page.bitmap, ColorMode::Auto);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const std::uint8_t b = bits.Ink(x, y) ? 0 : 255;
            ASSERT_EQ(bw.At(x, y), (TBGRAPixel{b, b, b, 255})) << x << "," << y;
            ASSERT_EQ(automatic.At(x, y), bw.At(x, y)) << x << "," << y;
            const std::uint8_t g = GrayOf(page.bitmap.At(x, y));
            ASSERT_EQ(grey.At(x, y), (TBGRAPixel{g, g, g, 255})) << x << "," << y;
            ASSERT_EQ(colour.At(x, y), page.bitmap.At(x, y)) << x << "," << y;
        }
}

// The measures behind the automatic choice, on pages whose answer is plain; the choice on
// real photos and scans is tested through the batch mode.
TEST(ChooseColorMode, PlainCases) {
    TBGRABitmap colourful(120, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            colourful.At(x, y) =
                x < 60 ? TBGRAPixel{30, 40, 220, 255} : TBGRAPixel{200, 120, 20, 255};
    TBGRABitmap greyRamp(120, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) {
            const auto g = static_cast<std::uint8_t>(x * 2);
            greyRamp.At(x, y) = {g, g, g, 255};
        }
    const LitPage lit = UnevenlyLitPage(false);
    const LitPage boxed = UnevenlyLitPage(true);
    const struct {
        const char* name;
        const TBGRABitmap& bitmap;
        ColorMode mode;
    } cases[] = {
        {"text on a warmly lit page", lit.bitmap, ColorMode::Bw},
        {"text and a wide black box", boxed.bitmap, ColorMode::Gray},
        {"red and blue halves", colourful, ColorMode::Color},
        {"grey ramp", greyRamp, ColorMode::Gray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PageColorMeasures m = MeasurePageColor(c.bitmap);
        EXPECT_EQ(ChooseColorMode(m), c.mode)
            << "colourfulness " << m.Colorfulness << ", paper " << m.Paper << ", ink " << m.Ink
            << ", between " << m.Between;
        EXPECT_EQ(ResolveColorMode(c.bitmap, ColorMode::Auto), c.mode);
        EXPECT_EQ(ResolveColorMode(c.bitmap, ColorMode::Gray), ColorMode::Gray);
    }
}

} // namespace
} // namespace qv
