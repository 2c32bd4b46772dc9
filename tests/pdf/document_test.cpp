/*
 * Builds documents through TPDFDocument and compares the exact bytes of the saved file, of single
 * objects or of the trailer with expected text. Tests that save a file set options, infos and
 * clock first, then begin the document, add pages and sections, and save once. Beginning fixes the
 * infos and the trailer ID and drops content added earlier. Helpers in the test namespace supply a
 * fixed clock, and CheckStructure returns the number of cross-reference entries. The last tests
 * replace the output stream to check large offsets and write errors.
 */
#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

using test::ObjectText;

// Compares raw bytes, so each expected part must spell out its \r\n line ends.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(WorkedExample, MatchesTheGoldenFile) {
    TPDFDocument doc;
    test::BuildWorkedExample(doc);
    const std::string file = test::Save(doc);
    // Written before the golden file is read, so a mismatch leaves the new file on disk for
    // comparing.
    test::WriteFile(test::WorkPath("worked-example.pdf"), file);
    const std::string golden = test::ReadFileText(test::DataPath("worked-example.pdf"));
    ASSERT_FALSE(golden.empty());
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both files in full.
    EXPECT_TRUE(file == golden) << "compare " << test::WorkPath("worked-example.pdf");
    // Eleven objects plus entry 0 of the cross-reference table, the same number that /Size gives.
    EXPECT_EQ(test::CheckStructure(file), 12u);
}

// Pins the numbering: catalog 1, infos 2, viewer preferences 3, page tree 4, then each page
// followed by its contents (5 and 6, 7 and 8), then the font at 9 and the images at 10 and 11.
// References such as /F0 9 0 R depend on this order.
TEST(WorkedExample, ObjectNumbersAndEntries) {
    TPDFDocument doc;
    test::BuildWorkedExample(doc);
    const std::string file = test::Save(doc);
    // The header is 21 bytes: 8 for the version, 2 for the line end, 9 for the comment and 2 for
    // its line end. Object 1 therefore starts at offset 21, which the large-offset test relies on.
    EXPECT_EQ(file.substr(0, 21), "%PDF-1.3\r\n%\xC3\xA4\xC3\xBC\xC3\xB6\xC3\x9F\r\n");
    EXPECT_EQ(ObjectText(file, 1), "1 0 obj\r\n<<\r\n/Type /Catalog\r\n/PageLayout /SinglePage\r\n"
                                   "/OpenAction [5 0 R /XYZ null null 1]\r\n"
                                   "/ViewerPreferences 3 0 R\r\n/Pages 4 0 R\r\n>>\r\n");
    EXPECT_EQ(ObjectText(file, 2),
              "2 0 obj\r\n<<\r\n/Title (Worked example)\r\n/Creator (Quireon Varu 2021/12/29)\r\n"
              "/Producer (Quireon Varu)\r\n/CreationDate (D:20211229153045+09'00')\r\n>>\r\n");
    EXPECT_EQ(ObjectText(file, 3),
              "3 0 obj\r\n<<\r\n/Type /ViewerPreferences\r\n/FitWindow true\r\n>>\r\n");
    EXPECT_EQ(ObjectText(file, 4),
              "4 0 obj\r\n<<\r\n/Type /Pages\r\n/Kids [5 0 R 7 0 R]\r\n/Count 2\r\n>>\r\n");
    EXPECT_EQ(ObjectText(file, 5), "5 0 obj\r\n<<\r\n/Type /Page\r\n/Parent 4 0 R\r\n"
                                   "/MediaBox [0 0 595 842]\r\n/Resources <<\r\n"
                                   "/ProcSet [/PDF /Text /ImageC]\r\n/Font <<\r\n/F0 9 0 R\r\n"
                                   ">>\r\n/XObject <<\r\n/I0 10 0 R\r\n/I1 11 0 R\r\n>>\r\n>>\r\n"
                                   "/Contents 6 0 R\r\n>>\r\n");
    EXPECT_TRUE(Contains(ObjectText(file, 7), "/MediaBox [0 0 842 595]\r\n"));
    EXPECT_TRUE(Contains(ObjectText(file, 9), "/Name /F0\r\n"));
    EXPECT_TRUE(Contains(ObjectText(file, 10), "/Name /I0\r\n"));
    EXPECT_TRUE(Contains(ObjectText(file, 11), "/Name /I1\r\n"));
    EXPECT_TRUE(Contains(file, "trailer\r\n<<\r\n/Size 12\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n/ID ["));
}

