/*
 * Checks how images enter a document and how they come out in the saved file. Bytes go in through
 * AddJpegImage or AddImage, and the index returned there is what DrawImage takes and what names
 * the image /I0, /I1 and so on in the file. The storage tests read the bytes back through Item,
 * while the format tests save the document and compare the text of single objects. Those
 * comparisons rely on fixed numbering: with one page that draws an image, the page is object 5,
 * its content 6 and the first image 7.
 */
#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/images.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

using test::ObjectText;

TEST(Images, NumbersAndSources) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFImages& images = doc.Images();
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5, 6};
    MemoryStream middle(bytes);
    // A stream is read from where it stands, not from its start: position 2 of the six bytes
    // leaves 3, 4, 5, 6 for image 0.
    middle.SetPosition(2);
    EXPECT_EQ(images.AddJpegImage(middle, 640, 480), 0);
    EXPECT_EQ(images.AddJpegImage(std::span(bytes), 3, 2), 1);
    std::vector<std::uint8_t> owned = bytes;
    // Taken before the move, because `owned` gives up its buffer there. Moving a vector keeps the
    // address, so the same pointer must turn up in image 2.
    const std::uint8_t* buffer = owned.data();
    EXPECT_EQ(images.AddJpegImage(std::move(owned), 7, 8), 2);

    EXPECT_EQ(images.Item(0).Data.ToVector(), (std::vector<std::uint8_t>{3, 4, 5, 6}));
    EXPECT_EQ(images.Item(0).DataFilter, ifDCT);
    EXPECT_EQ(images.Item(0).Width, 640);
    EXPECT_EQ(images.Item(0).Height, 480);
    EXPECT_EQ(images.Item(1).Data.ToVector(), bytes);
    EXPECT_NE(images.Item(1).Data.data(), bytes.data()); // the document's own copy
    EXPECT_EQ(images.Item(2).Data.data(), buffer);       // taken over, not copied
    EXPECT_THROW(images.Item(3), EListError);
}

// In memory or spooled to a temporary file, every image keeps its bytes, and the saved
// document is the same.
TEST(Images, CopiesStayIntactInMemoryAndSpooled) {
    std::string saved[2];
    for (const bool spooled : {false, true}) {
        SCOPED_TRACE(spooled);
        TPDFDocument doc;
        test::Begin(doc);
        if (spooled)
            doc.Images().SpoolTo();
        std::vector<std::vector<std::uint8_t>> sources;
        // One round adds 2 x 5,902,153 = 11,804,306 bytes, which is where the lower bound of
        // 11,000,000 on the saved size comes from.
        for (std::size_t size : {100000u, 3000000u, 1u, 700000u, 2097152u, 5000u})
            for (int copy = 0; copy < 2; ++copy) {
                std::vector<std::uint8_t> bytes(size);
                // The number of sources so far shifts the pattern, so the two copies of one size
                // differ. The one-byte images, for example, hold 4 and 5, and a mix-up between
                // neighbours would show.
                for (std::size_t i = 0; i < size; ++i)
                    bytes[i] = static_cast<std::uint8_t>(i * 31 + sources.size());
                // The first copy goes in through a span and the second through a temporary vector,
                // so both ways of adding meet both kinds of storage. `bytes` itself stays whole
                // for the later comparison.
                if (copy == 0)
                    doc.Images().AddJpegImage(std::span(bytes), 1, 1);
                else
                    doc.Images().AddJpegImage(std::vector<std::uint8_t>(bytes), 1, 1);
                sources.push_back(std::move(bytes));
            }
        // Runs only after the last image is in, so that a later addition which disturbed earlier
        // bytes would be caught.
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const TPDFByteArray& data = doc.Images().Item(std::int64_t(i)).Data;
            EXPECT_EQ(data.Spooled(), spooled);
            EXPECT_TRUE(data.ToVector() == sources[i]) << i;
        }
        TPDFSection& section = doc.Sections().AddSection();
        TPDFPage& page = doc.Pages().AddPage();
        section.AddPage(page);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(sources.size()); ++i)
            page.DrawImage(1, 1, 10, 10, i, 0.0f);
        MemoryStream out;
        doc.SaveToStream(out);
        saved[spooled ? 1 : 0] = std::string(out.Text());
    }
    // Guards the comparison below: two files that both lacked their images would also be equal.
    EXPECT_GT(saved[0].size(), 11000000u);
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary data, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(saved[0] == saved[1]);
}

