/*
 * Exports small made-up bitmaps to real PDF files and checks the bytes written, the files left
 * behind and the errors reported. The PdfExport tests go through ExportBitmaps, which encodes the
 * pages in order, feeds them to a PdfExportSession and finishes it; the PdfExportSession tests
 * take these steps one by one. Results are read back whole and cut apart by FindObject, whose
 * object numbers depend on the order in which the writer lays out its objects. A fixed clock makes
 * the dates predictable, and an empty folder per test makes stray files visible.
 */
#include "export/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "imaging/loader.h"
#include "pdf/document.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// 29 December 2021 15:30:45 in a zone at UTC+9.
TPDFClock FixedClock() {
    // The offset is in minutes, 540 here, and shows up in the creation date as +09'00'.
    TPDFClock clock;
    clock.Now = [] { return EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    clock.UtcOffsetMinutes = [] { return 9 * 60; };
    return clock;
}

// Defaults apart from the clock. Tests that care about resolution, quality, colour or document
// texts set them on the returned value.
ExportOptions Options() {
    ExportOptions options;
    options.clock = FixedClock();
    return options;
}

// A file that cannot be opened reads as an empty string, so a missing PDF shows up as a failed
// comparison in the caller rather than as an exception here.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A clean folder per test, so that stray temporary files can be seen.
fs::path WorkFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterized tests contain slashes, which would otherwise turn into nested
    // folders.
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "export" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Directory order is unspecified, so the names are sorted to be comparable with a fixed list.
// Subfolders would be listed as well.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The dictionary and stream of object `number` of a PDF written by the export.
struct PdfObject {
    // The whole body when the object has no stream, otherwise the part before it.
    std::string dictionary;
    // The raw bytes between the stream keywords, without the line breaks that belong to the
    // keywords.
    std::string stream;
};

// Works on the text of the file, not through its cross-reference table, and relies on the writer's
// exact line breaks. The numbers used by the tests follow its layout: page i, counted from 0, is
// object 5 + 2i and its content 6 + 2i, then comes the font if pages are numbered, then the
// images. An object that is not found gives two empty strings.
PdfObject FindObject(const std::string& pdf, int number) {
    // The leading line break keeps a search for object 5 from stopping at object 15.
    const std::string head = "\r\n" + std::to_string(number) + " 0 obj\r\n";
    const std::size_t start = pdf.find(head);
    if (start == std::string::npos)
        return {};
    const std::size_t end = pdf.find("\r\nendobj\r\n", start);
    std::string body = pdf.substr(start + head.size(), end - start - head.size());
    const std::size_t s = body.find("\r\nstream\r\n");
    if (s == std::string::npos)
        return {body, {}};
    // Searched from the back, so that image bytes which happen to look like the keyword do not cut
    // the stream short.
    const std::size_t e = body.rfind("\r\nendstream");
    // The 10 is the length of the stream keyword with a line break on either side: 2 + 6 + 2.
    return {body.substr(0, s), body.substr(s + 10, e - s - 10)};
}

// Moves on by one character after a match, so overlapping matches count as well.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TBGRABitmap Solid(int width, int height, TBGRAPixel colour) {
    return TBGRABitmap(width, height, colour);
}

// The pointers lead into the given vector: it must outlive them and must not grow while they are
// in use.
std::vector<const TBGRABitmap*> Pointers(const std::vector<TBGRABitmap>& bitmaps) {
    std::vector<const TBGRABitmap*> pages;
    for (const TBGRABitmap& b : bitmaps)
        pages.push_back(&b);
    return pages;
}

// The page as the page pipeline hands it to the session: encoded with the output settings.
void AddBitmap(PdfExportSession& session, const TBGRABitmap& bitmap, const PageGeometry& geometry,
               const OutputSettings& output) {
    // The size passed on is that of the encoded image, which is smaller than the bitmap when a
    // resolution limit applies.
    std::vector<std::uint8_t> bytes;
    const EncodedImage image = EncodePageImage(bitmap, geometry, output, bytes);
    session.AddEncodedPage(image.format, bytes, image.size.width, image.size.height);
}

