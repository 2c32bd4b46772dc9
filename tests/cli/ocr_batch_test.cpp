// The batch mode's searchable PDFs, read back with poppler and qpdf: the words of pages
// printed at test time, where they are printed, invisible, and pages turned upright by them.
#include "cli/batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "layout/geometry.h"
#include "tests/ocr/text_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Empties the folder first, so a PDF or image left by an earlier run cannot pass for this run's
// result. Tests running side by side need different names, or one would delete the other's files.
fs::path Folder(const std::string& name) {
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / ("ocr_batch_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs a command; its exit status, and its standard output in `output`.
int RunCommand(const std::string& command, std::string& output) {
    // One log per test: CTest runs the tests of this file side by side.
    const std::string log =
        (fs::path(QV_TEST_WORK_DIR) /
         ("ocr_batch_" +
          std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"))
            .string();
    // The redirection truncates the log, so the output read back is from this command alone. Error
    // output is dropped, which leaves a failed command's reason out of the test's messages. The
    // status is std::system's own value, which the callers compare with 0 only.
    const int status = std::system((command + " >" + log + " 2>/dev/null").c_str());
    std::ifstream in(log, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    output = text.str();
    return status;
}

// Paper size, colour, resolution and text recognition keep their defaults here; a test changes
// what it is about. Quiet has to be switched off again by a test that reads the progress log.
BatchOptions Options(const fs::path& output, std::vector<std::string> files) {
    BatchOptions options;
    options.Output = output.string();
    options.Files = std::move(files);
    options.Quiet = true;
    options.Threads = 2;
    // A fixed time and offset keep the dates in the PDF the same from run to run.
    options.Clock.Now = [] { return EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    options.Clock.UtcOffsetMinutes = [] { return 60; };
    return options;
}

// The page number counts from 1. Passing it as both first and last page confines pdftotext to that
// page, and the final dash sends the text to standard output, where RunCommand picks it up.
std::vector<std::string> PageWords(const std::string& pdf, int page) {
    std::string text;
    const std::string p = std::to_string(page);
    EXPECT_EQ(RunCommand("pdftotext -f " + p + " -l " + p + " " + pdf + " -", text), 0);
    return test::SplitWords(text);
}

// The words pdftotext finds on a page, their boxes taken back into the pixels of an image of
// width x height placed on the page as the export places it.
std::vector<std::pair<std::string, test::InkBox>>
PageBoxes(const std::string& pdf, int page, const PageGeometry& geometry, int width, int height) {
    std::string html;
    const std::string p = std::to_string(page);
    EXPECT_EQ(RunCommand("pdftotext -bbox -f " + p + " -l " + p + " " + pdf + " -", html), 0);
    // Points per millimetre, about 2.835: pdftotext reports points, the layout works in
    // millimetres.
    constexpr double Pt = 72 / 25.4;
    // The geometry must have the same paper and margins as the exported file, otherwise the boxes
    // come back shifted or scaled.
    const RectF area = FitImage(geometry.PrintableAreaMm(), width, height);
    const auto x = [&](double pt) { return (pt / Pt - area.x) / area.width * width; };
    // pdftotext measures down from the top of the page, while the area is placed from the bottom,
    // so the height is flipped first. On paper 842 pt high with the image's top edge 780 pt up, a
    // reported 62 becomes 780 and gives pixel row 0.
    const auto y = [&](double pt) {
        return (area.y + area.height - (geometry.PaperHeightPt - pt) / Pt) / area.height * height;
    };
    // The word is captured as it stands in the HTML, with entities left undecoded. The groups are
    // the four box sides, in the order InkBox is filled, and then the text.
    const std::regex word(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" )re"
                          R"re(yMax="([\d.]+)">([^<]*)</word>)re");
    std::vector<std::pair<std::string, test::InkBox>> boxes;
    for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
        boxes.push_back(
            {(*it)[5],
             {int(std::lround(x(std::stod((*it)[1])))), int(std::lround(y(std::stod((*it)[2])))),
              int(std::lround(x(std::stod((*it)[3])))), int(std::lround(y(std::stod((*it)[4]))))}});
    return boxes;
}

// The share of printed words whose box in the PDF overlaps their ink by IoU >= 0.5; `scale`
// takes the printed boxes into the pixels of the image written.
double InPlace(const std::vector<test::PrintedWord>& printed,
               const std::vector<std::pair<std::string, test::InkBox>>& found, double scale = 1) {
    // The text must match exactly as well as the place. `printed` must not be empty: 0 / 0 is not
    // a number, and the comparisons with a minimum share would fail.
    int good = 0;
    for (const test::PrintedWord& word : printed) {
        const test::InkBox ink{int(word.Box.Left * scale), int(word.Box.Top * scale),
                               int(word.Box.Right * scale), int(word.Box.Bottom * scale)};
        for (const auto& [text, box] : found)
            if (text == word.Text && test::IoU(ink, box) >= 0.5) {
                ++good;
                // A word that occurs several times on the page may match at any of its
                // occurrences, but each printed word counts once at most.
                break;
            }
    }
    return double(good) / double(printed.size());
}

// Exit status 0 alone is not taken as enough: the sentence that reports no errors must be on
// standard output too.
void ExpectQpdfClean(const std::string& pdf) {
    std::string output;
    EXPECT_EQ(RunCommand("qpdf --check " + pdf, output), 0) << output;
    EXPECT_NE(output.find("No syntax or stream encoding errors found"), std::string::npos);
}

// pdftoppm takes the PDF's own path as prefix and adds the page number, so the images land beside
// the PDF. The two names fit a document of two pages. A page that was not rendered adds nothing to
// the result, which is why the caller also checks for an empty string.
std::string Rendering(const std::string& pdf) {
    std::string output;
    EXPECT_EQ(RunCommand("pdftoppm -r 40 " + pdf + " " + pdf, output), 0);
    std::string pixels;
    for (const char* page : {"-1.ppm", "-2.ppm"}) {
        std::ifstream in(pdf + page, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        pixels += bytes.str();
    }
    return pixels;
}

// A letter and two columns in the shadow: their words come back, where they are printed, and
// the pages look exactly as without the text.
TEST(BatchOcr, SearchableInvisibleInPlace) {
    const fs::path folder = Folder("pages");
    const test::PrintedPage pages[] = {test::LetterPage(), test::TwoColumnPage()};
    std::vector<std::vector<test::PrintedWord>> printed;
    std::vector<std::string> files;
    for (const test::PrintedPage& page : pages) {
        // The name is built before the path is added, so the numbering starts at page0.png.
        files.push_back((folder / ("page" + std::to_string(files.size()) + ".png")).string());
        printed.push_back(test::PrintPage(page, files.back()));
    }
    // The same options serve both runs, and only the output name and the languages change between
    // them. Any difference between the two renderings therefore comes from the text layer.
    BatchOptions options = Options(folder / "plain.pdf", files);
    options.PageNumbers = true;
    std::ostringstream log;
    ASSERT_EQ(RunBatchJob(options, log), BatchExitOk) << log.str();
    options.Output = (folder / "text.pdf").string();
    options.Text.Languages = "eng";
    ASSERT_EQ(RunBatchJob(options, log), BatchExitOk) << log.str();

    ExpectQpdfClean(options.Output);
    PageGeometry geometry;
    geometry.ApplyPaperSize(options.PaperIndex);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i + 1);
        // Pages count from 1 for the PDF tools, from 0 in the arrays.
        EXPECT_GE(test::Recall(printed[i], PageWords(options.Output, i + 1)), 0.95);
        EXPECT_GE(InPlace(printed[i], PageBoxes(options.Output, i + 1, geometry, pages[i].Width,
                                                pages[i].Height)),
                  0.85);
    }
    const std::string plain = Rendering((folder / "plain.pdf").string());
    EXPECT_FALSE(plain.empty());
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of pixel bytes on a
    // mismatch.
    EXPECT_TRUE(plain == Rendering(options.Output)) << "the text layer shows";
    // The page number is text too, so the plain PDF is allowed a couple of words.
    EXPECT_TRUE(PageWords((folder / "plain.pdf").string(), 1).size() <= 2)
        << "no text without --ocr";
}

// Black and white at half the resolution: the text is read off the pixels written.
TEST(BatchOcr, ReadsThePixelsWritten) {
    const fs::path folder = Folder("bw");
    const test::PrintedPage page = test::LetterPage();
    const std::string file = (folder / "letter.png").string();
    const std::vector<test::PrintedWord> printed = test::PrintPage(page, file);
    BatchOptions options = Options(folder / "bw.pdf", {file});
    options.Settings.color = ColorMode::Bw;
    PageGeometry geometry;
    geometry.ApplyPaperSize(options.PaperIndex);
    // The letter is placed at about 300 pixels per inch: at 150 it is written at half size.
    options.Settings.dpi = 150;
    options.Text.Languages = "eng";
    std::ostringstream log;
    ASSERT_EQ(RunBatchJob(options, log), BatchExitOk) << log.str();
    std::string list;
    // The status is not checked here: a failed command leaves the list without a match, and the
    // search below stops the test.
    RunCommand("pdfimages -list " + options.Output, list);
    std::smatch size;
    // The last two columns matched are components and bits per component, so an image stored as
    // 8-bit grey does not match.
    ASSERT_TRUE(std::regex_search(list, size, std::regex(R"(image +(\d+) +(\d+) +gray +1 +1)")))
        << list;
    const int width = std::stoi(size[1]);
    const int height = std::stoi(size[2]);
    // Half the width is expected; three quarters leaves room for rounding and still rules out an
    // image written at full size.
    EXPECT_LT(width, page.Width * 3 / 4);
    EXPECT_GE(test::Recall(printed, PageWords(options.Output, 1)), 0.95);
    // The boxes found are in pixels of the smaller image, so the printed ones are scaled by the
    // same ratio, about 0.5.
    EXPECT_GE(InPlace(printed, PageBoxes(options.Output, 1, geometry, width, height),
                      double(width) / page.Width),
              0.85);
}

// Pages lying at 90, 180 and 270 degrees come out upright, with their words.
TEST(BatchOcr, TurnedUprightByTheirText) {
    const fs::path folder = Folder("upright");
    const test::PrintedPage page = test::LetterPage();
    const std::string upright = (folder / "letter.png").string();
    const std::vector<test::PrintedWord> printed = test::PrintPage(page, upright);
    std::vector<std::string> files;
    for (const int degrees : {90, 180, 270}) {
        files.push_back((folder / ("turned" + std::to_string(degrees) + ".png")).string());
        ASSERT_EQ(std::system(("convert " + upright + " -rotate " + std::to_string(degrees) + " " +
                               files.back())
                                  .c_str()),
                  0);
    }
    BatchOptions options = Options(folder / "upright.pdf", files);
    // The messages about turned pages are looked for in the log below, so the job must not be
    // quiet.
    options.Quiet = false;
    options.Text = {"eng", true};
    std::ostringstream log;
    ASSERT_EQ(RunBatchJob(options, log), BatchExitOk) << log.str();
    ExpectQpdfClean(options.Output);
    std::string list;
    RunCommand("pdfimages -list " + options.Output, list);
    // A page left at 90 or 270 degrees would be listed with its sides swapped. One left at 180 has
    // the right size all the same, and is caught by the log message. The closing blank keeps a
    // longer height from matching by its first digits.
    const std::regex upright_image("image +" + std::to_string(page.Width) + " +" +
                                   std::to_string(page.Height) + " ");
    EXPECT_EQ(std::distance(std::sregex_iterator(list.begin(), list.end(), upright_image),
                            std::sregex_iterator()),
              3)
        << list;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(log.str().find(" Turning page " + std::to_string(i) + " upright by its text"),
                  std::string::npos)
            << log.str();
        EXPECT_GE(test::Recall(printed, PageWords(options.Output, i)), 0.95);
    }
}

// Checks the parsing alone, without running a job: both text options set, neither set, and
// language lists that must be refused.
TEST(BatchOcr, Options) {
    const BatchOptions options =
        ParseBatchArguments({"--output", "a.pdf", "--ocr", "eng", "--rotate-by-text", "a.png"});
    EXPECT_EQ(options.Text.Languages, "eng");
    EXPECT_TRUE(options.Text.Upright);
    const BatchOptions plain = ParseBatchArguments({"--output", "a.pdf", "a.png"});
    EXPECT_FALSE(plain.Text.Any());
    // One unknown name spoils a list that also has a known one, and a trailing plus sign is
    // refused rather than ignored.
    for (const char* wrong : {"eng+xyz", "xyz", "eng+", "osd"}) {
        try {
            ParseBatchArguments({"--output", "a.pdf", "--ocr", wrong, "a.png"});
            ADD_FAILURE() << wrong;
        } catch (const EBatchUsage& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match at the very start only, so this asks
            // that the message begin with the option's name.
            EXPECT_EQ(message.rfind("--ocr", 0), 0u) << message;
            EXPECT_NE(message.find("installed: eng"), std::string::npos) << message;
        }
    }
}

} // namespace
} // namespace qv