TEST(Images, SpoolInAFolderThatCannotHoldItIsAnError) {
    TPDFDocument doc;
    try {
        doc.Images().SpoolTo("/nonexistent-folder/for/images");
        // ADD_FAILURE records the failure and goes on, so a SpoolTo that returns normally cannot
        // pass unnoticed. The message must name the folder, not merely be an EPDF.
        ADD_FAILURE() << "no error";
    } catch (const EPDF& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/for/images"), std::string::npos)
            << e.what();
    }
}

TEST(Images, EmptyDataIsRefused) {
    TPDFDocument doc;
    MemoryStream atEnd(std::vector<std::uint8_t>{1, 2});
    // The stream holds two bytes but stands at its end, so nothing is left to read and it counts
    // as empty. A refused image must not take up an index either, hence the count of 0 at the end.
    atEnd.SetPosition(2);
    EXPECT_THROW(doc.Images().AddJpegImage(atEnd, 1, 1), EPDF);
    EXPECT_THROW(doc.Images().AddJpegImage(std::vector<std::uint8_t>{}, 1, 1), EPDF);
    EXPECT_EQ(doc.Images().Count(), 0u);
}

// Compares the complete object byte by byte, binary data included. Width and height are the ones
// handed to AddJpegImage, and /Length is the size of the data without the line breaks around it.
TEST(Images, ObjectOfA640x480Jpeg) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFPage& page = doc.Pages().AddPage();
    doc.Sections().AddSection().AddPage(page);
    // The writer does not look inside: any 53,211 bytes stand for the JPEG.
    std::vector<std::uint8_t> jpeg(53211);
    for (std::size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<std::uint8_t>(i * 7 + 3);
    page.DrawImage(0, 0, 10, 10, doc.Images().AddJpegImage(jpeg, 640, 480));
    const std::string file = test::Save(doc);
    const std::string expected =
        "7 0 obj\r\n<<\r\n/Type /XObject\r\n/Subtype /Image\r\n/Width 640\r\n/Height 480\r\n"
        "/ColorSpace /DeviceRGB\r\n/BitsPerComponent 8\r\n/Name /I0\r\n/Length 53211\r\n"
        "/Filter /DCTDecode\r\n>>\r\nstream\r\n" +
        std::string(jpeg.begin(), jpeg.end()) + "\r\nendstream\r\nendobj\r\n\r\n";
    // The leading line break keeps a longer number such as 17 from matching; adding 2 steps over
    // it to the digit 7.
    const auto start = file.find("\r\n7 0 obj\r\n") + 2;
    EXPECT_EQ(file.substr(start, expected.size()), expected);
    // The cross-reference table follows directly, so the image is the last object and nothing may
    // come between.
    EXPECT_EQ(file.substr(start + expected.size(), 4), "xref");
}

// A JPEG kept as it came states its own colour space; Adobe's inverted CMYK gets a Decode
// array, and nothing else of the object changes.
TEST(Images, ColourSpaceOfAKeptJpeg) {
    const std::pair<TPDFImageColor, std::string> cases[] = {
        {{"DeviceGray", false}, "/ColorSpace /DeviceGray\r\n/BitsPerComponent 8\r\n/Name"},
        {{"DeviceRGB", false}, "/ColorSpace /DeviceRGB\r\n/BitsPerComponent 8\r\n/Name"},
        {{"DeviceCMYK", false}, "/ColorSpace /DeviceCMYK\r\n/BitsPerComponent 8\r\n/Name"},
        {{"DeviceCMYK", true},
         "/ColorSpace /DeviceCMYK\r\n/BitsPerComponent 8\r\n/Decode [1 0 1 0 1 0 1 0]\r\n/Name"},
    };
    for (const auto& [color, expected] : cases) {
        TPDFDocument doc;
        test::Begin(doc);
        TPDFPage& page = doc.Pages().AddPage();
        doc.Sections().AddSection().AddPage(page);
        const std::vector<std::uint8_t> jpeg{1, 2, 3};
        page.DrawImage(0, 0, 1, 1, doc.Images().AddImage(TPDFImageFormat::Jpeg(color), jpeg, 5, 4));
        const std::string object = ObjectText(test::Save(doc), 7);
        // Searches for one unbroken run from /Height to /Filter, so an extra or misplaced entry in
        // between fails the case as surely as a wrong colour space.
        EXPECT_NE(
            object.find("/Height 4\r\n" + expected + " /I0\r\n/Length 3\r\n/Filter /DCTDecode"),
            std::string::npos)
            << object;
    }
}