// One PDF of the pages, each encoded and placed in order, as the export writes them.
int ExportBitmaps(std::span<const TBGRABitmap* const> pages, const PageGeometry& geometry,
                  int paperIndex, bool pageNumbers, const std::string& fileName,
                  const std::function<void(int page)>& progress,
                  const ExportOptions& options = Options()) {
    // The paper is given twice, as geometry and as list index, and the two have to agree: the
    // geometry places the image, the index goes to the session for the sheet.
    PdfExportSession session(geometry, paperIndex, pageNumbers, fileName, progress, options);
    for (const TBGRABitmap* page : pages)
        AddBitmap(session, *page, geometry, options.output);
    // Nothing reaches the file before this call; its result is the number of pages.
    return session.Finish();
}

// Pixels that went through JPEG are only close to the originals, hence the tolerances in the tests
// that use this.
TBGRABitmap DecodeJpeg(const std::string& bytes) {
    std::istringstream in(bytes);
    TBGRABitmap bitmap;
    DecodeImage(ImageFormat::Jpeg, in, bitmap);
    return bitmap;
}

// The channels are in the order blue, green, red, alpha.
const TBGRAPixel Red{0, 0, 255, 255};
const TBGRAPixel Blue{255, 0, 0, 255};

TEST(DefaultPdfFileName, DateAndTimeOfDay) {
    std::tm t{};
    t.tm_year = 2021 - 1900;
    // Months count from 0 in std::tm, so 11 is December; years count from 1900.
    t.tm_mon = 11;
    t.tm_mday = 29;
    t.tm_hour = 15;
    t.tm_min = 7;
    EXPECT_EQ(DefaultPdfFileName(t), "Quireon_20211229_1507.pdf");
    // Clearing everything leaves month 0, January, and midnight, which checks that each part is
    // padded with zeros.
    t = {};
    t.tm_year = 2030 - 1900;
    t.tm_mday = 1;
    EXPECT_EQ(DefaultPdfFileName(t), "Quireon_20300101_0000.pdf");
}

TEST(ExportStatus, Texts) {
    // The leading blank belongs to the text, and a single page takes the singular.
    EXPECT_EQ(WritingPageText(3), " Writing page 3");
    EXPECT_EQ(GeneratedText(1), " PDF is generated with 1 page");
    EXPECT_EQ(GeneratedText(3), " PDF is generated with 3 pages");
}

TEST(PdfExport, OnePageWithNumberIsLaidOutExactly) {
    const fs::path file = WorkFolder() / "one.pdf";
    PageGeometry geometry;
    geometry.ApplyPaperSize(0);
    const std::vector<TBGRABitmap> bitmaps = [] {
        std::vector<TBGRABitmap> v;
        v.push_back(Solid(30, 40, Red));
        return v;
    }();
    std::vector<int> progress;
    const int n = ExportBitmaps(
        Pointers(bitmaps), geometry, 0, true, file.string(),
        [&](int page) { progress.push_back(page); }, Options());
    EXPECT_EQ(n, 1);
    EXPECT_EQ(progress, std::vector<int>{1});
    const std::string pdf = ReadFile(file);
    ASSERT_EQ(pdf.substr(0, 10), "%PDF-1.3\r\n");
    // One page: page 5, content 6, font 7, image 8. A4 portrait, margins 10: the 3:4 image
    // is 190 x 253.33 mm at (10, 21.83); "1 / 1" starts 3.651 mm left of its centre line,
    // 4.2333 mm below it.
    EXPECT_NE(FindObject(pdf, 5).dictionary.find("/MediaBox [0 0 595 842]\r\n"), std::string::npos);
    // The image is a unit square scaled by the cm matrix: 190 mm is 538.58 pt, 253.33 mm is 718.11
    // pt, and the offsets 10 and 21.83 mm are 28.35 and 61.89 pt. The text starts at 297.64 -
    // 10.35 = 287.29 across, and its baseline lies 12 pt under the image, 61.89 - 12 = 49.89. Any
    // change to rounding, margins or operator order breaks this comparison.
    EXPECT_EQ(FindObject(pdf, 6).stream, "q\r\n"
                                         "538.58 0 0 718.11 28.35 61.89 cm\r\n"
                                         "/I0 Do\r\n"
                                         "Q\r\n"
                                         "/F0 12 Tf\r\n"
                                         "0.50 0.50 0.50 rg\r\n"
                                         "BT\r\n"
                                         "287.29 49.89 TD\r\n"
                                         "(1 / 1) Tj\r\n"
                                         "ET\r\n");
    EXPECT_NE(FindObject(pdf, 7).dictionary.find("/BaseFont /Helvetica\r\n"), std::string::npos);
    const PdfObject image = FindObject(pdf, 8);
    EXPECT_NE(image.dictionary.find("/Width 30\r\n/Height 40\r\n"), std::string::npos);
    EXPECT_NE(image.dictionary.find("/Filter /DCTDecode"), std::string::npos);
    const TBGRABitmap decoded = DecodeJpeg(image.stream);
    EXPECT_EQ(decoded.Width(), 30);
    EXPECT_EQ(decoded.Height(), 40);
    // The channels must also come back unswapped: mixing up red and blue would still give a
    // picture of the right size.
    EXPECT_NEAR(decoded.At(15, 20).red, 255, 3);
    EXPECT_NEAR(decoded.At(15, 20).blue, 0, 3);
}

