/*
 * Checks page sizes, the drawing commands a page collects, and the errors it raises. A page turns
 * its calls into commands in points as they are made, so some tests read Commands() directly,
 * while others save the document and look at the objects. In a saved file the first page is object
 * 5 with its content in 6, and the next page is 7 with its content in 8. A page reaches the file
 * through a section, so tests that save add it to one.
 */
#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/pages.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

using test::ObjectText;

// The bytes between "stream\r\n" and "\r\nendstream" of a content object.
std::string StreamBody(const std::string& object) {
    // 8 is the length of "stream\r\n". The first match is the opening keyword, as "endstream"
    // comes later.
    const auto start = object.find("stream\r\n") + 8;
    return object.substr(start, object.find("\r\nendstream") - start);
}

TEST(PageMedia, PaperTypeAndOrientation) {
    struct Row {
        TPDFPaperType paper;
        TPDFPaperOrientation orientation;
        int width, height;
    };
    // Sizes are whole points: A4 is 210 x 297 mm, and 210 / 25.4 * 72 = 595.28 gives 595, 297 mm
    // gives 842. Landscape swaps the two.
    const Row rows[] = {
        {ptA4, ppoPortrait, 595, 842},      {ptA4, ppoLandscape, 842, 595},
        {ptLegal, ppoLandscape, 1008, 612}, {ptB5, ppoPortrait, 499, 709},
        {ptLetter, ppoPortrait, 612, 792},  {ptC5, ppoLandscape, 649, 459},
    };
    for (const Row& row : rows) {
        TPDFDocument doc;
        test::Begin(doc);
        // The same two settings are made in both orders, and neither may undo the other: setting
        // the paper must respect an orientation already chosen.
        TPDFPage& before = doc.Pages().AddPage();
        before.SetOrientation(row.orientation);
        before.SetPaperType(row.paper);
        TPDFPage& after = doc.Pages().AddPage();
        after.SetPaperType(row.paper);
        after.SetOrientation(row.orientation);
        for (const TPDFPage* page : {&before, &after}) {
            EXPECT_EQ(page->MediaWidth(), row.width) << row.paper;
            EXPECT_EQ(page->MediaHeight(), row.height) << row.paper;
        }
    }
}

TEST(PageMedia, DefaultsAndCustomPaperInTheFile) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    TPDFPage& plain = doc.Pages().AddPage();
    EXPECT_EQ(plain.PaperType(), ptA4);
    EXPECT_EQ(plain.UnitOfMeasure(), uomMillimeters);
    TPDFPage& custom = doc.Pages().AddPage();
    custom.SetCustomPaper(516, 729);
    custom.SetOrientation(ppoLandscape); // a custom size is taken as given
    section.AddPage(plain);
    section.AddPage(custom);
    const std::string file = test::Save(doc);
    EXPECT_NE(ObjectText(file, 5).find("/MediaBox [0 0 595 842]\r\n"), std::string::npos);
    EXPECT_NE(ObjectText(file, 7).find("/MediaBox [0 0 516 729]\r\n"), std::string::npos);
}

TEST(PageMedia, DocumentDefaultsReachNewPages) {
    TPDFDocument doc;
    // The defaults are set ahead of BeginDocument and AddPage; the page then needs no calls of its
    // own. Letter in landscape is 792 x 612.
    doc.DefaultPaperType = ptLetter;
    doc.DefaultOrientation = ppoLandscape;
    doc.DefaultUnitOfMeasure = uomInches;
    test::Begin(doc);
    TPDFPage& page = doc.Pages().AddPage();
    EXPECT_EQ(page.MediaWidth(), 792);
    EXPECT_EQ(page.MediaHeight(), 612);
    EXPECT_EQ(page.UnitOfMeasure(), uomInches);
}