// The first page must list /I1 too, although that image is added only after the page's own
// drawing; the list therefore cannot be settled when DrawImage is called. The third page draws
// nothing and gets no /XObject entry.
TEST(Images, EveryPageWithAnImageRefersToAllImages) {
    TPDFDocument doc;
    test::Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    for (int i = 0; i < 3; ++i) {
        TPDFPage& page = doc.Pages().AddPage();
        section.AddPage(page);
        if (i < 2)
            page.DrawImage(0, 0, 1, 1,
                           doc.Images().AddJpegImage(std::vector<std::uint8_t>{1}, 1, 1));
    }
    const std::string file = test::Save(doc);
    // Pages 5, 7, 9; images 11 and 12.
    for (int page : {5, 7})
        EXPECT_NE(ObjectText(file, page).find("/XObject <<\r\n/I0 11 0 R\r\n/I1 12 0 R\r\n>>"),
                  std::string::npos)
            << page;
    EXPECT_EQ(ObjectText(file, 9).find("XObject"), std::string::npos);
    // Thirteen entries: the free entry 0 and objects 1 to 12.
    EXPECT_EQ(test::CheckStructure(file), 13u);
}

// Each kind of image names its colour space, depth and filter; grey ones add the greyscale
// procedure set to the pages, which colour-only documents never name.
TEST(Images, ObjectOfEveryKind) {
    const std::string tail = "/Name /I0\r\n/Length 5\r\n";
    const struct {
        TPDFImageFormat format;
        std::string entries;
        bool greyProcSet;
    } cases[] = {
        {TPDFImageFormat::Jpeg(),
         "/ColorSpace /DeviceRGB\r\n/BitsPerComponent 8\r\n" + tail + "/Filter /DCTDecode\r\n",
         false},
        {TPDFImageFormat::JpegGray(),
         "/ColorSpace /DeviceGray\r\n/BitsPerComponent 8\r\n" + tail + "/Filter /DCTDecode\r\n",
         true},
        {TPDFImageFormat::FaxG4Bits(),
         "/ColorSpace /DeviceGray\r\n/BitsPerComponent 1\r\n/DecodeParms <<\r\n/K -1\r\n"
         "/Columns 640\r\n/Rows 480\r\n>>\r\n" +
             tail + "/Filter /CCITTFaxDecode\r\n",
         true},
        {TPDFImageFormat::FlateBits(),
         "/ColorSpace /DeviceGray\r\n/BitsPerComponent 1\r\n" + tail + "/Filter /FlateDecode\r\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        TPDFDocument doc;
        test::Begin(doc);
        TPDFPage& page = doc.Pages().AddPage();
        doc.Sections().AddSection().AddPage(page);
        // These values appear in the expected stream below as the characters \t, \b, \a, \x06 and
        // \x05.
        const std::vector<std::uint8_t> bytes{9, 8, 7, 6, 5};
        page.DrawImage(0, 0, 10, 10, doc.Images().AddImage(c.format, bytes, 640, 480));
        // Asked before saving, so the answer has to come from the added formats and not from the
        // written file.
        EXPECT_EQ(doc.Images().HasGrayImages(), c.greyProcSet);
        const std::string file = test::Save(doc);
        EXPECT_EQ(ObjectText(file, 7),
                  "7 0 obj\r\n<<\r\n/Type /XObject\r\n/Subtype /Image\r\n/Width 640\r\n"
                  "/Height 480\r\n" +
                      c.entries + ">>\r\nstream\r\n\t\b\a\x06\x05\r\nendstream\r\n");
        // Object 5 is the page; /ImageB has to be present there exactly when the case holds a grey
        // image.
        EXPECT_EQ(ObjectText(file, 5).find("/ImageB") != std::string::npos, c.greyProcSet);
        EXPECT_EQ(test::CheckStructure(file), 8u);
    }
    // Empty data is refused by AddImage as well, here for a format other than JPEG.
    TPDFDocument doc;
    EXPECT_THROW(doc.Images().AddImage(TPDFImageFormat::FaxG4Bits(), {}, 1, 1), EPDF);
}

} // namespace
} // namespace qv