TEST(PdfExport, InformationEntriesAndCreationDate) {
    const fs::path file = WorkFolder() / "info.pdf";
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(8, 8, Blue));
    // The creation date is the first moment the export asks for; later moments (the
    // trailer ID) must not replace it.
    int calls = 0;
    ExportOptions options = Options();
    // Each call returns a time one second after the last. The first gives 15:30:45, so a date
    // taken from the second call would end in 46 and fail the comparison.
    options.clock.Now = [&calls] { return EncodeDateTime(2021, 12, 29, 15, 30, 45 + calls++); };
    ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, false, file.string(), {}, options);
    // The dictionary is compared whole, so it also shows that author, subject and keywords are
    // left out when they are not set.
    EXPECT_EQ(FindObject(ReadFile(file), 2).dictionary,
              "<<\r\n"
              "/Title (Photo PDF generated using Quireon Varu)\r\n"
              "/Creator (Quireon Varu release date 2021/12/29)\r\n"
              "/Producer (Brightoak Corp.)\r\n"
              "/CreationDate (D:20211229153045+09'00')\r\n"
              ">>");
}

// The output settings reach the file: images finer than the limit are made smaller, the quality is
// the one asked, and the information has the texts.
TEST(PdfExport, OutputSettingsReachTheFile) {
    const fs::path folder = WorkFolder();
    // Stripes one pixel wide: dropping pixels would leave one colour, averaging gives grey.
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(1500, 1000, Red));
    // Even columns turn blue and odd ones stay red.
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1500; x += 2)
            bitmaps[0].At(x, y) = Blue;
    PageGeometry geometry;
    geometry.ApplyPaperSize(0); // A4: the image is 190 mm wide, 200.5 pixels per inch
    ExportOptions options = Options();
    options.output.dpi = 100;
    options.output.quality = 50;
    options.output.title = "Trip \xC3\xA0 Rome";
    options.output.author = "Me (myself)";
    options.output.subject = "Photos";
    options.output.keywords = "rome, 2021";
    const fs::path file = folder / "settings.pdf";
    ExportBitmaps(Pointers(bitmaps), geometry, 0, false, file.string(), {}, options);
    const std::string first = ReadFile(file);
    const PdfObject image = FindObject(first, 7);
    // 190 mm at 100 pixels per inch is 748.03 pixels, and the height in proportion is about 498.7;
    // both are cut to whole pixels. Without page numbers there is no font, so the image is object
    // 7.
    EXPECT_NE(image.dictionary.find("/Width 748\r\n/Height 498\r\n"), std::string::npos)
        << image.dictionary;
    const TBGRABitmap decoded = DecodeJpeg(image.stream);
    const TBGRAPixel middle = decoded.At(374, 249);
    // Equal parts of pure red and pure blue average to about 128 in both channels. Picking single
    // pixels would give values near 0 or 255.
    EXPECT_NEAR(middle.red, 128, 12);
    EXPECT_NEAR(middle.blue, 128, 12);
    // The accented letter makes the title a hexadecimal UTF-16 string that starts with FEFF; texts
    // in plain ASCII stay in parentheses, with their own parentheses escaped by a backslash.
    EXPECT_EQ(FindObject(first, 2).dictionary,
              "<<\r\n"
              "/Title <FEFF0054007200690070002000E000200052006F006D0065>\r\n"
              "/Author (Me \\(myself\\))\r\n"
              "/Subject (Photos)\r\n"
              "/Creator (Quireon Varu release date 2021/12/29)\r\n"
              "/Producer (Brightoak Corp.)\r\n"
              "/CreationDate (D:20211229153045+09'00')\r\n"
              "/Keywords (rome, 2021)\r\n"
              ">>");
    // The same page at quality 75 is larger; without a limit it keeps its pixels.
    options.output.quality = 75;
    ExportBitmaps(Pointers(bitmaps), geometry, 0, false, (folder / "q75.pdf").string(), {},
                  options);
    // Both files are written at 100 pixels per inch, so the difference in size comes from the
    // quality alone.
    EXPECT_GT(FindObject(ReadFile(folder / "q75.pdf"), 7).stream.size(), image.stream.size());
    // Zero stands for no limit.
    options.output.dpi = 0;
    ExportBitmaps(Pointers(bitmaps), geometry, 0, false, (folder / "full.pdf").string(), {},
                  options);
    EXPECT_NE(FindObject(ReadFile(folder / "full.pdf"), 7).dictionary.find("/Width 1500\r\n"),
              std::string::npos);
}