TEST(PageContent, ExportedPageExample) {
    TPDFDocument doc;
    test::Begin(doc);
    const std::int32_t font = doc.AddFont("Helvetica");
    TPDFPage& page = doc.Pages().AddPage();
    page.SetPaperType(ptA4);
    page.SetUnitOfMeasure(uomMillimeters);
    // Refers to image 0 before it has been added. The index only has to be valid by the time the
    // file is saved.
    page.DrawImage(10, 10, 190, 277, 0);
    page.SetFont(font, 12);
    page.SetColor(0x808080, false);
    page.WriteText(105, 5, "1 / 2");
    doc.Sections().AddSection().AddPage(page);
    const std::vector<std::uint8_t> jpeg(10, 0xFF);
    doc.Images().AddJpegImage(jpeg, 1, 1);
    const std::string content = ObjectText(test::Save(doc), 6);
    // In points, 190 mm is 538.58 and 277 mm is 785.20, the text position 105 mm is 297.64 and 5
    // mm is 14.17. The image matrix sits between q and Q, so its scaling does not reach the text.
    const std::string expected = "q\r\n538.58 0 0 785.20 28.35 28.35 cm\r\n/I0 Do\r\nQ\r\n"
                                 "/F0 12 Tf\r\n0.50 0.50 0.50 rg\r\nBT\r\n297.64 14.17 TD\r\n"
                                 "(1 / 2) Tj\r\nET\r\n";
    EXPECT_EQ(StreamBody(content), expected);
    // The 30 characters fit a three-digit length: 21 up to the number, 3 for 115, and 6 for the
    // rest.
    EXPECT_EQ(content.substr(0, 30),
              "6 0 obj\r\n<<\r\n/Length " + std::to_string(expected.size()) + "\r\n>>\r\n");
    EXPECT_EQ(page.CurrentTextColor(), 0x808080u);
}

TEST(PageContent, UnitsToPoints) {
    struct Row {
        TPDFUnitOfMeasure unit;
        float value;
        const char* text;
    };
    // Millimetres, centimetres and inches are scaled to 72 points an inch, so 10 mm is 28.35.
    // Pixels pass through unchanged as points.
    const Row rows[] = {{uomMillimeters, 25.4f, "72"},
                        {uomMillimeters, 10, "28.35"},
                        {uomInches, 1, "72"},
                        {uomCentimeters, 2.54f, "72"},
                        {uomPixels, 10.5f, "10.50"}};
    for (const Row& row : rows) {
        TPDFDocument doc;
        test::Begin(doc);
        TPDFPage& page = doc.Pages().AddPage();
        page.SetUnitOfMeasure(row.unit);
        // No image 3 exists; the command takes the name /I3 from the index alone.
        page.DrawImage(row.value, row.value, row.value, row.value, 3);
        const std::string t = row.text;
        EXPECT_EQ(test::Bytes(*page.Commands().at(0)),
                  "q\r\n" + t + " 0 0 " + t + " " + t + " " + t + " cm\r\n/I3 Do\r\nQ\r\n")
            << row.unit;
    }
}

TEST(PageContent, OriginAtTopFlipsY) {
    TPDFDocument doc;
    doc.SetOptions({poPageOriginAtTop});
    test::Begin(doc);
    TPDFPage& page = doc.Pages().AddPage();
    page.SetUnitOfMeasure(uomPixels);
    // On an A4 page 842 points high, y = 42 becomes 842 - 42 = 800. The height stays positive and
    // is not subtracted, so the image reaches from 800 up to 810.
    page.DrawImage(0, 42, 10, 10, 0);
    EXPECT_EQ(page.Transform().YScale, -1);
    EXPECT_EQ(test::Bytes(*page.Commands().at(0)), "q\r\n10 0 0 10 0 800 cm\r\n/I0 Do\r\nQ\r\n");
}

