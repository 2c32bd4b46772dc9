/*
 * Pins down the numbers of the page layout: paper sizes, printable area, image fit, page number
 * width and position. The tests follow the path of a page: a paper index fills a PageGeometry, the
 * margins cut its printable area, FitImage scales and centres an image there, and the page number
 * is set under the result. Millimetre rectangles measure y from the bottom edge of the sheet,
 * point rectangles from the top. Values computed the same way on both sides are compared exactly,
 * and rounded decimals serve for the tabulated ones.
 */
#include "layout/geometry.h"
#include "pdf/fonts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>

namespace qv {
namespace {

// Rounds to the precision the tables of numbers are given in.
double Round(double value, int decimals) {
    // Dividing a whole number by an exact power of ten gives the same double as the decimal
    // literal in a table, so EXPECT_EQ works on the result: 595.27559 at 4 decimals becomes
    // 5952756 / 10000, which is 595.2756.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

TEST(PaperTable, ComboItemsAndMillimetres) {
    struct Row {
        const char* item;
        float width, height;
    };
    // The array is sized by PaperSizeCount, so extra rows do not compile, while a larger count
    // without new rows leaves zeroed ones that fail below.
    const Row rows[PaperSizeCount] = {
        {"A4  \xE2\x96\x8A", 210, 297},     {"A4  \xE2\x96\x85", 297, 210},
        {"B5  \xE2\x96\x8A", 182, 257},     {"B5  \xE2\x96\x85", 257, 182},
        {"Letter  \xE2\x96\x8A", 216, 279}, {"Letter  \xE2\x96\x85", 279, 216},
        {"Legal  \xE2\x96\x8A", 216, 356},  {"Legal  \xE2\x96\x85", 356, 216},
    };
    for (int i = 0; i < PaperSizeCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PaperTable[i].ComboItem, rows[i].item);
        EXPECT_EQ(PaperTable[i].WidthMm, rows[i].width);
        EXPECT_EQ(PaperTable[i].HeightMm, rows[i].height);
        // Even indexes are portrait and the odd one after each is the same sheet turned, with its
        // sides swapped.
        EXPECT_EQ(IsLandscapeIndex(i), i % 2 == 1);
    }
}

TEST(PaperTable, PointsAndRatios) {
    struct Row {
        double widthPt, heightPt, ratio;
    };
    // Points are mm * 72 / 25.4, so 210 mm gives 595.2756; the ratio is width over height, 210 /
    // 297 = 0.70707.
    const Row rows[PaperSizeCount] = {
        {595.2756, 841.8898, 0.70707},  {841.8898, 595.2756, 1.41429},
        {515.9055, 728.5040, 0.70817},  {728.5040, 515.9055, 1.41209},
        {612.2834, 790.8661, 0.77419},  {790.8661, 612.2834, 1.29167},
        {612.2834, 1009.1339, 0.60674}, {1009.1339, 612.2834, 1.64815},
    };
    // One geometry serves the whole loop, so a field that a call failed to update would still hold
    // the previous paper's value.
    PageGeometry g;
    for (int i = 0; i < PaperSizeCount; ++i) {
        SCOPED_TRACE(i);
        g.ApplyPaperSize(i);
        EXPECT_EQ(Round(g.PaperWidthPt, 4), rows[i].widthPt);
        EXPECT_EQ(Round(g.PaperHeightPt, 4), rows[i].heightPt);
        EXPECT_EQ(Round(g.PaperRatio, 5), rows[i].ratio);
        EXPECT_EQ(g.PaperSizePt, (PointF{g.PaperWidthPt, g.PaperHeightPt}));
        EXPECT_EQ(g.PaperRatio, g.PaperWidthPt / g.PaperHeightPt);
    }
}

TEST(PaperTable, ConversionPrecision) {
    // Product in single, division in double, result rounded to single.
    const float mm = 0.1f;
    // A tenth has no exact binary form, so the comparison is sensitive to where the rounding
    // happens.
    EXPECT_EQ(DotsFromMm(mm, 72), static_cast<float>(static_cast<double>(mm * 72.0f) / 25.4));
    EXPECT_EQ(MmFromDots(12.0f, 72), static_cast<float>(12.0 * 25.4 / 72));
    EXPECT_EQ(Round(MmFromDots(12.0f, 72), 4), 4.2333);
    // 25.4 mm is one inch, so the conversion must return the resolution itself with no rounding
    // error left.
    EXPECT_EQ(DotsFromMm(25.4f, 72), 72.0f);
    EXPECT_EQ(MmFromDots(72.0f, 72), 25.4f);
    EXPECT_EQ(DotsFromMm(25.4f, 300), 300.0f);
}

TEST(PageGeometry, StartsAsLetterPortraitWithMarginsOfTen) {
    const PageGeometry g;
    EXPECT_EQ(g.PaperWidthMm, 216);
    EXPECT_EQ(g.PaperHeightMm, 279);
    // The points must be filled in from the start, before any ApplyPaperSize call; the sheet is
    // the one at index 4.
    EXPECT_EQ(g.PaperWidthPt, DotsFromMm(216, 72));
    EXPECT_EQ(g.PaperHeightPt, DotsFromMm(279, 72));
    EXPECT_EQ(g.MarginLeft, 10);
    EXPECT_EQ(g.MarginRight, 10);
    EXPECT_EQ(g.MarginTop, 10);
    EXPECT_EQ(g.MarginBottom, 10);
}

TEST(PageGeometry, IndexOutsideTableKeepsMillimetresAndRecomputesPoints) {
    for (const int index : {-1, 8, 1000}) {
        SCOPED_TRACE(index);
        PageGeometry g;
        // Index 3 is 257 x 182, unlike the starting sheet, so a bad index that fell back to the
        // defaults would show.
        g.ApplyPaperSize(3);
        // Points out of step with the millimetres, as if set by hand: the call must
        // recompute them from the kept millimetres.
        g.PaperWidthPt = g.PaperHeightPt = g.PaperRatio = 1;
        g.PaperSizePt = {1, 1};
        g.ApplyPaperSize(index);
        EXPECT_EQ(g.PaperWidthMm, 257);
        EXPECT_EQ(g.PaperHeightMm, 182);
        EXPECT_EQ(Round(g.PaperWidthPt, 4), 728.5040);
        EXPECT_EQ(Round(g.PaperHeightPt, 4), 515.9055);
        EXPECT_EQ(g.PaperSizePt, (PointF{g.PaperWidthPt, g.PaperHeightPt}));
        EXPECT_EQ(Round(g.PaperRatio, 5), 1.41209);
    }
}

TEST(PageGeometry, PrintableArea) {
    PageGeometry g;
    g.ApplyPaperSize(0);
    g.MarginLeft = 5;
    g.MarginRight = 7;
    g.MarginTop = 11;
    g.MarginBottom = 13;
    // Here y is the bottom margin, 13. The size is 210 - 5 - 7 = 198 by 297 - 11 - 13 = 273.
    EXPECT_EQ(g.PrintableAreaMm(), (RectF{5, 13, 198, 273}));
    const RectF pt = g.PrintableAreaPt();
    EXPECT_EQ(pt.x, DotsFromMm(5, 72));
    // In points y is the top margin instead, 11 mm.
    EXPECT_EQ(pt.y, DotsFromMm(11, 72));
    EXPECT_EQ(pt.width, g.PaperSizePt.x - DotsFromMm(5, 72) - DotsFromMm(7, 72));
    EXPECT_EQ(pt.height, g.PaperSizePt.y - DotsFromMm(11, 72) - DotsFromMm(13, 72));
}

// One fit with its expected rectangle, y counted from the bottom of the sheet. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct FitCase {
    const char* name;
    int paper;
    int left, right, top, bottom;
    int pixelWidth, pixelHeight;
    double x, y, width, height; // millimetres, to 2 decimals
};

class ImageFitMm : public testing::TestWithParam<FitCase> {};

TEST_P(ImageFitMm, WorkedExamples) {
    const FitCase& c = GetParam();
    PageGeometry g;
    g.ApplyPaperSize(c.paper);
    g.MarginLeft = c.left;
    g.MarginRight = c.right;
    g.MarginTop = c.top;
    g.MarginBottom = c.bottom;
    const RectF r = FitImage(g.PrintableAreaMm(), c.pixelWidth, c.pixelHeight);
    EXPECT_EQ(Round(r.x, 2), c.x);
    EXPECT_EQ(Round(r.y, 2), c.y);
    EXPECT_EQ(Round(r.width, 2), c.width);
    EXPECT_EQ(Round(r.height, 2), c.height);
}

// The width's scale is tried first. A 3000 x 4000 image in 190 x 277 becomes 190 x 253.33 and is
// centred at y = 10 + (277 - 253.33) / 2 = 21.83. The square in 259 x 196 would be 259 high, so
// the height decides: 196 x 196 at x = 10 + 63 / 2 = 41.5.
INSTANTIATE_TEST_SUITE_P(
    Geometry, ImageFitMm,
    testing::Values(
        FitCase{"A4PortraitPhoto", 0, 10, 10, 10, 10, 3000, 4000, 10, 21.83, 190, 253.33},
        FitCase{"A4LandscapePhoto", 0, 10, 10, 10, 10, 4000, 3000, 10, 77.25, 190, 142.5},
        FitCase{"SquareOnLetterLandscape", 5, 10, 10, 10, 10, 2000, 2000, 41.5, 10, 196, 196},
        // A small image is enlarged to the printable width.
        FitCase{"SmallImageEnlarged", 4, 10, 10, 10, 10, 100, 50, 10, 90.5, 196, 98},
        // Unequal margins: the area is 216-3-20 x 279-40-7.
        FitCase{"UnequalMargins", 4, 3, 20, 40, 7, 193, 232, 3, 7, 193, 232}),
    [](const testing::TestParamInfo<FitCase>& row) { return std::string(row.param.name); });

TEST(ImageFit, ExactFitTouchesAllMargins) {
    // 190 x 277 mm area, image of the same proportions: fills it exactly.
    const RectF area{10, 10, 190, 277};
    const RectF r = FitImage(area, 1900, 2770);
    EXPECT_EQ(r.x, 10.0f);
    EXPECT_EQ(r.y, 10.0f);
    EXPECT_EQ(r.width, 190.0f);
    EXPECT_EQ(r.height, 277.0f);
}

TEST(ImageFit, EqualHeightKeepsWidthScale) {
    // H * (A / W) == B exactly: the width's scale stays, so the width is exactly A.
    const RectF area{0, 0, 300, 150};
    // The scale 300 / 200 = 1.5 is exact in binary, so the tie is really reached and not decided
    // by rounding.
    const RectF r = FitImage(area, 200, 100);
    EXPECT_EQ(r.width, 300.0f);
    EXPECT_EQ(r.height, 150.0f);
}

TEST(ImageFit, KeepsProportionsWithAnyMargins) {
    PageGeometry g;
    for (int paper = 0; paper < PaperSizeCount; ++paper) {
        g.ApplyPaperSize(paper);
        // Even the shortest side, 182 mm, keeps 182 - 61 = 121 mm after the largest pair of
        // margins, so the area is never empty.
        for (const auto& [l, r, t, b] :
             {std::array{1, 60, 17, 3}, std::array{60, 1, 1, 60}, std::array{33, 2, 45, 9}}) {
            g.MarginLeft = l;
            g.MarginRight = r;
            g.MarginTop = t;
            g.MarginBottom = b;
            for (const auto& [w, h] :
                 {std::pair{4000, 3000}, std::pair{3, 997}, std::pair{1, 1}, std::pair{65500, 7}}) {
                SCOPED_TRACE(testing::Message() << paper << ' ' << l << ',' << r << ',' << t << ','
                                                << b << ' ' << w << 'x' << h);
                const RectF area = g.PrintableAreaMm();
                const RectF fit = FitImage(area, w, h);
                // The tolerance grows with the ratio, since 65500 x 7 gives about 9357 and 3 x 997
                // about 0.003.
                EXPECT_NEAR(fit.width / fit.height, static_cast<double>(w) / h, 1e-5 * w / h);
                // Inside the area, and touching it along one axis.
                EXPECT_GE(fit.x, area.x - 1e-4);
                EXPECT_GE(fit.y, area.y - 1e-4);
                EXPECT_LE(fit.x + fit.width, area.x + area.width + 1e-3);
                EXPECT_LE(fit.y + fit.height, area.y + area.height + 1e-3);
                // Without this check an image scaled too small would still pass as inside the
                // area.
                EXPECT_TRUE(std::abs(fit.width - area.width) < 1e-4 ||
                            std::abs(fit.height - area.height) < 1e-4);
            }
        }
    }
}

TEST(ImageFit, PreviewInPointsMatchesExportInMillimetres) {
    // The preview lays out in points from the top; the same image must cover the same
    // part of the sheet as in the export, measured from the bottom in millimetres.
    PageGeometry g;
    g.ApplyPaperSize(2);
    g.MarginLeft = 12;
    g.MarginRight = 4;
    g.MarginTop = 30;
    g.MarginBottom = 8;
    const RectF mm = FitImage(g.PrintableAreaMm(), 3000, 4000);
    const RectF pt = FitImage(g.PrintableAreaPt(), 3000, 4000);
    EXPECT_NEAR(pt.x, DotsFromMm(mm.x, 72), 1e-3);
    EXPECT_NEAR(pt.width, DotsFromMm(mm.width, 72), 1e-3);
    // Flipping the axis turns the image's top edge into y. Here the height decides: 8 + 219 = 227
    // mm from the bottom, which is 257 - 227 = 30 mm from the top, the top margin.
    EXPECT_NEAR(pt.y, g.PaperHeightPt - DotsFromMm(mm.y + mm.height, 72), 1e-3);
}

struct NumberCase {
    int page, count;
    const char* text;
    double width;        // points, 3 decimals
    // The text width in millimetres; the expected start lies a third of it left of the image's
    // centre, as 10.954 / 3 = 3.651.
    double t;            // millimetres, 3 decimals
    double leftOfCentre; // millimetres, 3 decimals
};

TEST(PageNumber, WidthAndPosition) {
    const NumberCase cases[] = {
        {1, 5, "1 / 5", 31.052, 10.954, 3.651},
        {12, 34, "12 / 34", 48.803, 17.216, 5.739},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = PageNumberText(c.page, c.count);
        EXPECT_EQ(text, c.text);
        // For "1 / 5" the sum is 2 * 1139 + 3 * 569 = 3985, and 3985 * 12 / 1540 = 31.052.
        const float width = PageNumberWidth(text, 12);
        EXPECT_EQ(Round(width, 3), c.width);
        EXPECT_EQ(Round(MmFromDots(width, 72), 3), c.t);
        const RectF image{10, 21.83f, 190, 253.33f};
        const PointF p = PageNumberPosition(image, text);
        EXPECT_EQ(Round(image.x + image.width * 0.5 - p.x, 3), c.leftOfCentre);
        // With y growing upwards, subtracting 12 points puts the baseline below the image.
        EXPECT_EQ(p.y, image.y - MmFromDots(12.0f, 72));
        EXPECT_EQ(Round(image.y - p.y, 4), 4.2333);
    }
}

TEST(PageNumber, WidthTableIsTheWritersHelvetica) {
    // Two copies of one table: a typo in either would move page numbers or underlines.
    const TPDFFontWidths& writer = StandardFontWidths("Helvetica");
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(CharWidths[c], writer[c]) << c;
}

TEST(PageNumber, WidthTable) {
    EXPECT_EQ(CharWidths[' '], 569);
    EXPECT_EQ(CharWidths['/'], 569);
    // Digits share one width, so the width of a page number depends on how many digits it has, not
    // on which.
    for (int c = '0'; c <= '9'; ++c)
        EXPECT_EQ(CharWidths[c], 1139);
    EXPECT_EQ(CharWidths['A'], 1366);
    for (int c = 0; c < 256; ++c) {
        if (c < 32 || (c >= 127 && c < 160)) {
            EXPECT_EQ(CharWidths[c], 1536) << c;
        }
    }
    // The sum is taken byte by byte, so a UTF-8 character counts once per byte; the
    // divisor is 1540 and the size multiplies.
    EXPECT_EQ(PageNumberWidth("\xC3\xA9", 10), static_cast<float>(10.0 * (1366 + 1509) / 1540));
    EXPECT_EQ(PageNumberWidth("", 12), 0.0f);
}

} // namespace
} // namespace qv
