// Pages kept as recipes: the pixels a page shows and exports are its steps replayed on the
// decoded source, bit for bit what applying the steps directly gives, whether the cache still
// holds them or not.
#include "export/export.h"
#include "imaging/clean.h"
#include "imaging/rotate.h"
#include "pages/pageexport.h"
#include "pages/pagelist.h"
#include "straighten/flatten.h"
#include "tests/pages/page_edits.h"

#include <atomic>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A non-square picture with a gradient and dark marks on a light background, so that turns
// are told apart and cleaning changes real pixels. Different per name.
TBGRABitmap Picture(const std::string& name, int width = 53, int height = 31) {
    TBGRABitmap b(width, height);
    const int seed = static_cast<int>(std::hash<std::string>{}(name) % 97);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool mark = (x * 7 + y * 3 + seed) % 11 == 0;
            const auto v =
                static_cast<std::uint8_t>(mark ? 40 + (x % 30) : 190 + (x + y + seed) % 60);
            b.At(x, y) = TBGRAPixel{v, static_cast<std::uint8_t>(255 - x),
                                    static_cast<std::uint8_t>(y * 4), 255};
        }
    }
    return b;
}

// The program's turns, cleaning and encoder over pictures made from the file name; counts
// the loads, so that a test sees when a page is decoded again.
struct PictureOperations {
    std::atomic<int> loads = 0; // loads run on the pipeline's threads
    PageImageOperations Get() {
        PageImageOperations ops = DefaultPageImageOperations();
        ops.Capture = nullptr;
        ops.LoadReduced = nullptr; // the pictures exist only by name
        ops.Load = [this](const PageSource& source) {
            ++loads;
            return Picture(source.FileName);
        };
        return ops;
    }
};

bool Same(const TBGRABitmap& a, const TBGRABitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Data(), a.Data() + a.PixelCount(), b.Data());
}

TBGRABitmap Direct(const std::string& name, const std::string& steps) {
    TBGRABitmap b = Picture(name);
    for (const char step : steps) {
        if (step == 'R')
            b = RotateClockwise(b);
        else if (step == 'L')
            b = RotateCounterClockwise(b);
        else
            CleanBitmap(b);
    }
    return b;
}

void Apply(PageList& list, const std::string& steps) {
    for (const char step : steps) {
        if (step == 'R')
            test::EditSelected(list, RecipeStep::TurnClockwise);
        else if (step == 'L')
            test::EditSelected(list, RecipeStep::TurnCounterClockwise);
        else
            test::EditSelected(list, RecipeStep::Clean);
    }
}

const std::vector<std::string> Recipes = {"",   "R",   "L",   "C",    "RC",   "CR", "LC",
                                          "CL", "RRC", "CRL", "LCRC", "RRRR", "CC"};

// Every recipe, with a cache too small to keep anything but the pinned page: selecting
// another page evicts the edited one, and bringing it back replays its recipe.
TEST(PageRecipe, ReplayAfterEvictionGivesTheDirectPixels) {
    PictureOperations pictures;
    PageStore store(std::make_shared<BitmapCache>(1)); // one byte: nothing stays unpinned
    PageList list(store, pictures.Get());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < Recipes.size(); ++i)
        names.push_back("page" + std::to_string(i) + ".png");
    list.AddImageFiles(names);
    for (std::size_t i = 0; i < Recipes.size(); ++i) {
        list.SelectRow(static_cast<int>(i) + 1);
        Apply(list, Recipes[i]);
        const TBGRABitmap expected = Direct(names[i], Recipes[i]);
        ASSERT_TRUE(Same(*list.PageBitmap(static_cast<int>(i) + 1), expected)) << Recipes[i];
    }
    EXPECT_LE(store.Cache().Count(), 1u) << "only the selected page is held";
    for (std::size_t i = 0; i < Recipes.size(); ++i) {
        SCOPED_TRACE(Recipes[i]);
        const int row = static_cast<int>(i) + 1;
        list.SelectRow(row);
        const int loadsBefore = pictures.loads;
        const BitmapCache::Bitmap replayed = list.PageBitmap(row);
        EXPECT_TRUE(Same(*replayed, Direct(names[i], Recipes[i])));
        EXPECT_EQ(pictures.loads, loadsBefore + 1) << "evicted, so decoded again";
        EXPECT_EQ(store.Cache().Find(store.Snapshot(row).Key()), replayed) << "pinned";
    }
}