TEST(Document, NoPages) {
    TPDFDocument doc;
    test::Begin(doc);
    doc.Sections().AddSection();
    const std::string file = test::Save(doc);
    EXPECT_EQ(test::CheckStructure(file), 5u);
    // With no first page to point at, the open action is an empty array instead of a destination.
    EXPECT_TRUE(Contains(ObjectText(file, 1), "/OpenAction []\r\n"));
    EXPECT_EQ(ObjectText(file, 4),
              "4 0 obj\r\n<<\r\n/Type /Pages\r\n/Kids []\r\n/Count 0\r\n>>\r\n");
}

TEST(Document, OnePageWithoutFont) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFPage& page = doc.Pages().AddPage();
    // The page is created in the document's list first and then put in the section, which receives
    // the existing page.
    doc.Sections().AddSection().AddPage(page);
    // Two arbitrary bytes stand for the JPEG, so the test depends on the given 2 by 2 size and on
    // the data not being decoded.
    page.DrawImage(0, 0, 10, 10, doc.Images().AddJpegImage(std::vector<std::uint8_t>{9, 9}, 2, 2));
    const std::string file = test::Save(doc);
    EXPECT_EQ(test::CheckStructure(file), 8u);
    EXPECT_TRUE(Contains(ObjectText(file, 7), "/Name /I0\r\n"));
    // Without a font the image follows the page (5) and its contents (6) directly as 7, so there
    // is no object 8.
    EXPECT_EQ(ObjectText(file, 8), "");
    EXPECT_FALSE(Contains(file, "/Font"));
}

TEST(Document, InformationEntries) {
    struct Row {
        TPDFInfos infos;
        // Minutes east of UTC: -330 is written as -05'30', and 0 as Z.
        std::int32_t zone;
        const char* object;
    };
    TPDFInfos everything;
    everything.Title = "T";
    everything.Author = "A";
    everything.Creator = "C";
    everything.Producer = "P";
    everything.Keywords = "K";
    everything.CreationDate = EncodeDateTime(2021, 12, 29, 15, 30, 45);
    // An empty producer differs from an unset one: the empty text is written as (), while an unset
    // producer gets the default text. Other unset entries are left out.
    TPDFInfos emptyProducer;
    emptyProducer.Producer = "";
    const Row rows[] = {
        {TPDFInfos{}, 540, "<<\r\n/Producer (Vobix Toolkit 1.4)\r\n>>"},
        {emptyProducer, 540, "<<\r\n/Producer ()\r\n>>"},
        {everything, 0,
         "<<\r\n/Title (T)\r\n/Author (A)\r\n/Creator (C)\r\n/Producer (P)\r\n"
         "/CreationDate (D:20211229153045Z)\r\n/Keywords (K)\r\n>>"},
        {everything, -330,
         "<<\r\n/Title (T)\r\n/Author (A)\r\n/Creator (C)\r\n/Producer (P)\r\n"
         "/CreationDate (D:20211229153045-05'30')\r\n/Keywords (K)\r\n>>"},
    };
    // ASCII text stays a literal string with parentheses and line breaks escaped. Other text
    // becomes hexadecimal UTF-16 after the mark FEFF, so the UTF-8 bytes C3 84 turn into 00C4.
    TPDFInfos texts;
    texts.Producer = "P";
    texts.Title = "\xC3\x84pfel";
    texts.Author = "A (B)";
    texts.Subject = "S\nT";
    texts.Keywords = "\xE6\x97\xA5";
    const Row textRows[] = {
        {texts, 0,
         "<<\r\n/Title <FEFF00C4007000660065006C>\r\n/Author (A \\(B\\))\r\n/Subject (S\\nT)\r\n"
         "/Producer (P)\r\n/Keywords <FEFF65E5>\r\n>>"},
    };
    std::vector<Row> all(std::begin(rows), std::end(rows));
    all.insert(all.end(), std::begin(textRows), std::end(textRows));
    for (const Row& row : all) {
        TPDFDocument doc;
        doc.Infos = row.infos;
        // Must come before BeginDocument, which fills in the infos, including the date with the
        // clock's zone.
        doc.SetClock(test::FixedClock(row.zone));
        doc.BeginDocument();
        doc.Infos.Title = "changed later"; // read by BeginDocument only
        MemoryStream out;
        doc.XRef(2).Dictionary().Write(out);
        EXPECT_EQ(out.Text(), row.object);
    }
}