// A position in the paper list and the MediaBox expected for it, in whole points. An odd index is
// the landscape form of the paper before it.
struct PaperCase {
    int index;
    const char* mediaBox;
};

TEST(PdfExport, EveryPaperOfTheListHasItsSize) {
    // B5 takes the layout's 182 x 257 mm (516 x 729 points), not the writer's smaller B5.
    const PaperCase cases[] = {
        {0, "[0 0 595 842]"}, {1, "[0 0 842 595]"}, {2, "[0 0 516 729]"},  {3, "[0 0 729 516]"},
        {4, "[0 0 612 792]"}, {5, "[0 0 792 612]"}, {6, "[0 0 612 1008]"}, {7, "[0 0 1008 612]"},
    };
    const fs::path folder = WorkFolder();
    std::vector<TBGRABitmap> bitmaps;
    // One image wider than high and one higher than wide: the sheet must follow the paper chosen,
    // not the picture.
    bitmaps.push_back(Solid(40, 30, Red));
    bitmaps.push_back(Solid(30, 40, Red));
    for (const PaperCase& c : cases) {
        SCOPED_TRACE(c.index);
        PageGeometry geometry;
        geometry.ApplyPaperSize(c.index);
        const fs::path file = folder / ("paper" + std::to_string(c.index) + ".pdf");
        ExportBitmaps(Pointers(bitmaps), geometry, c.index, false, file.string(), {}, Options());
        const std::string pdf = ReadFile(file);
        // The page objects of the first and second page, since each page is followed by its
        // content.
        for (const int page : {5, 7})
            EXPECT_NE(FindObject(pdf, page).dictionary.find(std::string("/MediaBox ") + c.mediaBox +
                                                            "\r\n"),
                      std::string::npos);
    }
}

TEST(PdfExport, B5ImageStaysInsideTheMargins) {
    // Right and top margins of 1 mm: on the writer's own B5 sheet the image would run
    // past the page edge.
    PageGeometry geometry;
    geometry.ApplyPaperSize(2);
    // The left and bottom margins stay at 10 mm, which leaves 182 - 11 = 171 by 257 - 11 = 246 mm.
    // The bitmap below has one pixel per millimetre of that, so it fills the area exactly.
    geometry.MarginRight = geometry.MarginTop = 1;
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(171, 246, Red)); // the printable area's proportions
    const fs::path file = WorkFolder() / "b5.pdf";
    ExportBitmaps(Pointers(bitmaps), geometry, 2, false, file.string(), {}, Options());
    // 171 x 246 mm at (10, 10): right edge 181 mm = 513.07 pt < 516, top 256 mm = 725.67 pt
    // < 729.
    EXPECT_EQ(FindObject(ReadFile(file), 6).stream,
              "q\r\n484.72 0 0 697.32 28.35 28.35 cm\r\n/I0 Do\r\nQ\r\n");
}