// The selected page's new pixels are kept whatever the budget: showing them after a turn or
// a cleaning does not decode the page again.
TEST(PageRecipe, TheSelectedPagesEditIsKept) {
    PictureOperations pictures;
    PageStore store(std::make_shared<BitmapCache>(1));
    PageList list(store, pictures.Get());
    list.AddImageFiles({"a.png", "b.png"});
    list.SelectRow(2);
    list.PageBitmap(2);
    const int loads = pictures.loads;
    test::EditSelected(list, RecipeStep::TurnClockwise);
    test::EditSelected(list, RecipeStep::Clean);
    EXPECT_TRUE(Same(*list.PageBitmap(2), Direct("b.png", "RC")));
    EXPECT_EQ(pictures.loads, loads);
    EXPECT_EQ(store.Cache().Count(), 1u);
}

// Undo drops the last step, redo puts it back, and a new step forgets what was taken back.
TEST(PageRecipe, UndoAndRedoOfTheLastStep) {
    PictureOperations pictures;
    PageStore store;
    PageList list(store, pictures.Get());
    int redraws = 0;
    list.OnPreviewRedraw = [&] { ++redraws; };
    EXPECT_FALSE(list.Undo()) << "no page";
    list.AddImageFiles({"a.png"});
    EXPECT_FALSE(list.Undo()) << "no step";
    Apply(list, "RC");
    redraws = 0;
    ASSERT_TRUE(list.Undo());
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(Same(*list.PageBitmap(1), Direct("a.png", "R")));
    ASSERT_TRUE(list.Undo());
    EXPECT_TRUE(Same(*list.PageBitmap(1), Picture("a.png")));
    EXPECT_FALSE(list.Undo());
    ASSERT_TRUE(list.Redo());
    ASSERT_TRUE(list.Redo());
    EXPECT_FALSE(list.Redo());
    EXPECT_TRUE(Same(*list.PageBitmap(1), Direct("a.png", "RC")));
    list.Undo();
    Apply(list, "L");
    EXPECT_EQ(store.Entry(1).Steps, "RL");
    EXPECT_FALSE(list.Redo()) << "a new step clears the steps taken back";
    EXPECT_TRUE(Same(*list.PageBitmap(1), Direct("a.png", "RL")));
}

// A straighten is recorded with its corners, exactly: the text gives back the corners the
// step was made with, and anything else is no step.
TEST(PageRecipe, StraightenStepText) {
    const SheetCorners corners{{{3.3, 2.1}, {50.2, 4}, {48.7, 29}, {-1.5, 27.25}}};
    const PageStep step(corners);
    EXPECT_EQ(step.Text(), "S(3.296875 2.09375 50.203125 4 48.703125 29 -1.5 27.25)");
    const PageStep back = ParseStep(step.Text());
    EXPECT_EQ(back.Kind, RecipeStep::Straighten);
    EXPECT_EQ(back.Corners, step.Corners);
    const Recipe recipe = "R" + step.Text() + "C" + step.Text();
    const std::size_t length = step.Text().size();
    EXPECT_EQ(StepStarts(recipe), (std::vector<std::size_t>{0, 1, 1 + length, 2 + length}));
    EXPECT_EQ(LastStepStart(recipe), 2 + length);
    EXPECT_EQ(LastStepStart("RLC"), 2u);
    for (const char* bad : {"", "X", "S", "S()", "S(1 2 3 4 5 6 7)", "S(1 2 3 4 5 6 7 8 9)",
                            "S(1 2 3 4 5 6 7 x)", "S(1 2 3 4 5 6 7 nan)", "RC"})
        EXPECT_THROW(ParseStep(bad), std::invalid_argument) << bad;
}

