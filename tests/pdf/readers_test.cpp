// Documents written by the writer, read back by independent programs (qpdf, pdftoppm).
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include <fstream>

#include "pdf/document.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

// Checks that PDFs produced by the writer are valid and look right, using qpdf for the syntax and
// pdftoppm for the pixels. Each test builds a document, saves it with SaveToFile, passes the path
// to ExpectQpdfClean and then samples pages through Render. Both tools go through Run, which
// captures their output so a failed expectation can print it. Pixel lookups need coordinates
// inside a fully loaded picture, so the tests assert or expect the page size first.
struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    bool IsWhite(int x, int y) const {
        const std::uint8_t* p = &rgb[3 * (std::size_t(y) * width + x)];
        return p[0] > 250 && p[1] > 250 && p[2] > 250;
    }
};

// Scratch names of the running test, so that tests run in parallel do not share files.
std::string ScratchPath(const std::string& suffix) {
    // current_test_info() is null when no test is running, so this and its callers work only from
    // within a test.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return test::WorkPath(std::string(info->test_suite_name()) + "." + info->name() + suffix);
}

// Runs a command; returns its exit status and puts its output (both streams) in `output`.
int Run(const std::string& command, std::string& output) {
    // One log per test: each command overwrites the previous one's, so the text must be read back
    // before the next run.
    const std::string log = ScratchPath(".log");
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    output = test::ReadFileText(log);
    return status;
}

// Page `page` (from 1) rendered at 72 dpi, so one pixel is one point.
Pixmap Render(const std::string& pdf, int page) {
    const std::string prefix = ScratchPath(".rendered");
    std::string output;
    // With -singlefile the picture is named prefix.ppm, without a page number, which is the name
    // opened below.
    const int status = Run("pdftoppm -r 72 -f " + std::to_string(page) + " -l " +
                               std::to_string(page) + " -singlefile " + pdf + " " + prefix,
                           output);
    EXPECT_EQ(status, 0) << output;
    Pixmap pixmap;
    FILE* file = std::fopen((prefix + ".ppm").c_str(), "rb");
    if (!file)
        return pixmap;
    int maxValue = 0;
    if (std::fscanf(file, "P6 %d %d %d", &pixmap.width, &pixmap.height, &maxValue) == 3 &&
        maxValue == 255) {
        // Exactly one whitespace byte separates the PPM header from the pixels; left unread, it
        // would shift every colour component by one.
        std::fgetc(file);
        pixmap.rgb.resize(std::size_t(pixmap.width) * pixmap.height * 3);
        // Shrinks the buffer to the bytes actually read.
        pixmap.rgb.resize(std::fread(pixmap.rgb.data(), 1, pixmap.rgb.size(), file));
    }
    std::fclose(file);
    // Calls within a test share this name, so a leftover picture could pass for the result of a
    // later render that failed.
    std::remove((prefix + ".ppm").c_str());
    return pixmap;
}

void SaveToFile(TPDFDocument& doc, const std::string& path) {
    MemoryStream stream;
    doc.SaveToStream(stream);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a reader opens it.
    std::ofstream(path, std::ios::binary) << stream.Text();
}

void ExpectQpdfClean(const std::string& path) {
    std::string output;
    EXPECT_EQ(Run("qpdf --check " + path, output), 0) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_NE(output.find("No syntax or stream encoding errors found"), std::string::npos)
        << output;
}

TEST(Readers, WorkedExampleChecksAndRenders) {
    for (bool compressed : {false, true}) {
        TPDFDocument doc;
        if (compressed)
            doc.SetOptions({poCompressText});
        test::BuildWorkedExample(doc);
        const std::string path =
            test::WorkPath(compressed ? "readers-compressed.pdf" : "readers-plain.pdf");
        SaveToFile(doc, path);
        ExpectQpdfClean(path);

        // Page 1: A4 portrait, image inside 10 mm margins; page 2 landscape.
        const Pixmap first = Render(path, 1);
        ASSERT_EQ(first.width, 595);
        ASSERT_EQ(first.height, 842);
        EXPECT_FALSE(first.IsWhite(297, 421));
        // 10 mm is about 28 points, so a pixel 10 points in from both edges lies in the margin.
        EXPECT_TRUE(first.IsWhite(10, 10));
        EXPECT_TRUE(first.IsWhite(585, 832));
        const Pixmap second = Render(path, 2);
        ASSERT_EQ(second.width, 842);
        ASSERT_EQ(second.height, 595);
        EXPECT_FALSE(second.IsWhite(421, 297));
        EXPECT_TRUE(second.IsWhite(10, 10));
    }
}

TEST(Readers, ManyPagesOfEverySize) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    const auto jpeg = test::ReadFileBytes(test::DataPath("red-blue-32x24.jpg"));
    const TPDFPaperType papers[] = {ptA4, ptB5, ptLetter, ptLegal};
    int pages = 0;
    for (TPDFPaperType paper : papers) {
        for (TPDFPaperOrientation orientation : {ppoPortrait, ppoLandscape}) {
            TPDFPage& page = doc.Pages().AddPage();
            page.SetPaperType(paper);
            page.SetOrientation(orientation);
            section.AddPage(page);
            page.DrawImage(20, 20, 50, 40, doc.Images().AddJpegImage(jpeg, 32, 24));
            page.SetFont(doc.AddFont("Helvetica"), 12);
            page.SetColor(0x808080, false);
            page.WriteText(20, 5, "(" + std::to_string(++pages) + ")");
        }
    }
    TPDFPage& custom = doc.Pages().AddPage();
    custom.SetCustomPaper(516, 729);
    section.AddPage(custom);
    const std::string path = test::WorkPath("readers-sizes.pdf");
    SaveToFile(doc, path);
    ExpectQpdfClean(path);
    // Four papers in two orientations make eight pages, so page 8 is Legal landscape: 14 x 72 =
    // 1008 by 8.5 x 72 = 612.
    const Pixmap legalLandscape = Render(path, 8);
    EXPECT_EQ(legalLandscape.width, 1008);
    EXPECT_EQ(legalLandscape.height, 612);
    // Pixmap rows count from the top, PDF heights from the bottom. The image spans about 57 to 198
    // points across and 57 to 170 up, so (100, 80) falls within it.
    EXPECT_FALSE(legalLandscape.IsWhite(100, 612 - 80)); // inside the 50 x 40 mm image
    const Pixmap last = Render(path, 9);
    EXPECT_EQ(last.width, 516);
    EXPECT_EQ(last.height, 729);
}

} // namespace
} // namespace qv