TEST(PdfExport, ThreePagesInListOrderWithNumbers) {
    const fs::path file = WorkFolder() / "three.pdf";
    std::vector<TBGRABitmap> bitmaps;
    // Three different sizes and colours, so that a swapped page shows in both the dimensions and
    // the pixels.
    bitmaps.push_back(Solid(64, 48, Red));
    bitmaps.push_back(Solid(20, 50, Blue));
    bitmaps.push_back(Solid(33, 33, TBGRAPixel{0, 255, 0, 255}));
    // The pages come in list order, not in the order the bitmaps were stored.
    const std::vector<const TBGRABitmap*> pages{&bitmaps[2], &bitmaps[0], &bitmaps[1]};
    std::vector<int> progress;
    const int n = ExportBitmaps(
        pages, PageGeometry(), 4, true, file.string(), [&](int page) { progress.push_back(page); },
        Options());
    EXPECT_EQ(n, 3);
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    const std::string pdf = ReadFile(file);
    // The pages share one font object instead of each bringing its own.
    EXPECT_EQ(Count(pdf, "/Type /Font"), 1u);
    EXPECT_NE(pdf.find("/Size 15\r\n"), std::string::npos); // 5 + 3 pages * 3 + 1 font
    const char* texts[] = {"(1 / 3) Tj", "(2 / 3) Tj", "(3 / 3) Tj"};
    // With three pages the page and content objects take 5 to 10, the shared font is 11 and the
    // images are 12 to 14.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string content = FindObject(pdf, 6 + 2 * i).stream;
        EXPECT_NE(content.find("/I" + std::to_string(i) + " Do"), std::string::npos);
        EXPECT_NE(content.find("/F0 12 Tf\r\n0.50 0.50 0.50 rg\r\n"), std::string::npos);
        EXPECT_NE(content.find(texts[i]), std::string::npos);
        EXPECT_NE(FindObject(pdf, 5 + 2 * i).dictionary.find("/F0 11 0 R"), std::string::npos);
        const PdfObject image = FindObject(pdf, 12 + i);
        const std::string size = "/Width " + std::to_string(pages[i]->Width()) + "\r\n/Height " +
                                 std::to_string(pages[i]->Height());
        EXPECT_NE(image.dictionary.find(size), std::string::npos);
        const TBGRABitmap decoded = DecodeJpeg(image.stream);
        // The bitmaps are of one colour, so the corner of the original can be compared with the
        // centre of the decoded image.
        const TBGRAPixel expected = pages[i]->At(0, 0);
        const TBGRAPixel got = decoded.At(decoded.Width() / 2, decoded.Height() / 2);
        EXPECT_NEAR(got.red, expected.red, 3);
        EXPECT_NEAR(got.green, expected.green, 3);
        EXPECT_NEAR(got.blue, expected.blue, 3);
    }
}

// Apart from the font object, the text and colour operators must be missing too, so nothing of the
// page number is left in the content.
TEST(PdfExport, WithoutNumbersThereIsNoFont) {
    const fs::path file = WorkFolder() / "plain.pdf";
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(10, 10, Red));
    bitmaps.push_back(Solid(10, 10, Blue));
    ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, false, file.string(), {}, Options());
    const std::string pdf = ReadFile(file);
    EXPECT_EQ(pdf.find("/Font"), std::string::npos);
    EXPECT_EQ(pdf.find("Helvetica"), std::string::npos);
    EXPECT_EQ(pdf.find(" Tj"), std::string::npos);
    EXPECT_EQ(pdf.find(" rg"), std::string::npos);
}

TEST(PdfExport, ExportsTheCurrentPixels) {
    // A page rotated or cleaned after it was added is exported as it is now.
    const fs::path file = WorkFolder() / "current.pdf";
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(16, 16, Red));
    ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, false, file.string(), {}, Options());
    EXPECT_GT(DecodeJpeg(FindObject(ReadFile(file), 7).stream).At(8, 8).red, 250);
    // The same bitmap object is repainted between two exports to the same path, so a result kept
    // from the first export would still be red.
    bitmaps[0].Fill(Blue);
    ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, false, file.string(), {}, Options());
    const TBGRAPixel now = DecodeJpeg(FindObject(ReadFile(file), 7).stream).At(8, 8);
    EXPECT_LT(now.red, 5);
    EXPECT_GT(now.blue, 250);
}