// A straighten is a step like the others: in the order applied, undone and redone, replayed
// bit for bit after its pixels were evicted; a straighten done again from its own corners
// takes the place of the first, as one step of the history.
TEST(PageRecipe, StraightenIsRecordedUndoneAndReplayed) {
    PictureOperations pictures;
    PageStore store(std::make_shared<BitmapCache>(1));
    PageList list(store, pictures.Get());
    list.AddImageFiles({"a.png", "b.png"});
    list.SelectRow(1);
    const SheetCorners first{{{3.3, 2.1}, {29.2, 4}, {28.7, 50}, {1.5, 47.25}}};
    const SheetCorners second{{{1, 1}, {30, 0}, {31, 52}, {0, 53}}};
    const auto straighten = [&](const SheetCorners& corners) {
        PageEdit edit = list.BeginStraighten(1, corners);
        list.ComputeEdit(edit);
        ASSERT_TRUE(list.CommitEdit(std::move(edit)));
        list.RecordEdits(RecipeStep::Straighten, {1});
    };
    const auto direct = [](const SheetCorners* corners, bool clean) {
        TBGRABitmap b = RotateClockwise(Picture("a.png"));
        if (corners)
            b = Flatten(b, PageStep(*corners).Corners);
        if (clean)
            CleanBitmap(b);
        return b;
    };
    const auto shows = [&](const TBGRABitmap& expected) {
        list.SelectRow(2); // evicts page 1: its pixels are replayed
        list.SelectRow(1);
        return Same(*list.PageBitmap(1), expected);
    };

    test::EditSelected(list, RecipeStep::TurnClockwise);
    EXPECT_FALSE(list.LastStraighten(1));
    straighten(first);
    test::EditSelected(list, RecipeStep::Clean);
    EXPECT_EQ(store.Entry(1).Steps, "R" + PageStep(first).Text() + "C");
    EXPECT_TRUE(shows(direct(&first, true)));
    EXPECT_FALSE(list.LastStraighten(1)) << "the last step is the cleaning";

    ASSERT_TRUE(list.Undo());
    ASSERT_TRUE(list.LastStraighten(1));
    EXPECT_EQ(list.LastStraighten(1)->Corners, PageStep(first).Corners);
    EXPECT_TRUE(shows(direct(&first, false)));
    straighten(second);
    EXPECT_EQ(store.Entry(1).Steps, "R" + PageStep(second).Text());
    EXPECT_TRUE(shows(direct(&second, false)));

    ASSERT_TRUE(list.Undo());
    EXPECT_EQ(store.Entry(1).Steps, "R" + PageStep(first).Text()) << "the first comes back";
    ASSERT_TRUE(list.Undo());
    EXPECT_EQ(store.Entry(1).Steps, "R");
    EXPECT_TRUE(shows(direct(nullptr, false)));
    ASSERT_TRUE(list.Redo());
    ASSERT_TRUE(list.Redo());
    EXPECT_EQ(store.Entry(1).Steps, "R" + PageStep(second).Text());
    EXPECT_TRUE(shows(direct(&second, false)));
}

// An edit computed elsewhere is committed only onto the state it was made from; dropping it
// (a cancelled cleaning) leaves the page as it was.
TEST(PageRecipe, EditsCommitOnlyOntoTheirStartingState) {
    PictureOperations pictures;
    PageStore store;
    PageList list(store, pictures.Get());
    list.AddImageFiles({"a.png", "b.png"});
    EXPECT_FALSE(PageList(store, pictures.Get()).BeginEdit(RecipeStep::Clean)) << "no selection";

    std::optional<PageEdit> dropped = list.BeginEdit(RecipeStep::Clean);
    ASSERT_TRUE(dropped);
    list.ComputeEdit(*dropped);
    dropped.reset();
    EXPECT_EQ(store.Entry(1).Steps, "");
    EXPECT_TRUE(Same(*list.PageBitmap(1), Picture("a.png")));

    std::optional<PageEdit> stale = list.BeginEdit(RecipeStep::Clean);
    list.ComputeEdit(*stale);
    test::EditSelected(list, RecipeStep::TurnClockwise); // the page changes meanwhile
    EXPECT_FALSE(list.CommitEdit(std::move(*stale)));
    EXPECT_EQ(store.Entry(1).Steps, "R");

    std::optional<PageEdit> fresh = list.BeginEdit(RecipeStep::Clean);
    list.ComputeEdit(*fresh);
    EXPECT_TRUE(list.CommitEdit(std::move(*fresh)));
    EXPECT_TRUE(Same(*list.PageBitmap(1), Direct("a.png", "RC")));
    EXPECT_EQ(store.Entry(2).Steps, "") << "only the selected page changes";
}

