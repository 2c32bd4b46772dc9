// Real image files through the loader and the export into PDFs that qpdf accepts; the pages
// rendered by pdftoppm at 72 dpi (one pixel per point) must show each image where the fit
// puts it and the page number under it.
#include "export/export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/loader.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

bool HaveTools() {
    return std::system("command -v qpdf >/dev/null 2>&1 && command -v pdftoppm >/dev/null 2>&1") ==
           0;
}

int RunQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

float Points(float mm) {
    return DotsFromMm(mm, 72);
}

struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1; // right, bottom exclusive
    bool Empty() const { return right < 0; }
    void Add(int x, int y) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
    }
};

// Pixels that differ visibly from the white sheet, within rows [fromRow, toRow).
Box InkBox(const TBGRABitmap& page, int fromRow, int toRow) {
    Box box;
    for (int y = std::max(0, fromRow); y < std::min(page.Height(), toRow); ++y)
        for (int x = 0; x < page.Width(); ++x) {
            const TBGRAPixel p = page.At(x, y);
            if (std::min({p.red, p.green, p.blue}) < 245)
                box.Add(x, y);
        }
    return box;
}

struct RenderCase {
    const char* name;
    int paper;
    int left, right, top, bottom;
    bool pageNumbers;
    int sheetWidth, sheetHeight; // the media box, in points
};

class RenderedExport : public testing::TestWithParam<RenderCase> {};

TEST_P(RenderedExport, ImagesLieWhereTheFitPutsThem) {
    if (!HaveTools())
        GTEST_SKIP() << "qpdf or pdftoppm missing";
    const RenderCase& c = GetParam();
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "render" / c.name;
    fs::remove_all(folder);
    fs::create_directories(folder);

    const char* files[] = {"photo-320x240.jpg", "transparent-border-90x150.png",
                           "noise-200x120.gif", "gradient-150x100.webp"};
    std::vector<TBGRABitmap> bitmaps;
    for (const char* name : files)
        bitmaps.push_back(LoadBitmapFromFile(std::string(QV_TEST_DATA_DIR) + "/layout/" + name));

    PageGeometry geometry;
    geometry.ApplyPaperSize(c.paper);
    geometry.MarginLeft = c.left;
    geometry.MarginRight = c.right;
    geometry.MarginTop = c.top;
    geometry.MarginBottom = c.bottom;
    const fs::path pdf = folder / "out.pdf";
    PdfExportSession session(geometry, c.paper, c.pageNumbers, pdf.string());
    std::vector<std::uint8_t> bytes;
    for (const TBGRABitmap& bitmap : bitmaps) {
        bytes.clear();
        const EncodedImage image = EncodePageImage(bitmap, geometry, {}, bytes);
        session.AddEncodedPage(image.format, bytes, image.size.width, image.size.height);
    }
    ASSERT_EQ(session.Finish(), 4);
    EXPECT_EQ(RunQuietly("qpdf --check " + Quoted(pdf)), 0);

    const int sheetWidth = c.sheetWidth;
    const int sheetHeight = c.sheetHeight;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        const fs::path png = folder / ("page" + std::to_string(i + 1));
        ASSERT_EQ(RunQuietly("pdftoppm -r 72 -png -singlefile -f " + std::to_string(i + 1) +
                             " -l " + std::to_string(i + 1) + " " + Quoted(pdf) + " " +
                             Quoted(png)),
                  0);
        const TBGRABitmap page = LoadBitmapFromFile(png.string() + ".png");
        ASSERT_EQ(page.Width(), sheetWidth);
        ASSERT_EQ(page.Height(), sheetHeight);

        // The fit in millimetres from the bottom, in pixels from the top.
        const RectF fit =
            FitImage(geometry.PrintableAreaMm(), bitmaps[i].Width(), bitmaps[i].Height());
        const float left = Points(fit.x);
        const float right = Points(fit.x + fit.width);
        const float top = sheetHeight - Points(fit.y + fit.height);
        const float bottom = sheetHeight - Points(fit.y);
        // Digits reach about 8.6 pt above their baseline, which is 12 pt below the image:
        // the three rows under the image are blank.
        const Box image = InkBox(page, 0, static_cast<int>(bottom) + 3);
        ASSERT_FALSE(image.Empty());
        EXPECT_NEAR(image.left, left, 1.0);
        EXPECT_NEAR(image.right, right, 1.0);
        EXPECT_NEAR(image.top, top, 1.0);
        EXPECT_NEAR(image.bottom, bottom, 1.0);

        const Box number = InkBox(page, static_cast<int>(bottom) + 3, sheetHeight);
        if (!c.pageNumbers) {
            EXPECT_TRUE(number.Empty());
            continue;
        }
        ASSERT_FALSE(number.Empty());
        const std::string text = PageNumberText(i + 1, 4);
        const PointF start = PageNumberPosition(fit, text);
        const float baseline = sheetHeight - Points(start.y);
        EXPECT_GE(number.left, Points(start.x) - 1);
        EXPECT_LE(number.right, Points(start.x) + PageNumberWidth(text, 12));
        // The slash reaches a little below the baseline and above the digits (9.1 pt at
        // 12 pt); edge pixels are blended.
        EXPECT_GE(number.bottom, baseline - 1);
        EXPECT_LE(number.bottom, baseline + 2);
        EXPECT_GE(number.bottom - number.top, 8);
        EXPECT_LE(number.bottom - number.top, 12);
        const TBGRAPixel ink = page.At(number.left, number.top);
        EXPECT_TRUE(ink.red == ink.green && ink.green == ink.blue) << "grey";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Export, RenderedExport,
    testing::Values(RenderCase{"LetterPortraitNumbers", 4, 10, 10, 10, 10, true, 612, 792},
                    RenderCase{"A4LandscapeUnequalMargins", 1, 5, 30, 15, 20, false, 842, 595},
                    RenderCase{"B5NarrowMarginsNumbers", 2, 12, 1, 1, 15, true, 516, 729},
                    RenderCase{"LegalLandscapeNumbers", 7, 40, 3, 8, 25, true, 1008, 612}),
    [](const testing::TestParamInfo<RenderCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace qv