// The image settings reach every page: grey pages are grey JPEGs, black-and-white pages one
// bit deep, automatic pages each what they show.
TEST(PdfExport, ColorModesReachEveryPage) {
    const fs::path folder = WorkFolder();
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(40, 30, Red));
    // Dark strokes on white that resemble lines of print: rows 0 to 8 of every 16 are inked, two
    // columns out of every seven, inside a white border. The automatic mode is expected to store
    // this page with one bit and the red one in colour.
    TBGRABitmap text(200, 150, BGRAWhite);
    for (int y = 20; y < 130; ++y)
        for (int x = 20; x < 180; ++x)
            if (y % 16 < 9 && x % 7 < 2)
                text.At(x, y) = {20, 20, 20, 255};
    bitmaps.push_back(std::move(text));
    const struct {
        ColorMode mode;
        const char* images; // the colour space and depth of each image, in order
    } cases[] = {
        {ColorMode::Color, "DeviceRGB 8, DeviceRGB 8, "},
        {ColorMode::Gray, "DeviceGray 8, DeviceGray 8, "},
        {ColorMode::Bw, "DeviceGray 1, DeviceGray 1, "},
        {ColorMode::Auto, "DeviceRGB 8, DeviceGray 1, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const fs::path file = folder / "c.pdf";
        ExportOptions options = Options();
        options.output.color = c.mode;
        ExportBitmaps(Pointers(bitmaps), PageGeometry(), 1, false, file.string(), {}, options);
        const std::string pdf = ReadFile(file);
        std::string images;
        // Walks through the object numbers instead of assuming where the images are. Numbers that
        // do not exist give an empty dictionary and are skipped, and the ascending order keeps the
        // images in page order.
        for (int number = 1; number < 20; ++number) {
            const std::string d = FindObject(pdf, number).dictionary;
            if (d.find("/Subtype /Image") == std::string::npos)
                continue;
            // 13 and, below, 18 are the lengths of the searched keys, so each position is where
            // the value starts; the value ends at the carriage return.
            const std::size_t space = d.find("/ColorSpace /") + 13;
            const std::size_t depth = d.find("/BitsPerComponent ") + 18;
            images += d.substr(space, d.find('\r', space) - space) + " " +
                      d.substr(depth, d.find('\r', depth) - depth) + ", ";
        }
        EXPECT_EQ(images, c.images);
    }
}

// Pictures of different sizes and content, so that a page out of place changes the file.
std::vector<TBGRABitmap> PatternPages(int count) {
    std::vector<TBGRABitmap> bitmaps;
    for (int i = 0; i < count; ++i) {
        // Widths grow and heights shrink with the page number: 31 x 47, 44 x 45, 57 x 43 and so
        // on. The height stays positive up to a count of 24. Channel values beyond 255 wrap around
        // in the casts, which is fine for a pattern.
        TBGRABitmap b(31 + 13 * i, 47 - 2 * i);
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                b.At(x, y) = TBGRAPixel{static_cast<std::uint8_t>(x * 5 + i * 20),
                                        static_cast<std::uint8_t>(y * 3),
                                        static_cast<std::uint8_t>((x ^ y) * 7), 255};
        bitmaps.push_back(std::move(b));
    }
    return bitmaps;
}

// Fed one page at a time, the session writes nothing before Finish and is closed after it.
TEST(PdfExportSession, WritesOnlyAtFinish) {
    const fs::path file = WorkFolder() / "session.pdf";
    const std::vector<TBGRABitmap> bitmaps = PatternPages(7);
    std::vector<int> progress;
    PdfExportSession session(
        PageGeometry(), 3, true, file.string(), [&](int page) { progress.push_back(page); },
        Options());
    for (const TBGRABitmap& bitmap : bitmaps)
        AddBitmap(session, bitmap, PageGeometry(), {});
    // All seven pages have been handed over by now, so this shows that adding pages does not touch
    // the target.
    EXPECT_FALSE(fs::exists(file)) << "written before Finish";
    EXPECT_EQ(session.PageCount(), 7);
    EXPECT_EQ(session.Finish(), 7);
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ReadFile(file).substr(0, 8), "%PDF-1.3");
    // A finished session refuses more pages with a logic error, which marks wrong use, and not
    // with the export error meant for files that cannot be written.
    EXPECT_THROW(AddBitmap(session, bitmaps[0], PageGeometry(), {}), std::logic_error);
}