// Files prepared on other threads and committed give the rows and the status of the add
// command.
TEST(PageRecipe, PreparedFilesCommitLikeTheAddCommand) {
    PictureOperations pictures;
    PageImageOperations ops = pictures.Get();
    const auto load = ops.Load;
    ops.Load = [load](const PageSource& s) {
        if (s.FileName.find("bad") != std::string::npos)
            throw EImageError("The image format is unknown.");
        return load(s);
    };
    const std::vector<std::string> names = {"a.png", "bad.txt", "c.png"};
    PageStore direct;
    PageList directList(direct, ops);
    const AddResult expected = directList.AddImageFiles(names);

    PageStore store;
    PageList list(store, ops);
    std::vector<std::string> statuses;
    list.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
    std::vector<PreparedFile> prepared(names.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { prepared[i] = list.PrepareFile(names[i]); });
    for (std::thread& t : threads)
        t.join();
    const AddResult result = list.CommitFiles(std::move(prepared), 2);
    EXPECT_EQ(result.Status, expected.Status);
    EXPECT_EQ(statuses, std::vector<std::string>{expected.Status});
    EXPECT_EQ(result.Skipped, 2);
    ASSERT_EQ(list.PageCount(), directList.PageCount());
    for (int row = 1; row <= list.PageCount(); ++row)
        EXPECT_EQ(list.Row(row), directList.Row(row));
    EXPECT_EQ(list.Selected(), 1);
}

TPDFClock FixedClock() {
    TPDFClock clock;
    clock.Now = [] { return EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    clock.UtcOffsetMinutes = [] { return 60; };
    return clock;
}

// The reference the model's export is held to: each bitmap encoded with the default settings
// and placed in order, with no page model in between.
void ExportEncoded(const std::vector<TBGRABitmap>& bitmaps, const PageGeometry& geometry, int paper,
                   bool numbers, const std::string& fileName, const TPDFClock& clock) {
    ExportOptions options;
    options.clock = clock;
    PdfExportSession session(geometry, paper, numbers, fileName, {}, options);
    std::vector<std::uint8_t> bytes;
    for (const TBGRABitmap& bitmap : bitmaps) {
        bytes.clear();
        const EncodedImage image = EncodePageImage(bitmap, geometry, {}, bytes);
        session.AddEncodedPage(image.format, bytes, image.size.width, image.size.height);
    }
    session.Finish();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The model's export gives the bytes of the export of directly edited bitmaps, for every
// paper, with margins and page numbers, several orders, cached or evicted, on one thread or
// several.
TEST(PageRecipe, ModelExportHasTheBytesOfTheDirectExport) {
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "recipe_export";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png"};
    const std::vector<std::string> steps = {"R", "C", "", "LC"};
    struct Case {
        int paper;
        int margin;
        bool numbers;
        std::vector<int> order; // rows to move to the top, in turn
        std::size_t budget;
        int threads;
    };
    const Case cases[] = {
        {0, 10, false, {}, 1 << 30, 1}, {1, 5, true, {3}, 1, 2},
        {2, 20, true, {2, 4}, 1, 1},    {3, 1, false, {4}, 1 << 30, 3},
        {4, 10, true, {}, 1, 2},        {5, 7, false, {2}, 1 << 30, 2},
        {6, 60, true, {4, 4}, 1, 1},    {7, 12, true, {3, 2}, 1 << 30, 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        PictureOperations pictures;
        PageStore store(std::make_shared<BitmapCache>(c.budget));
        PageList list(store, pictures.Get());
        list.AddImageFiles(names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            list.SelectRow(static_cast<int>(i) + 1);
            Apply(list, steps[i]);
        }
        for (const int row : c.order) {
            list.SelectRow(row);
            list.MoveToTop();
        }
        std::vector<TBGRABitmap> direct;
        for (int row = 1; row <= list.PageCount(); ++row) {
            const int entry = list.StoreIndexOf(row);
            direct.push_back(Direct(names[entry - 1], steps[entry - 1]));
        }
        PageGeometry geometry;
        geometry.ApplyPaperSize(c.paper);
        geometry.MarginLeft = geometry.MarginTop = geometry.MarginRight = c.margin;
        geometry.MarginBottom = c.margin + 1;
        const fs::path before = folder / ("direct" + std::to_string(index) + ".pdf");
        ExportEncoded(direct, geometry, c.paper, c.numbers, before.string(), FixedClock());

        PageExportSettings settings;
        settings.Geometry = geometry;
        settings.PaperIndex = c.paper;
        settings.PageNumbers = c.numbers;
        settings.Clock = FixedClock();
        settings.Threads = c.threads;
        settings.FileName = (folder / ("model" + std::to_string(index) + ".pdf")).string();
        std::vector<std::pair<int, int>> progress;
        EXPECT_EQ(ExportPages(list.Snapshot(), settings,
                              [&](int page, int count) { progress.emplace_back(page, count); }),
                  4);
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
        EXPECT_TRUE(ReadFile(before) == ReadFile(settings.FileName));
        ++index;
    }
}

} // namespace
} // namespace qv