TEST(Document, PdfDateText) {
    const TDateTime date = EncodeDateTime(2021, 12, 29, 15, 30, 45);
    EXPECT_EQ(PdfDateText(date, 540), "D:20211229153045+09'00'");
    EXPECT_EQ(PdfDateText(date, 0), "D:20211229153045Z");
    EXPECT_EQ(PdfDateText(date, -210), "D:20211229153045-03'30'");
    // Day 0 of TDateTime is 30 December 1899, so an unset date still gives a valid text.
    EXPECT_EQ(PdfDateText(0, 60), "D:18991230000000+01'00'");
    EXPECT_EQ(PdfDateText(EncodeDateTime(2000, 2, 29, 23, 59, 59, 400), 0), "D:20000229235959Z");
    // The zone is the one of the moment of writing, not of the date.
    TPDFDocument doc;
    doc.SetClock(test::FixedClock(-60));
    EXPECT_EQ(doc.PdfDateText(EncodeDateTime(2021, 7, 1)), "D:20210701000000-01'00'");
}

// In the hashed text 3 is the count, and T, C and P are title, creator and producer. Both halves
// of /ID hold the same digest.
TEST(Document, TrailerIdIsTheMd5OfDatesCountAndInfos) {
    // Digests computed independently (md5sum) of the concatenated texts.
    struct Row {
        TDateTime creation;
        const char* digest;
    };
    const Row rows[] = {
        // "D:20211229153045+09'00'3TCP" + "D:20211229153045+09'00'"
        {EncodeDateTime(2021, 12, 29, 15, 30, 45), "ce194f5cb8fb9d0f92e6bfc446ccbc71"},
        // an unset date still contributes "D:18991230000000+09'00'"
        {0, "74557861e5e93d64bd47d073de9a2ad2"},
    };
    for (const Row& row : rows) {
        TPDFDocument doc;
        doc.Infos.Title = "T";
        doc.Infos.Creator = "C";
        doc.Infos.Producer = "P";
        doc.Infos.CreationDate = row.creation;
        // The trailer can be written right after this, without saving; its /Size is then still 3.
        test::Begin(doc);
        MemoryStream out;
        doc.Trailer()->Write(out);
        const std::string d = row.digest;
        EXPECT_EQ(out.Text(), "<<\r\n/Size 3\r\n/Root 1 0 R\r\n/Info 2 0 R\r\n/ID [<" + d + "> <" +
                                  d + ">]\r\n>>");
    }
}

TEST(Document, NoTrailerIdOption) {
    TPDFDocument doc;
    // Set before beginning, because that is when the ID is made.
    doc.SetOptions({poNoTrailerID});
    test::Begin(doc);
    EXPECT_EQ(doc.Trailer()->FindEntry("ID"), nullptr);
    EXPECT_EQ(doc.XRefCount(), 4u);
}

TEST(Document, OptionsDropSubsettingWithoutEmbeddedFonts) {
    TPDFDocument doc;
    EXPECT_TRUE(doc.Options() == (TPDFOptions{poCompressFonts, poCompressImages}));
    // SetOptions replaces the whole set, so the two default compression options go as well.
    doc.SetOptions({poNoEmbeddedFonts, poSubsetFont});
    EXPECT_TRUE(doc.Options() == TPDFOptions{poNoEmbeddedFonts});
}