// Covers two ways of ending without a document: a session destroyed before Finish, and one
// finished without pages, which returns 0. In both cases the old file keeps its content and no
// temporary file stays beside it.
TEST(PdfExportSession, UnfinishedOrEmptyLeavesTheOldFile) {
    const fs::path folder = WorkFolder();
    const fs::path file = folder / "target.pdf";
    const std::string old = "the user's previous document";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the session starts.
    std::ofstream(file, std::ios::binary) << old;
    const std::vector<TBGRABitmap> bitmaps = PatternPages(4);
    {
        PdfExportSession session(PageGeometry(), 4, true, file.string(), {}, Options());
        for (const TBGRABitmap& bitmap : bitmaps)
            AddBitmap(session, bitmap, PageGeometry(), {});
    }
    {
        PdfExportSession empty(PageGeometry(), 4, true, file.string(), {}, Options());
        EXPECT_EQ(empty.Finish(), 0);
    }
    EXPECT_EQ(ReadFile(file), old);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"target.pdf"});
}

// A page the writer refuses (no bytes) fails the session, whether it comes first or last;
// nothing is written.
TEST(PdfExportSession, PageTheWriterRefusesFailsTheSession) {
    const fs::path folder = WorkFolder();
    const fs::path file = folder / "target.pdf";
    const std::string old = "the user's previous document";
    std::ofstream(file, std::ios::binary) << old;
    for (const int emptyAt : {0, 4}) {
        SCOPED_TRACE("empty page " + std::to_string(emptyAt));
        const std::vector<TBGRABitmap> bitmaps = PatternPages(5);
        PdfExportSession session(PageGeometry(), 4, false, file.string(), {}, Options());
        // The adding and the finishing are both inside the block, so the test accepts the error
        // from whichever of them reports it, as long as it names the file and gives the writer's
        // reason.
        try {
            for (int i = 0; i < 5; ++i) {
                if (i == emptyAt)
                    session.AddEncodedPage(TPDFImageFormat::Jpeg(), {}, 10, 10);
                else
                    AddBitmap(session, bitmaps[static_cast<std::size_t>(i)], PageGeometry(), {});
            }
            session.Finish();
            ADD_FAILURE() << "no error";
        } catch (const EExportError& e) {
            EXPECT_EQ(e.FileName(), file.string());
            EXPECT_EQ(e.Detail(), "Error: The JPEG image is empty.");
        }
        // After the failure the session counts as closed: another Finish is wrong use and must not
        // write the remaining pages.
        EXPECT_THROW(session.Finish(), std::logic_error);
    }
    EXPECT_EQ(ReadFile(file), old);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"target.pdf"});
}

// An empty list is not an error: the result is 0, progress is not reported and no empty PDF
// appears.
TEST(PdfExport, NoPagesTouchesNothing) {
    const fs::path file = WorkFolder() / "none.pdf";
    bool called = false;
    EXPECT_EQ(
        ExportBitmaps(
            {}, PageGeometry(), 4, true, file.string(), [&](int) { called = true; }, Options()),
        0);
    EXPECT_FALSE(called);
    EXPECT_FALSE(fs::exists(file));
}

// Passes writes through to the file until `limit` bytes, then fails like a full disk.
class FailingStream : public ByteStream {
public:
    // Keeps a reference and does not own the target, which must outlive this stream.
    FailingStream(ByteStream& target, std::int64_t limit) : target_(target), limit_(limit) {}
    void Write(const void* data, std::size_t count) override {
        // Checked before writing, so a refused write leaves no part of itself behind. With a limit
        // of 700, ten bytes at position 690 still pass and eleven do not. The position counts, not
        // the sum of bytes written, so going back to overwrite earlier bytes stays possible.
        if (target_.Position() + static_cast<std::int64_t>(count) > limit_)
            throw std::runtime_error("No space left on device");
        target_.Write(data, count);
    }
    std::int64_t Position() const override { return target_.Position(); }
    void SetPosition(std::int64_t position) override { target_.SetPosition(position); }

private:
    ByteStream& target_;
    std::int64_t limit_;
};

