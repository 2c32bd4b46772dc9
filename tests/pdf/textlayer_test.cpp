// The invisible text layer: read back by poppler (pdftotext, pdftoppm) and qpdf.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <zlib.h>

#include "pdf/document.h"
#include "pdf/textlayer.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

std::string Scratch(const std::string& suffix) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return test::WorkPath(std::string(info->test_suite_name()) + "." + info->name() + suffix);
}

// Runs a command; its exit status, and both its streams in `output`.
int RunCommand(const std::string& command, std::string& output) {
    const std::string log = Scratch(".log");
    const int status = std::system((command + " >" + log + " 2>&1").c_str());
    output = test::ReadFileText(log);
    return status;
}

// The image of the pages: 640 x 480 white pixels, one bit each.
constexpr int ImageWidth = 640;
constexpr int ImageHeight = 480;
// Where it is drawn, in millimetres from the lower-left corner of an A4 page.
constexpr float ImageX = 10, ImageY = 20, ImageW = 160, ImageH = 120;

std::vector<std::uint8_t> WhiteBits() {
    const std::vector<std::uint8_t> rows(ImageWidth / 8 * ImageHeight, 0xFF);
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<std::uint8_t> out(size);
    compress(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
    out.resize(size);
    return out;
}

// Two blocks of words; those of a block are set in one size, the median of their heights,
// each centred on its own box (the last number: the height each gets).
struct Word {
    TPDFImageWord word;
    float height;
};
const std::vector<Word>& Table() {
    static const std::vector<Word> table{
        {{"Hello", 40, 40, 200, 80, 0, 0}, 40},
        {{"world", 230, 44, 400, 84, 0, 0}, 40},
        {{"Gr\xC3\xBC\xC3\x9F"
          "e",
          40, 120, 260, 170, 1, 1},
         30},
        {{"(na\xC3\xAFve)", 270, 130, 390, 160, 1, 1}, 30},
        {{"x", 400, 140, 420, 160, 1, 1}, 30},
    };
    return table;
}

TPDFImageText Words() {
    TPDFImageText text;
    text.Width = ImageWidth;
    text.Height = ImageHeight;
    for (const Word& w : Table())
        text.Words.push_back(w.word);
    return text;
}

// One A4 page with the white image, the words over it when asked, and a grey page number.
std::string Document(bool withText) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    TPDFPage& page = doc.Pages().AddPage();
    page.SetPaperType(ptA4);
    page.SetUnitOfMeasure(uomMillimeters);
    section.AddPage(page);
    const std::vector<std::uint8_t> bits = WhiteBits();
    const std::int32_t image =
        doc.Images().AddImage(TPDFImageFormat::FlateBits(), bits, ImageWidth, ImageHeight);
    page.DrawImage(ImageX, ImageY, ImageW, ImageH, image);
    if (withText)
        page.DrawInvisibleText(ImageX, ImageY, ImageW, ImageH, Words());
    page.SetFont(doc.AddFont("Helvetica"), 12);
    page.SetColor(0x808080, false);
    page.WriteText(100, 10, "1 / 1");
    return test::Save(doc);
}

struct Box {
    std::string text;
    double xMin, yMin, xMax, yMax;
};

std::vector<Box> BoxesOf(const std::string& pdf) {
    std::string html;
    EXPECT_EQ(RunCommand("pdftotext -bbox " + pdf + " -", html), 0) << html;
    std::vector<Box> boxes;
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" )re"
                          R"re(yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
        boxes.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]),
                         std::stod((*it)[4])});
    return boxes;
}

TEST(TextLayer, WordsComeBackInTheirBoxes) {
    const std::string pdf = Scratch(".pdf");
    test::WriteFile(pdf, Document(true));
    std::string output;
    EXPECT_EQ(RunCommand("qpdf --check " + pdf, output), 0) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;

    EXPECT_EQ(RunCommand("pdftotext " + pdf + " -", output), 0);
    EXPECT_NE(output.find("Hello world"), std::string::npos) << output;
    EXPECT_NE(output.find("Gr\xC3\xBC\xC3\x9F"
                          "e (na\xC3\xAFve)"),
              std::string::npos)
        << output;

    // Page points, y from the top as pdftotext gives them.
    constexpr double Pt = 72 / 25.4;
    const double pageHeight = 842;
    const double scale = ImageW / ImageWidth * Pt;
    const double imageTop = pageHeight - (ImageY + ImageH) * Pt;
    std::vector<Box> boxes = BoxesOf(pdf);
    // The page number is a word of its own, after the layer.
    ASSERT_EQ(boxes.size(), Table().size() + 3);
    for (std::size_t i = 0; i < Table().size(); ++i) {
        const TPDFImageWord& word = Table()[i].word;
        SCOPED_TRACE(word.Text);
        EXPECT_EQ(boxes[i].text, word.Text);
        EXPECT_NEAR(boxes[i].xMin, ImageX * Pt + word.Left * scale, 0.05);
        EXPECT_NEAR(boxes[i].xMax, ImageX * Pt + word.Right * scale, 0.05);
        const double middle = imageTop + (word.Top + word.Bottom) / 2 * scale;
        const double half = Table()[i].height / 2 * scale;
        EXPECT_NEAR(boxes[i].yMin, middle - half, 0.05);
        EXPECT_NEAR(boxes[i].yMax, middle + half, 0.05);
    }
}

// Nothing of the layer is painted, and the page number after it is drawn as without it: the
// layer's text state does not leak.
TEST(TextLayer, RendersAsThePageWithoutIt) {
    std::string rendered[2];
    for (bool withText : {false, true}) {
        const std::string pdf = Scratch(withText ? "-text.pdf" : "-plain.pdf");
        test::WriteFile(pdf, Document(withText));
        std::string output;
        EXPECT_EQ(RunCommand("pdftoppm -r 50 -singlefile " + pdf + " " + pdf, output), 0) << output;
        EXPECT_EQ(output, "") << "the reader complains";
        rendered[withText] = test::ReadFileText(pdf + ".ppm");
    }
    ASSERT_FALSE(rendered[0].empty());
    EXPECT_EQ(rendered[0], rendered[1]);
}

TEST(TextLayer, SameBytesEveryTime) {
    const std::string first = Document(true);
    EXPECT_EQ(first, Document(true));
    EXPECT_NE(first.find("/Encoding /Identity-H"), std::string::npos);
    EXPECT_EQ(first.substr(0, 8), "%PDF-1.3");
    test::CheckStructure(first);
}

TEST(TextLayer, CodeUnitsOfTheText) {
    const struct {
        const char* utf8;
        const char* hex;
        int units;
    } cases[] = {
        {"Ab", "00410062", 2},
        {"\xC3\xBC\xE2\x82\xAC", "00FC20AC", 2}, // two and three bytes
        {"a\xF0\x9F\x98\x80", "0061FFFD", 2},    // beyond the BMP
        {"a\tb", "00610062", 2},                 // control characters left out
        {"\xFF"
         "a\xC3",
         "FFFD0061FFFD", 3}, // not UTF-8
        {"", "", 0},
    };
    for (const auto& c : cases) {
        int units = -1;
        EXPECT_EQ(GlyphlessHex(c.utf8, units), c.hex) << c.utf8;
        EXPECT_EQ(units, c.units) << c.utf8;
    }
}

} // namespace
} // namespace qv