TEST(PageContent, ColourMemoPerContentStream) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    TPDFPage& first = doc.Pages().AddPage();
    // Fill and stroke are remembered separately: the repeated fill writes nothing, while the same
    // colour as stroke writes RG. The numbers match a division by 256: 128 gives 0.50, 255 gives
    // 0.996 and is written 1, and 254 gives 0.992, written 0.99.
    first.SetColor(0x808080, false);
    first.SetColor(0x808080, false);
    first.SetColor(0x808080, true);
    first.SetColor(0xFFFFFF, false);
    first.SetColor(0xFEFEFE, false);
    TPDFPage& second = doc.Pages().AddPage();
    // The first page ended on this very colour, yet it must be written again, because each content
    // stream starts without a remembered colour.
    second.SetColor(0xFEFEFE, false);
    section.AddPage(first);
    section.AddPage(second);
    const std::string file = test::Save(doc);
    EXPECT_EQ(StreamBody(ObjectText(file, 6)),
              "0.50 0.50 0.50 rg\r\n0.50 0.50 0.50 RG\r\n1 1 1 rg\r\n0.99 0.99 0.99 rg\r\n");
    EXPECT_EQ(StreamBody(ObjectText(file, 8)), "0.99 0.99 0.99 rg\r\n");
    EXPECT_EQ(first.CurrentTextColor(), 0xFEFEFEu);
}

TEST(PageContent, TextIsEscaped) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFPage& page = doc.Pages().AddPage();
    page.SetUnitOfMeasure(uomPixels);
    page.SetFont(doc.AddFont("Helvetica"), 10);
    page.WriteText(1, 2, "a(b)\\c");
    // Command 0 is the font selection, so the text is command 1.
    EXPECT_EQ(test::Bytes(*page.Commands().at(1)), "BT\r\n1 2 TD\r\n(a\\(b\\)\\\\c) Tj\r\nET\r\n");
}

TEST(PageContent, EmptyPageHasNoXObjectAndEmptyContent) {
    TPDFDocument doc;
    test::Begin(doc);
    doc.Sections().AddSection().AddPage(doc.Pages().AddPage());
    // The document does hold an image, which shows that the missing /XObject entry depends on the
    // page's own drawing.
    doc.Images().AddJpegImage(std::vector<std::uint8_t>{1, 2, 3}, 1, 1);
    const std::string file = test::Save(doc);
    EXPECT_EQ(ObjectText(file, 5).find("XObject"), std::string::npos);
    EXPECT_EQ(StreamBody(ObjectText(file, 6)), "");
}

TEST(PageErrors, Messages) {
    TPDFDocument doc;
    test::Begin(doc);
    try {
        doc.Pages().Page(0);
        // FAIL leaves the test at once, so the checks below run only if the expected exception
        // came.
        FAIL();
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Invalid page index: 0");
    }
    TPDFPage& page = doc.Pages().AddPage();
    EXPECT_THROW(doc.Pages().Page(1), EListError);
    EXPECT_THROW(doc.Pages().Page(-1), EListError);
    EXPECT_EQ(&doc.Pages().Page(0), &page);

    try {
        page.WriteText(1, 1, "x");
        FAIL();
    } catch (const EPDF& e) {
        EXPECT_STREQ(e.what(), "No Font was set - please use SetFont() first.");
    }
    // The index is stored as given, and the font lookup in WriteText is what throws. The type is
    // then EListError, not the EPDF of a page without a font.
    page.SetFont(5, 12); // not validated until text needs it
    EXPECT_THROW(page.WriteText(1, 1, "x"), EListError);
    page.SetFont(doc.AddFont("Helvetica"), 12);
    // A valid font is set by now, so these errors come from the angle of 90 and from the last
    // flag, not from the font.
    EXPECT_THROW(page.WriteText(1, 1, "x", 90), EPDF);
    EXPECT_THROW(page.WriteText(1, 1, "x", 0, true), EPDF);
    EXPECT_THROW(page.DrawImage(1, 1, 1, 1, 0, 90), EPDF);
    // The refused rotated image must leave no trace: HasImages turns true only after a drawing
    // that succeeds.
    EXPECT_FALSE(page.HasImages());
    page.DrawImage(1, 1, 1, 1, 0);
    EXPECT_TRUE(page.HasImages());
}

} // namespace
} // namespace qv