// The first fault strikes while the document is being written, the second when the output is to be
// created.
enum class Fault { WriteMidway, NoFolder };

struct FailureCase {
    // Becomes the end of the test's name, so it may hold letters and digits only.
    const char* name;
    Fault fault;
    // The text expected in the error's detail, without the file name.
    const char* cause;
};

class ExportFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ExportFailure, LeavesTheOldFileAndNoTemporaryFile) {
    const FailureCase& c = GetParam();
    const fs::path folder = WorkFolder();
    fs::path file = folder / "target.pdf";
    const std::string old = "the user's previous document";
    std::ofstream(file, std::ios::binary) << old;

    std::vector<TBGRABitmap> bitmaps;
    for (int i = 0; i < 3; ++i)
        bitmaps.push_back(Solid(50, 40, Red));
    ExportOptions options = Options();
    if (c.fault == Fault::WriteMidway)
        options.wrapOutput = [](ByteStream& target) {
            return std::make_unique<FailingStream>(target, 700);
        };
    if (c.fault == Fault::NoFolder)
        file = folder / "missing" / "target.pdf";

    try {
        ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, true, file.string(), {}, options);
        ADD_FAILURE() << "no error";
    } catch (const EExportError& e) {
        EXPECT_EQ(e.FileName(), file.string());
        // The full message quotes the path for the user, while the detail compared below holds the
        // bare cause.
        EXPECT_NE(std::string(e.what()).find("\"" + file.string() + "\""), std::string::npos)
            << e.what();
        EXPECT_EQ(e.Detail(), c.cause);
    }
    EXPECT_EQ(ReadFile(folder / "target.pdf"), old);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"target.pdf"});
}

// The row's name replaces the default numbering, so a failure tells which fault it was.
INSTANTIATE_TEST_SUITE_P(
    Export, ExportFailure,
    testing::Values(FailureCase{"WriteMidway", Fault::WriteMidway, "No space left on device"},
                    FailureCase{"NoFolder", Fault::NoFolder, "No such file or directory"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST(PdfExport, ReplacingKeepsTheFilePermissions) {
    const fs::path folder = WorkFolder();
    const fs::path file = folder / "kept.pdf";
    std::ofstream(file) << "old";
    // Mode 0640 differs from the 0644 that a new file gets under the usual mask, so a replaced
    // file that lost its permissions would be noticed.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(Solid(5, 5, Red));
    ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, false, file.string(), {}, Options());
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(ReadFile(file).substr(0, 8), "%PDF-1.3");

    // A new file gets the usual permissions, not the temporary file's private ones.
    const mode_t mask = ::umask(022);
    const fs::path fresh = folder / "fresh.pdf";
    ExportBitmaps(Pointers(bitmaps), PageGeometry(), 4, false, fresh.string(), {}, Options());
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // The mask 0777 removes the bits for the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"fresh.pdf", "kept.pdf"}));
}

TEST(PdfExport, LongestFileNameStillWorks) {
    // The temporary name next to the target must not exceed the 255-byte name limit.
    const fs::path folder = WorkFolder();
    // 251 letters and the four characters of the ending make exactly 255 bytes, so a temporary
    // name formed by adding to this one would be refused by the file system.
    const std::string name = std::string(251, 'n') + ".pdf";
    std::vector<TBGRABitmap> bitmaps;
    bitmaps.push_back(TBGRABitmap(4, 4, TBGRAPixel{0, 0, 255, 255}));
    const std::vector<const TBGRABitmap*> pages{&bitmaps[0]};
    EXPECT_EQ(ExportBitmaps(pages, PageGeometry(), 4, false, (folder / name).string(), {}), 1);
    // The full name must be there unshortened, with no temporary file next to it.
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{name});
}

} // namespace
} // namespace qv
