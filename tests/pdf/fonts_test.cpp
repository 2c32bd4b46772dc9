/*
 * Checks how fonts are registered, how they appear in a saved document, and what the standard
 * width tables hold. Some tests save a small document to memory and pick objects out of the text
 * by number, so their expected values depend on the order in which objects are written. The others
 * query the font list or the width functions directly, without saving.
 */
#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/fonts.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

using test::ObjectText;

// k pages, each with an image and the page number in `font`.
std::string SaveNumberedPages(TPDFDocument& doc, int k, const std::string& font) {
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    for (int i = 1; i <= k; ++i) {
        TPDFPage& page = doc.Pages().AddPage();
        section.AddPage(page);
        page.DrawImage(10, 10, 100, 100,
                       doc.Images().AddJpegImage(std::vector<std::uint8_t>{1}, 1, 1));
        // AddFont runs again for each page; a repeated name gives back its first index, so k pages
        // still share one font.
        page.SetFont(doc.AddFont(font), 12);
        page.SetColor(0x808080, false);
        page.WriteText(105, 5, std::to_string(i) + " / " + std::to_string(k));
    }
    return test::Save(doc);
}

TEST(Fonts, OneHelveticaObjectSharedByEveryPage) {
    TPDFDocument doc;
    const std::string file = SaveNumberedPages(doc, 3, "Helvetica");
    EXPECT_EQ(doc.Fonts().Count(), 1u);
    // Font after the six page and content objects: 5 + 2k.
    EXPECT_EQ(ObjectText(file, 11), "11 0 obj\r\n<<\r\n/Type /Font\r\n/Subtype /Type1\r\n"
                                    "/Encoding /WinAnsiEncoding\r\n/FirstChar 32\r\n"
                                    "/LastChar 255\r\n/BaseFont /Helvetica\r\n/Name /F0\r\n"
                                    ">>\r\n");
    // Each page object is followed by its content: with three pages, pages are 5, 7 and 9,
    // contents 6, 8 and 10.
    for (int page : {5, 7, 9})
        EXPECT_NE(ObjectText(file, page).find("/Font <<\r\n/F0 11 0 R\r\n>>\r\n"),
                  std::string::npos);
    EXPECT_NE(ObjectText(file, 6).find("\r\n(1 / 3) Tj\r\n"), std::string::npos);
    // The count includes the free entry 0, so 5 + 9 + 1 = 15 entries means the highest object
    // number is 14.
    EXPECT_EQ(test::CheckStructure(file), 15u); // 5 + 3k + 1
}

TEST(Fonts, AddFontIsByExactName) {
    TPDFDocument doc;
    EXPECT_EQ(doc.AddFont("Helvetica"), 0);
    EXPECT_EQ(doc.AddFont("Helvetica"), 0);
    EXPECT_EQ(doc.AddFont("helvetica"), 1);
    EXPECT_EQ(doc.Fonts().IndexOfFont("helvetica"), 1);
    EXPECT_EQ(doc.Fonts().IndexOfFont("Courier"), -1);
    // The flag is true although IsStandardFontName rejects this lower-case spelling, so it does
    // not prove that the name is a standard one.
    EXPECT_TRUE(doc.Fonts().Item(1).IsStandard);
    EXPECT_THROW(doc.Fonts().Item(2), EListError);
}

TEST(Fonts, NonStandardNameFailsWhenSaving) {
    TPDFDocument doc;
    // A folder that does not exist makes the font lookup fail whatever fonts the machine has.
    doc.FontFolder = test::WorkPath("no-fonts-here");
    try {
        SaveNumberedPages(doc, 1, "helvetica");
        FAIL();
    } catch (const EPDF& e) {
        EXPECT_STREQ(
            e.what(),
            ("Font File \"" + test::WorkPath("no-fonts-here/") + "\" does not exist.").c_str());
    }
}

TEST(Fonts, NoFontNoFontEntries) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFPage& page = doc.Pages().AddPage();
    doc.Sections().AddSection().AddPage(page);
    page.DrawImage(0, 0, 1, 1, doc.Images().AddJpegImage(std::vector<std::uint8_t>{1}, 1, 1));
    EXPECT_EQ(test::Save(doc).find("Font"), std::string::npos);
}

TEST(Fonts, StandardNames) {
    for (const char* name :
         {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
          "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
          "Times-Bold", "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats"}) {
        EXPECT_TRUE(IsStandardFontName(name)) << name;
        // An unknown name throws here, so both functions must accept the same fourteen names.
        EXPECT_NO_THROW(StandardFontWidths(name));
    }
    for (const char* name : {"helvetica", "Arial", "", "Helvetica "})
        EXPECT_FALSE(IsStandardFontName(name)) << name;
    try {
        StandardFontWidths("Arial");
        FAIL();
    } catch (const EPDF& e) {
        EXPECT_STREQ(e.what(), "Unknown standard PDF font name <Arial>.");
    }
}

TEST(Fonts, HelveticaWidths) {
    const TPDFFontWidths& helvetica = StandardFontWidths("Helvetica");
    // Comparing addresses shows that both styles share one table, not two equal copies.
    EXPECT_EQ(&helvetica, &StandardFontWidths("Helvetica-Oblique"));
    struct Row {
        unsigned char code;
        int width;
    };
    // Neighbours with different widths, such as 47 (569) and 48 (1139), expose a table shifted by
    // one entry.
    for (Row row : {Row{0, 1536}, Row{32, 569}, Row{47, 569}, Row{48, 1139}, Row{64, 2079},
                    Row{87, 1933}, Row{105, 455}, Row{127, 1536}, Row{150, 1536}, Row{169, 1509},
                    Row{198, 2048}, Row{255, 1024}})
        EXPECT_EQ(helvetica[row.code], row.width) << int(row.code);
    // The sum covers the codes that the twelve rows above leave out.
    long sum = 0;
    for (auto w : helvetica)
        sum += w;
    EXPECT_EQ(sum, 312701); // the whole table, summed from its sixteen rows
    EXPECT_EQ(StandardFontWidths("Courier-Bold")[65], 1229);
}

} // namespace
} // namespace qv
