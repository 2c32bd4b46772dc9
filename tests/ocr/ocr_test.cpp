// The text recognition on pages printed at test time: words, boxes, reading order, orientation.
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <thread>

#include "imaging/page_color.h"
#include "imaging/rotate.h"
#include "ocr/engines.h"
#include "text_fixture.h"

namespace qv {
namespace {

std::string Work(const std::string& name) {
    return std::string(QV_TEST_WORK_DIR) + "/ocr_" + name;
}

std::vector<std::string> Texts(const OcrPage& page) {
    std::vector<std::string> texts;
    for (const OcrWord& word : page.Words)
        texts.push_back(word.Text);
    return texts;
}

// Each printed word found where it is printed: the share whose box from the engine overlaps
// its ink by IoU >= 0.5.
double BoxesInPlace(const std::vector<test::PrintedWord>& printed, const OcrPage& page) {
    int good = 0;
    for (const test::PrintedWord& word : printed)
        for (const OcrWord& found : page.Words)
            if (found.Text == word.Text &&
                test::IoU(word.Box, {found.Left, found.Top, found.Right, found.Bottom}) >= 0.5) {
                ++good;
                break;
            }
    return double(good) / double(printed.size());
}

TEST(OcrLanguages, InstalledAndChecked) {
    const std::vector<std::string> installed = InstalledOcrLanguages();
    EXPECT_NE(std::find(installed.begin(), installed.end(), "eng"), installed.end());
    EXPECT_EQ(std::find(installed.begin(), installed.end(), "osd"), installed.end());
    EXPECT_TRUE(OrientationDataInstalled());
    EXPECT_EQ(SplitOcrLanguages("eng"), std::vector<std::string>{"eng"});
    const struct {
        const char* languages;
        const char* named;
    } wrong[] = {{"eng+xyz", "\"xyz\""}, {"osd", "\"osd\""}, {"", "empty"}, {"eng+", "empty"}};
    for (const auto& c : wrong) {
        try {
            SplitOcrLanguages(c.languages);
            ADD_FAILURE() << c.languages << " taken";
        } catch (const EOcrError& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(OcrEngine("eng+xyz"), EOcrError);
}

// Both kinds of pixels the export writes: its grey and its black and white.
TEST(OcrEngine, ReadsWordsWhereTheyArePrinted) {
    const std::string path = Work("letter.png");
    const std::vector<test::PrintedWord> printed = test::PrintPage(test::LetterPage(), path);
    const TBGRABitmap bitmap = LoadBitmapFromFile(path);
    OcrEngine engine("eng");
    for (const bool bits : {false, true}) {
        SCOPED_TRACE(bits ? "black and white" : "grey");
        const OcrPage page =
            bits ? engine.Recognize(Binarize(bitmap), 300) : engine.Recognize(bitmap, 300);
        EXPECT_EQ(page.Width, bitmap.Width());
        EXPECT_EQ(page.Height, bitmap.Height());
        EXPECT_GE(test::Recall(printed, Texts(page)), 0.95);
        EXPECT_GE(BoxesInPlace(printed, page), 0.9);
        // One text line per printed line, in order.
        ASSERT_FALSE(page.Words.empty());
        EXPECT_EQ(page.Words.front().Line, 0);
        EXPECT_EQ(page.Words.back().Line, int(test::LetterPage().Lines.size()) - 1);
    }
}

// The left column is read before the right one, each in a block of its own, though the page
// is darker on one side.
TEST(OcrEngine, ColumnsInReadingOrder) {
    const std::string path = Work("columns.png");
    const std::vector<test::PrintedWord> printed = test::PrintPage(test::TwoColumnPage(), path);
    OcrEngine engine("eng");
    const OcrPage page = engine.Recognize(LoadBitmapFromFile(path), 300);
    EXPECT_GE(test::Recall(printed, Texts(page)), 0.95);
    const auto at = [&](const std::string& text) {
        for (std::size_t i = 0; i < page.Words.size(); ++i)
            if (page.Words[i].Text == text)
                return static_cast<int>(i);
        ADD_FAILURE() << text << " not found";
        return -1;
    };
    EXPECT_LT(at("autumn."), at("Glaciers"));
    EXPECT_LT(at("Rivers"), at("down"));
    EXPECT_NE(page.Words[static_cast<std::size_t>(at("Rivers"))].Block,
              page.Words[static_cast<std::size_t>(at("Glaciers"))].Block);
}

TEST(OcrEngine, TurnsThatPutTheTextUpright) {
    const std::string path = Work("upright.png");
    test::PrintPage(test::LetterPage(), path);
    TBGRABitmap bitmap = LoadBitmapFromFile(path);
    OcrEngine engine(""); // orientation only
    EXPECT_THROW(engine.Recognize(bitmap, 300), std::logic_error);
    // Lying turned clockwise 0, 1, 2 and 3 times, it needs 0, 3, 2 and 1 more turns.
    for (int lying = 0; lying < 4; ++lying) {
        SCOPED_TRACE(lying);
        EXPECT_EQ(engine.UprightTurns(bitmap), (4 - lying) % 4);
        bitmap = RotateClockwise(bitmap);
    }
    // A blank page gives no reason to turn it.
    EXPECT_EQ(engine.UprightTurns(TBGRABitmap(800, 600, BGRAWhite)), 0);
}

TEST(OcrEngines, OneEnginePerWorkerReused) {
    const std::string path = Work("small.png");
    test::PrintedPage small{
        900, 200, {{"Seven small words on a narrow page.", "DejaVuSans", 12, 40, 110}}, false};
    test::PrintPage(small, path);
    const TBGRABitmap bitmap = LoadBitmapFromFile(path);
    OcrEngines engines("eng");
    for (int page = 0; page < 3; ++page)
        EXPECT_EQ(engines.Borrow()->Recognize(bitmap, 300).Words.size(), 7u);
    EXPECT_EQ(engines.Made(), 1);
    {
        const OcrEngines::Lease first = engines.Borrow();
        const OcrEngines::Lease second = engines.Borrow();
        EXPECT_NE(&*first, &*second);
    }
    EXPECT_EQ(engines.Made(), 2);
    EXPECT_THROW(OcrEngines("xyz"), EOcrError);
}

// A reading asked to stop ends early with no words.
TEST(OcrEngine, StopsWhenCancelled) {
    const std::string path = Work("cancel.png");
    test::PrintPage(test::LetterPage(), path);
    std::stop_source cancel;
    cancel.request_stop();
    OcrEngine engine("eng");
    EXPECT_TRUE(engine.Recognize(LoadBitmapFromFile(path), 300, cancel.get_token()).Words.empty());
}

} // namespace
} // namespace qv