// Content has to be added after beginning: pages, sections and fonts from before are gone, and the
// entry count equals that of a fresh document.
TEST(Document, BeginDocumentDiscardsEarlierPages) {
    TPDFDocument doc;
    doc.Pages().AddPage();
    doc.Sections().AddSection();
    doc.AddFont("Helvetica");
    test::Begin(doc);
    EXPECT_EQ(doc.Pages().Count(), 0u);
    EXPECT_EQ(doc.Sections().Count(), 0u);
    EXPECT_EQ(doc.Fonts().Count(), 0u);
    EXPECT_EQ(doc.XRefCount(), 4u);
}

TEST(Document, ErrorMessages) {
    TPDFDocument doc;
    EXPECT_THROW(test::Save(doc), EPDF); // before BeginDocument
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    try {
        // An empty section reports its own EPDF message; once it has a page, a bad index throws
        // EListError instead.
        section.Page(0);
        FAIL();
    } catch (const EPDF& e) {
        EXPECT_STREQ(e.what(), "Error: Invalid section page index.");
    }
    section.AddPage(doc.Pages().AddPage());
    EXPECT_THROW(section.Page(1), EListError);
    try {
        doc.FindXRefByType("Outlines");
        FAIL();
    } catch (const EPDF& e) {
        EXPECT_STREQ(e.what(), "Error: no global XRef named \"Outlines\".");
    }
    // Compares addresses: the lookup returns the entry itself, not a copy.
    EXPECT_EQ(&doc.FindXRefByType("ViewerPreferences"), &doc.XRef(3));
    test::Save(doc);
    EXPECT_THROW(test::Save(doc), EPDF); // a second save
}

// A second section and the outline option are accepted until saving, while the metadata option
// already fails when the document begins.
TEST(Document, UnsupportedStructuresFailCleanly) {
    TPDFDocument twoSections;
    test::Begin(twoSections);
    twoSections.Sections().AddSection();
    twoSections.Sections().AddSection();
    EXPECT_THROW(test::Save(twoSections), EPDF);

    TPDFDocument outlines;
    outlines.SetOptions({poOutLine});
    test::Begin(outlines);
    EXPECT_THROW(test::Save(outlines), EPDF);

    TPDFDocument metadata;
    metadata.SetOptions({poMetadataEntry});
    EXPECT_THROW(test::Begin(metadata), EPDF);
}

// Reports positions as if three gigabytes had been written before.
class ShiftedStream : public MemoryStream {
public:
    // Above 2147483647, so an offset kept in a signed 32-bit integer would turn negative, yet
    // still within the ten digits of a cross-reference entry.
    static constexpr std::int64_t kShift = 3000000000;
    // Only the reported position moves; the stored text still starts at 0, which is why
    // CheckStructure needs the shift too.
    std::int64_t Position() const override { return MemoryStream::Position() + kShift; }
};

TEST(Document, OffsetsPastTwoGigabytes) {
    TPDFDocument doc;
    test::BuildWorkedExample(doc);
    ShiftedStream stream;
    doc.SaveToStream(stream);
    const std::string file(stream.Text());
    EXPECT_EQ(test::CheckStructure(file, ShiftedStream::kShift), 12u);
    // Object 1 starts right after the 21-byte header: 3000000000 + 21.
    EXPECT_TRUE(Contains(file, "\r\n3000000021 00000 n\r\n"));
}

TEST(Document, StreamErrorsPropagate) {
    struct FailingStream : MemoryStream {
        void Write(const void* data, std::size_t count) override {
            // Checked before writing, so the write that crosses 100 bytes still succeeds and the
            // next one fails, in the middle of the file.
            if (Position() > 100)
                throw std::runtime_error("disk full");
            MemoryStream::Write(data, count);
        }
    } stream;
    TPDFDocument doc;
    test::BuildWorkedExample(doc);
    EXPECT_THROW(doc.SaveToStream(stream), std::runtime_error);
}

} // namespace
} // namespace qv
