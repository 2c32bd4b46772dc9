/*
 * Checks the page list and the store under it: rows shown to the user are added, moved, turned,
 * cleaned and removed, while the store numbers its entries from 1 and does not hand a number out
 * again. A row holds the store index of its entry, so a move reorders rows without touching
 * entries, and pixels sit in a cache from which they may vanish and be decoded again. Most list
 * tests use a fake decoder that records what it was asked for; the last ones run the real loader
 * on sample files. Callbacks for redraws, statuses and failures are counted, so set-up steps come
 * before a counter is reset.
 */
#include "pages/pagelist.h"
#include "pages/pagestore.h"
#include "pages/reasons.h"

#include "imaging/loader.h"
#include "imaging/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace qv {
namespace {

// A stand-in decoder: a path holding "bad" fails like an unknown format; any other path
// decodes to a 2 x 1 bitmap. Every path tried is recorded.
struct FakeImaging {
    // A path is recorded before the check that may throw, so failed paths are listed too, in the
    // order they were asked for.
    std::vector<std::string> tried;
    // Counts runs of the clean operation over the whole life of the fixture; ResetCounters leaves
    // it alone.
    int cleaned = 0;

    // The Load and Clean functions keep a pointer to this object, so it must outlive every list
    // built from them. Operations not set here keep what PageImageOperations starts with; tests
    // that need them set them on their copy.
    PageImageOperations Operations() {
        PageImageOperations ops;
        ops.Load = [this](const PageSource& source) {
            const std::string& path = source.FileName;
            tried.push_back(path);
            // The search covers the whole path, not only the file name, so a "bad" in a folder
            // name would fail the load as well.
            if (path.find("bad") != std::string::npos) {
                throw EImageError("The image format is unknown.");
            }
            return TBGRABitmap(2, 1, BGRAWhite);
        };
        // Rotations return a bitmap of swapped size whose first pixel tells which way.
        ops.RotateClockwise = [](const TBGRABitmap& b) {
            // The first number of a pixel is its blue: 1 stands for a clockwise turn and 2 for a
            // counterclockwise one, which tests read back through At(0, 0).blue.
            return TBGRABitmap(b.Height(), b.Width(), TBGRAPixel{1, 0, 0, 255});
        };
        ops.RotateCounterClockwise = [](const TBGRABitmap& b) {
            return TBGRABitmap(b.Height(), b.Width(), TBGRAPixel{2, 0, 0, 255});
        };
        ops.Clean = [this](const TBGRABitmap& b) {
            ++cleaned;
            // Cleaning keeps the size, unlike the turns, and paints all pixels with 9, a value
            // that neither Load nor the turns produce.
            return TBGRABitmap(b.Width(), b.Height(), TBGRAPixel{9, 9, 9, 255});
        };
        return ops;
    }
};

// A store and a list with every notification recorded.
class PageListTest : public ::testing::Test {
protected:
    // The list's operations are taken from the member imaging, which therefore has to be
    // constructed before the list.
    PageListTest() : list(store, imaging.Operations()) {
        list.OnPreviewRedraw = [this] { ++redraws; };
        list.OnStatus = [this](const std::string& text) { statuses.push_back(text); };
        list.OnFileFailed = [this](const std::string& path, const std::string& why) {
            failures.push_back(path + ": " + why);
        };
    }

    // Names are numbered from the store's entry count, not from the rows. A page pN.jpg therefore
    // belongs to entry N even after removals: with 2 entries in the store, AddPages(3) adds p3, p4
    // and p5.
    void AddPages(int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back("/photos/p" + std::to_string(store.EntryCount() + i + 1) + ".jpg");
        }
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(list.AddImageFiles(names).Added, count);
    }

    // The store index of every page row, in list order.
    std::vector<int> Order() const {
        std::vector<int> order;
        // Row 0 is the title row and RowCount() includes it, so pages run from 1 to RowCount() -
        // 1.
        for (int row = 1; row < list.RowCount(); ++row) {
            order.push_back(list.StoreIndexOf(row));
        }
        return order;
    }

    // The label is text stored in the row, so each insertion, move or removal has to rewrite it;
    // this finds a row that was left with its former number.
    void ExpectLabelsMatchRows() const {
        for (int row = 1; row < list.RowCount(); ++row) {
            EXPECT_EQ(list.Row(row).PageLabel, std::to_string(row)) << "row " << row;
        }
    }

    // Called after the set-up of a test so that the counts that follow belong to the commands
    // under test alone.
    void ResetCounters() {
        redraws = 0;
        statuses.clear();
        failures.clear();
        imaging.tried.clear();
    }

    // The order of these three matters: members are constructed from top to bottom and destroyed
    // in reverse, and the list uses both the store and the operations of imaging.
    FakeImaging imaging;
    PageStore store;
    PageList list;
    int redraws = 0;
    std::vector<std::string> statuses;
    std::vector<std::string> failures;
};

// Slash, backslash and colon all count as separators, whichever comes last. A path that ends in a
// separator gives an empty name, and one without a separator is returned whole.
TEST(PageNames, ImageNameIsTheTextAfterTheLastSeparator) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/photos/a.jpg", "a.jpg"},
        {"C:\\Users\\u\\b.png", "b.png"},
        {"c:pic.gif", "pic.gif"},
        {"plain.bmp", "plain.bmp"},
        {"a\\b/c:d.jpg", "d.jpg"},
        {"x/y\\z", "z"},
        {"folder/", ""},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(ImageNameOfPath(path), name) << path;
    }
}

// The text starts with a space, and zero takes the singular like one. The number of failed files
// is not shown: 1 or 3 failures give the same ending.
TEST(PageNames, AddStatusTakesThePluralFromTwoOn) {
    struct Case {
        int added, failed;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, " 0 page is added"},
        {1, 0, " 1 page is added"},
        {2, 0, " 2 pages are added"},
        {0, 3, " 0 page is added, some are not recognized as valid images"},
        {1, 1, " 1 page is added, some are not recognized as valid images"},
        {12, 1, " 12 pages are added, some are not recognized as valid images"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddStatusText(c.added, c.failed), c.text);
    }
}

// Pages read only in part are counted among the pages added.
TEST(PageNames, AddStatusCountsThePagesReadOnlyInPart) {
    // The damaged count is left out when the only page added is the damaged one; otherwise "N of
    // them" is inserted. The word "file" follows the damaged count, so 3 added with 1 damaged
    // keeps the singular and 2 damaged take "files".
    struct Case {
        int added, failed, damaged;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 1, " 1 page is added, only in part (damaged file)"},
        {3, 0, 1, " 3 pages are added, 1 of them only in part (damaged file)"},
        {3, 2, 2,
         " 3 pages are added, 2 of them only in part (damaged files), some are not recognized "
         "as valid images"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddStatusText(c.added, c.failed, c.damaged), c.text);
    }
}

// The rarer reasons, for a file that is there and readable (the common ones are made from
// real files below).
TEST(PageNames, RarerReasonsFromTheErrorsText) {
    // An existing file is named so that the reason has to come from the error text. The first case
    // also shows that the path is cut out of the message and only the system's explanation is
    // kept.
    const std::string file = std::string(QV_TEST_DATA_DIR) + "/app/corner-red-40x30.png";
    const std::pair<std::string, std::string> cases[] = {
        {"Unable to read file \"" + file + "\": Input/output error",
         "cannot be read: Input/output error"},
        {"Image too big", "is too big for this program"},
        {"PNG error: out of memory", "not enough memory"},
        {"Not enough memory for the image (12 MB needed)",
         "not enough memory for the image (12 MB needed)"},
    };
    for (const auto& [error, reason] : cases) {
        EXPECT_EQ(UnreadableFileReason(file, error), reason) << error;
    }
}

// Selected() is 0 when there is no page, which is also the number of the title row, so 0 never
// means a selected page. Cell takes the column first, and column 3 is already out of range because
// columns count from 0.
TEST_F(PageListTest, StartsWithTheTitleRowAlone) {
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.Row(0), (PageRow{"Page", "Image", "Index"}));
    EXPECT_EQ(list.Cell(ColumnImage, 0), "Image");
    EXPECT_EQ(store.EntryCount(), 0);
    EXPECT_THROW(list.Row(1), std::out_of_range);
    EXPECT_THROW(list.Cell(3, 0), std::out_of_range);
}

// The add command with the store already holding `usedEntries` images whose pages are gone.
struct AddCase {
    const char* name;
    // Entries filled before the add; they shift the store index of the new rows but not their
    // labels.
    int usedEntries;
    std::vector<std::string> paths;
    std::vector<PageRow> rows; // expected page rows
    // The paths handed to the decoder, in order. It is shorter than paths when the store fills up
    // before the batch ends, and the difference is the expected number of skipped files.
    std::vector<std::string> tried;
    std::string status;
    // Compared with result.Failed; files skipped for want of room are not failures.
    int failures;
};

std::vector<AddCase> AddCases() {
    const std::string bad = ", some are not recognized as valid images";
    std::vector<std::string> ten;
    // Ten names for the nearly full store: with 1020 entries used, f1 to f4 take 1021 to 1024, and
    // the other six are not even decoded.
    for (int i = 1; i <= 10; ++i) {
        ten.push_back("f" + std::to_string(i) + ".png");
    }
    // The statuses show that skipped files are not mentioned. In the case that fails near the
    // limit, bad.jpg uses up no entry, so g1 and g2 still get 1023 and 1024, and g3 is left out.
    return {
        {"ThreeReadable",
         0,
         {"/a/one.jpg", "C:\\b\\two.png", "three.gif"},
         {{"1", "one.jpg", "1"}, {"2", "two.png", "2"}, {"3", "three.gif", "3"}},
         {"/a/one.jpg", "C:\\b\\two.png", "three.gif"},
         " 3 pages are added",
         0},
        {"OneReadable",
         0,
         {"x/one.jpg"},
         {{"1", "one.jpg", "1"}},
         {"x/one.jpg"},
         " 1 page is added",
         0},
        {"SecondIsNotAnImage",
         0,
         {"a.jpg", "bad.txt", "c.jpg"},
         {{"1", "a.jpg", "1"}, {"2", "c.jpg", "2"}},
         {"a.jpg", "bad.txt", "c.jpg"},
         " 2 pages are added" + bad,
         1},
        {"NoneDecodable", 0, {"bad1", "bad2"}, {}, {"bad1", "bad2"}, " 0 page is added" + bad, 2},
        {"EmptyBatch", 0, {}, {}, {}, " 0 page is added", 0},
        {"StoreNearlyFull",
         1020,
         ten,
         {{"1", "f1.png", "1021"},
          {"2", "f2.png", "1022"},
          {"3", "f3.png", "1023"},
          {"4", "f4.png", "1024"}},
         {ten.begin(), ten.begin() + 4},
         " 4 pages are added",
         0},
        {"FailureNearTheLimitTakesNoEntry",
         1022,
         {"bad.jpg", "g1.jpg", "g2.jpg", "g3.jpg"},
         {{"1", "g1.jpg", "1023"}, {"2", "g2.jpg", "1024"}},
         {"bad.jpg", "g1.jpg", "g2.jpg"},
         " 2 pages are added" + bad,
         1},
        {"StoreFull", 1024, {"a.jpg", "b.jpg"}, {}, {}, " 0 page is added", 0},
    };
}

TEST_F(PageListTest, AddImageFilesCases) {
    for (const AddCase& c : AddCases()) {
        SCOPED_TRACE(c.name);
        // Each case needs its own store, because the entries used by one case would change the
        // numbers of the next. The decoder is shared, so its record is cleared before the add.
        PageStore localStore;
        PageList local(localStore, imaging.Operations());
        std::vector<std::string> localStatus;
        int localRedraws = 0;
        local.OnStatus = [&](const std::string& text) { localStatus.push_back(text); };
        local.OnPreviewRedraw = [&] { ++localRedraws; };
        // Appending straight to the store makes entries without rows, as if their pages had been
        // removed from the list.
        for (int i = 0; i < c.usedEntries; ++i) {
            localStore.Append("old" + std::to_string(i), TBGRABitmap(1, 1));
        }
        imaging.tried.clear();

        const AddResult result = local.AddImageFiles(c.paths);

        std::vector<PageRow> rows;
        for (int row = 1; row < local.RowCount(); ++row) {
            rows.push_back(local.Row(row));
        }
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(imaging.tried, c.tried);
        EXPECT_EQ(result.Status, c.status);
        // There is one status for the batch, not one per file, and it equals the text in the
        // result.
        EXPECT_EQ(localStatus, std::vector<std::string>{c.status});
        EXPECT_EQ(result.Added, static_cast<int>(c.rows.size()));
        EXPECT_EQ(result.Failed, c.failures);
        // For ten paths with four tried this is 6; for a batch that fits it is 0.
        EXPECT_EQ(result.Skipped, static_cast<int>(c.paths.size() - c.tried.size()));
        EXPECT_EQ(localStore.EntryCount(), c.usedEntries + static_cast<int>(c.rows.size()));
        // The list was empty, so the first new page is row 1; when nothing was added no page is
        // selected.
        EXPECT_EQ(local.Selected(), c.rows.empty() ? 0 : 1);
        // A redraw is asked for even when nothing was added, as in the empty batch. Only the
        // minimum is checked, so the list is free to ask more than once.
        EXPECT_GE(localRedraws, 1);
        for (int row = 1; row < local.RowCount(); ++row) {
            // The row shows the name only, while the store entry keeps the full path; StoreIndexOf
            // joins the two.
            const PageEntry& entry = localStore.Entry(local.StoreIndexOf(row));
            EXPECT_EQ(ImageNameOfPath(entry.FileName), local.Row(row).ImageName);
            EXPECT_EQ(entry.Width, 2);
            EXPECT_EQ(entry.Height, 1);
            EXPECT_EQ(local.PageBitmap(row)->Width(), 2);
        }
    }
}

TEST_F(PageListTest, FailedFilesAreReportedWithTheirReason) {
    // The decoder's own message is not passed on: the callback gets the program's wording for an
    // unknown format. The readable a.jpg causes no report.
    list.AddImageFiles({"a.jpg", "notes_bad.txt"});
    EXPECT_EQ(failures,
              std::vector<std::string>{"notes_bad.txt: is not an image this program reads"});
}

// A file named "…3pages…" holds three pages; "…brokenpage2…" fails on its second page.
// An add keeps the pixels of the page it selects, its first, and leaves what was in use
// cached; the other pages keep their size and are decoded again when shown. The same
// whether the pages are added together or committed file by file as the window does.
TEST_F(PageListTest, AnAddKeepsThePixelsOfItsFirstPageOnly) {
    // Both ways of adding must leave the same cache. A 2 x 1 page takes 2 pixels of 4 bytes, so
    // the budget of 4 * 8 = 32 bytes has room for four pages, yet only two are expected in it.
    for (const bool byFile : {false, true}) {
        SCOPED_TRACE(byFile ? "file by file" : "together");
        // Four 2 x 1 pages, of which one may be a page nobody has looked at yet.
        PageStore localStore(std::make_shared<BitmapCache>(4 * 8));
        PageList local(localStore, imaging.Operations());
        local.AddImageFiles({"in use.png"});
        const std::vector<std::string> names = {"b.png", "c.png", "d.png", "e.png", "f.png"};
        if (byFile) {
            // Row 0 is the title and row 1 the page in use, so first is 2, the row the first new
            // page will take.
            const int first = local.RowCount();
            int next = first;
            AddResult result;
            for (const std::string& name : names) {
                // While nothing has been committed, next still equals first, so b.png is prepared
                // with its pixels; files prepared after next has moved on keep none.
                PreparedFile file = local.PrepareFile(name, next == first ? PixelsKept::WithinBudget
                                                                          : PixelsKept::None);
                // The same next and result go through all the calls: next says where the following
                // page goes, and result adds up to five pages over the five commits.
                local.CommitFile(file, next, result, first);
            }
            EXPECT_EQ(result.Added, 5);
        } else {
            EXPECT_EQ(local.AddImageFiles(names).Added, 5);
        }
        // Entry 1 is the page in use and entry 2 is b.png, the page the add selects. Entries 3 to
        // 6 must know their size although their pixels are not held.
        for (int entry = 1; entry <= 6; ++entry) {
            EXPECT_EQ(localStore.Cache().Find({entry, ""}) != nullptr, entry <= 2) << entry;
            EXPECT_EQ(localStore.Entry(entry).Width, 2) << entry;
            EXPECT_EQ(localStore.Entry(entry).Height, 1) << entry;
        }
        // Entry 6 is not in the cache, so asking for its bitmap has to decode it again.
        EXPECT_EQ(local.PageBitmap(6)->Width(), 2);
    }
}

// An add reads a small picture of each photo (its list picture and its size); the full
// decode waits until a page is shown. A format whose small picture is its full decode gives
// the page it selects its pixels at once, as before.
TEST_F(PageListTest, AnAddDecodesOnlyASmallPictureOfAPhoto) {
    std::vector<std::string> reduced;
    // Load stays the fake's and records into imaging.tried, while the reduced decode records into
    // its own list; this separates full decodes from small ones.
    PageImageOperations ops = imaging.Operations();
    ops.LoadReduced = [&reduced](const PageSource& source, ImageSize least) {
        reduced.push_back(source.FileName);
        // The result carries the picture and the size of the full image. For the photo the picture
        // is 100 x 10, an eighth of 800 x 80, or wider if more is asked for; for the other format
        // both sizes are 2 x 1, so the small picture already is the full one.
        const bool photo = source.FileName.find(".jpg") != std::string::npos;
        // A photo of 800 x 80 decoded at an eighth, a picture of 2 x 1 in full.
        return photo ? ReducedBitmap{TBGRABitmap(std::max(least.width, 100), 10,
                                                 TBGRAPixel{0, 0, 250, 255}),
                                     {800, 80}}
                     : ReducedBitmap{TBGRABitmap(2, 1, BGRAWhite), {2, 1}};
    };
    // The order decides which page the add selects, and with it whether any pixels are kept at
    // all.
    for (const bool photoFirst : {true, false}) {
        SCOPED_TRACE(photoFirst ? "photo first" : "picture first");
        PageStore localStore;
        PageList local(localStore, ops);
        imaging.tried.clear();
        reduced.clear();
        const std::vector<std::string> names = photoFirst
                                                   ? std::vector<std::string>{"a.jpg", "b.png"}
                                                   : std::vector<std::string>{"b.png", "a.jpg"};
        EXPECT_EQ(local.AddImageFiles(names).Added, 2);
        EXPECT_EQ(reduced, names);
        EXPECT_TRUE(imaging.tried.empty()) << "nothing decoded in full";
        // The store is new and nothing is moved, so this number is both the row and the entry of
        // the photo.
        const int photo = photoFirst ? 1 : 2;
        // The entry takes the size of the full image, not that of the reduced bitmap.
        EXPECT_EQ(localStore.Entry(photo).Width, 800);
        EXPECT_EQ(localStore.Entry(photo).Height, 80);
        const BitmapCache::Bitmap thumbnail = localStore.Thumbnail(photo);
        ASSERT_NE(thumbnail, nullptr);
        // The photo is wider than high, so its width fills the side of the thumbnail. Red 250
        // proves that it came from the reduced picture, as Load would have given white.
        EXPECT_EQ(thumbnail->Width(), ThumbnailSide);
        EXPECT_EQ(thumbnail->At(0, 0).red, 250);
        // A reduced picture must not be cached as the page's pixels, or the page would later be
        // shown at the wrong size.
        EXPECT_EQ(localStore.Cache().Find({photo, ""}), nullptr);
        // 3 - photo is the other entry, b.png. Its pixels are kept only when it comes first,
        // because only the selected page keeps any.
        EXPECT_EQ(localStore.Cache().Find({3 - photo, ""}) != nullptr, !photoFirst);
        EXPECT_EQ(local.PageBitmap(photo)->Width(), 2) << "the page's pixels: Load's";
        // Showing the photo caused exactly one full decode, and of that file alone.
        EXPECT_EQ(imaging.tried,
                  std::vector<std::string>{names[static_cast<std::size_t>(photo - 1)]});
    }
}

// Frame k decodes to k + 2 pixels in a row whose red is k.
TEST_F(PageListTest, EveryPageOfAMultiPageFileIsAPage) {
    // The third case's cache holds about one page: pages past it are decoded at the add
    // and again when shown.
    const std::pair<int, std::size_t> cases[] = {{0, 1 << 20}, {1022, 1 << 20}, {0, 16}};
    for (const auto& [used, budget] : cases) {
        SCOPED_TRACE(std::to_string(used) + " entries used, budget " + std::to_string(budget));
        PageStore localStore(std::make_shared<BitmapCache>(budget));
        // With 1022 entries used there is room for two more pages, fewer than the batch holds.
        for (int i = 0; i < used; ++i) {
            localStore.Append("old", TBGRABitmap(1, 1));
        }
        std::vector<std::string> loads;
        PageImageOperations ops = imaging.Operations();
        ops.CountFrames = [](const PageSource& source) {
            return source.FileName.find("3pages") != std::string::npos ? 3 : 1;
        };
        // Frames count from 0, so frame 1 is the second page. The throw comes after the record,
        // and a bitmap's width of frame + 2 tells later which frame was decoded.
        ops.Load = [&loads](const PageSource& source) {
            loads.push_back(source.FileName + "#" + std::to_string(source.Frame));
            if (source.Frame == 1 && source.FileName.find("brokenpage2") != std::string::npos) {
                throw EImageError("page 2 is damaged");
            }
            return TBGRABitmap(source.Frame + 2, 1,
                               TBGRAPixel{0, 0, static_cast<std::uint8_t>(source.Frame), 255});
        };
        PageList local(localStore, ops);
        std::vector<std::string> failed;
        local.OnFileFailed = [&](const std::string& path, const std::string& why) {
            failed.push_back(path + ": " + why);
        };
        const AddResult result =
            local.AddImageFiles({"scan-3pages-brokenpage2.tif", "a.jpg", "fax-3pages.tif"});
        // The file is reported once, with the decoder's text after "damaged: ", and its two
        // readable pages are added all the same.
        EXPECT_EQ(failed, std::vector<std::string>{
                              "scan-3pages-brokenpage2.tif: damaged: page 2 is damaged"});
        if (used == 0) {
            // Pages and files are counted differently: 2 + 1 + 3 = 6 pages are added, while the
            // broken page counts as one failure.
            EXPECT_EQ(result.Added, 6);
            EXPECT_EQ(result.Failed, 1);
            EXPECT_EQ(result.Status, AddStatusText(6, 1));
            EXPECT_EQ(local.Row(5), (PageRow{"5", "fax-3pages.tif (2/3)", "5"}));
            // A page of a file of several is named with its place in the file, also when a
            // page before it failed; a file of one page by its name alone.
            std::vector<std::string> names;
            for (int row = 1; row <= 6; ++row) {
                names.push_back(local.Row(row).ImageName);
            }
            EXPECT_EQ(names,
                      (std::vector<std::string>{"scan-3pages-brokenpage2.tif (1/3)",
                                                "scan-3pages-brokenpage2.tif (3/3)", "a.jpg",
                                                "fax-3pages.tif (1/3)", "fax-3pages.tif (2/3)",
                                                "fax-3pages.tif (3/3)"}));
            // Pages in file order; with the cache emptied each is decoded again from its
            // source, which keeps its frame.
            const int frames[] = {0, 2, 0, 0, 1, 2};
            // The first pass reads the pages as the add left them; at its end the cache is emptied
            // and the record cleared, so the second pass has to decode each page anew.
            for (const bool cached : {true, false}) {
                for (int row = 1; row <= 6; ++row) {
                    const auto bitmap = local.PageBitmap(row);
                    EXPECT_EQ(bitmap->Width(), frames[row - 1] + 2) << row;
                    EXPECT_EQ(bitmap->At(0, 0).red, frames[row - 1]) << row;
                }
                if (cached) {
                    // Nothing was moved or removed, so entries 1 to 6 are the pages in rows 1 to
                    // 6.
                    for (int entry = 1; entry <= 6; ++entry) {
                        localStore.Cache().DropEntry(entry);
                    }
                    loads.clear();
                }
            }
            // These are the loads of the second pass alone: one per page, also with the cache of
            // 16 bytes.
            EXPECT_EQ(loads.size(), 6u);
            // The bitmaps of 2, 3 and 4 pixels take 8, 12 and 16 bytes, so the smallest budget can
            // hold the largest page but not all six.
            EXPECT_LE(localStore.Cache().BytesHeld(), budget);
        } else {
            // The store's limit counts pages: the first file's pages fill it.
            EXPECT_EQ(result.Added, 2);
            EXPECT_EQ(result.Failed, 1);
            // Skipped counts files, not pages: a.jpg and fax-3pages.tif make 2, though they hold
            // four pages. The broken page took no entry, so frames 0 and 2 of the first file
            // became entries 1023 and 1024.
            EXPECT_EQ(result.Skipped, 2);
            EXPECT_EQ(localStore.EntryCount(), 1024);
        }
    }
}

TEST_F(PageListTest, AddSelectsTheFirstNewPage) {
    AddPages(2);
    // The last page is selected first, so that a selection of 3 afterwards can only come from the
    // add.
    list.SelectRow(2);
    AddPages(3);
    EXPECT_EQ(list.Selected(), 3);
    EXPECT_EQ(list.Row(5), (PageRow{"5", "p5.jpg", "5"}));
    ExpectLabelsMatchRows();
}

TEST_F(PageListTest, AddThatAddsNothingKeepsTheSelection) {
    AddPages(3);
    list.SelectRow(2);
    // The selection and the rows must stay as they were, but the status is still sent.
    ResetCounters();
    list.AddImageFiles({"bad.jpg"});
    EXPECT_EQ(list.Selected(), 2);
    EXPECT_EQ(list.RowCount(), 4);
    EXPECT_EQ(statuses.back(), " 0 page is added, some are not recognized as valid images");
}

// Removing page `remove` of `pages` (selected): the store index of each page left, in order,
// and the page selected afterwards.
struct RemoveCase {
    const char* name;
    int pages;
    // Row to remove; the list is new, so it is also the number of the entry.
    int remove;
    std::vector<int> order;
    // Row selected afterwards. The row number stays, so the next page moves into it; only removing
    // the last row steps back by one, and 0 means no page is left.
    int selected;
};

// For example, removing row 3 of five leaves entries 1 2 4 5 with row 3 selected, which now shows
// entry 4.
TEST_F(PageListTest, RemoveCases) {
    const RemoveCase cases[] = {
        {"First", 5, 1, {2, 3, 4, 5}, 1},
        {"Middle", 5, 3, {1, 2, 4, 5}, 3},
        {"Last", 5, 5, {1, 2, 3, 4}, 4},
        {"Only", 1, 1, {}, 0},
    };
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        PageStore localStore;
        PageList local(localStore, imaging.Operations());
        std::vector<std::string> localStatus;
        int redrawCount = 0;
        local.OnStatus = [&](const std::string& text) { localStatus.push_back(text); };
        local.OnPreviewRedraw = [&] { ++redrawCount; };
        std::vector<std::string> names;
        for (int i = 1; i <= c.pages; ++i) {
            names.push_back("p" + std::to_string(i) + ".jpg");
        }
        local.AddImageFiles(names);
        local.SelectRow(c.remove);
        // Records which pages had pixels in the cache before the removal, since an add keeps them
        // for few pages. One extra place lets the vector be indexed by entry numbers, which start
        // at 1.
        std::vector<bool> cached(static_cast<std::size_t>(c.pages) + 1);
        for (int k = 1; k <= c.pages; ++k)
            cached[static_cast<std::size_t>(k)] = localStore.Cache().Find({k, ""}) != nullptr;
        // Adding and selecting have already sent notifications; only those of the removal are to
        // be counted.
        localStatus.clear();
        redrawCount = 0;
        int asked = 0;

        // The function asks the user and its answer decides; it must be called exactly once.
        EXPECT_TRUE(local.RemoveSelectedPage([&] {
            ++asked;
            return true;
        }));

        EXPECT_EQ(asked, 1);
        std::vector<int> order;
        for (int row = 1; row < local.RowCount(); ++row) {
            order.push_back(local.StoreIndexOf(row));
            EXPECT_EQ(local.Row(row).PageLabel, std::to_string(row));
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(local.Selected(), c.selected);
        EXPECT_EQ(localStatus, std::vector<std::string>{" Page is removed"});
        EXPECT_GE(redrawCount, 1);
        // The entry keeps its number and name; only its pixels are released.
        EXPECT_EQ(localStore.EntryCount(), c.pages);
        // Entries count from 1 and the names from 0, hence the - 1.
        EXPECT_EQ(localStore.Entry(c.remove).FileName, names[c.remove - 1]);
        EXPECT_FALSE(localStore.Entry(c.remove).Live);
        EXPECT_EQ(localStore.Cache().Find({c.remove, ""}), nullptr);
        // The pages left stay live, and the cache neither lost nor gained pixels for them.
        for (int k : c.order) {
            EXPECT_TRUE(localStore.Entry(k).Live);
            EXPECT_EQ(localStore.Cache().Find({k, ""}) != nullptr,
                      cached[static_cast<std::size_t>(k)]);
        }
    }
}

TEST_F(PageListTest, RemoveTheOnlyPageThenAddTakesTheNextEntry) {
    AddPages(1);
    ASSERT_TRUE(list.RemoveSelectedPage([] { return true; }));
    EXPECT_EQ(list.RowCount(), 1);
    list.AddImageFiles({"again.jpg"});
    // The new page is row 1 but entry 2: the number of the removed page is not used again.
    EXPECT_EQ(list.Row(1), (PageRow{"1", "again.jpg", "2"}));
}

TEST_F(PageListTest, RemoveAnsweredNoOrWithoutPagesChangesNothing) {
    int asked = 0;
    // The function would answer yes, so the result of false comes from the empty list and not from
    // the answer.
    EXPECT_FALSE(list.RemoveSelectedPage([&] {
        ++asked;
        return true;
    }));
    EXPECT_EQ(asked, 0); // no question without a page

    AddPages(3);
    list.SelectRow(2);
    ResetCounters();
    // A refusal leaves no trace: order, selection and the live mark stay, and neither a status nor
    // a redraw is sent.
    EXPECT_FALSE(list.RemoveSelectedPage([&] {
        ++asked;
        return false;
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Selected(), 2);
    EXPECT_TRUE(store.Entry(2).Live);
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(redraws, 0);
}

// A move command on page `selected` of five pages: the resulting order and selection.
struct MoveCase {
    const char* name;
    // A pointer to one of the list's move commands, so that one loop can run them all.
    void (PageList::*command)();
    int selected;
    // Store indexes by row after the command; before it they are 1 2 3 4 5.
    std::vector<int> order;
    int selectedAfter;
};

TEST_F(PageListTest, MoveCases) {
    const MoveCase cases[] = {
        {"TopOnThird", &PageList::MoveToTop, 3, {3, 1, 2, 4, 5}, 1},
        {"TopOnLast", &PageList::MoveToTop, 5, {5, 1, 2, 3, 4}, 1},
        {"TopOnFirst", &PageList::MoveToTop, 1, {1, 2, 3, 4, 5}, 1},
        {"UpOnThird", &PageList::MoveUp, 3, {1, 3, 2, 4, 5}, 2},
        {"UpOnFirst", &PageList::MoveUp, 1, {1, 2, 3, 4, 5}, 1},
        {"DownOnThird", &PageList::MoveDown, 3, {1, 2, 4, 3, 5}, 4},
        {"DownOnLast", &PageList::MoveDown, 5, {1, 2, 3, 4, 5}, 5},
        {"BottomOnSecond", &PageList::MoveToBottom, 2, {1, 3, 4, 5, 2}, 5},
        {"BottomOnFirst", &PageList::MoveToBottom, 1, {2, 3, 4, 5, 1}, 5},
        {"BottomOnLast", &PageList::MoveToBottom, 5, {1, 2, 3, 4, 5}, 5},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        PageStore localStore;
        PageList local(localStore, imaging.Operations());
        local.AddImageFiles({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
        local.SelectRow(c.selected);
        int redrawCount = 0;
        int statusCount = 0;
        // The callbacks are set after the add and the selection, so they count only what the
        // command itself sends.
        local.OnPreviewRedraw = [&] { ++redrawCount; };
        local.OnStatus = [&](const std::string&) { ++statusCount; };

        (local.*c.command)();

        std::vector<int> order;
        for (int row = 1; row < local.RowCount(); ++row) {
            order.push_back(local.StoreIndexOf(row));
            EXPECT_EQ(local.Row(row).PageLabel, std::to_string(row));
            // The file of entry k is named k.jpg, so this shows that name and index travelled
            // together while the label was renumbered.
            EXPECT_EQ(local.Row(row).ImageName, std::to_string(order.back()) + ".jpg");
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(local.Selected(), c.selectedAfter);
        // In these cases a page that moves always ends in another row, so comparing the selection
        // is enough. A move over several rows, such as from 5 to 1, still gives a single redraw.
        const bool moved = c.selected != c.selectedAfter;
        EXPECT_EQ(redrawCount, moved ? 1 : 0); // the preview's page number changes
        EXPECT_EQ(statusCount, 0);
    }
}

TEST_F(PageListTest, CommandsOnAnEmptyListChangeNothing) {
    int changes = 0;
    // The view must not be told of anything either, and selecting row 3 without pages leaves the
    // selection at 0.
    list.OnChanged = [&] { ++changes; };
    list.MoveToTop();
    list.MoveUp();
    list.MoveDown();
    list.MoveToBottom();
    list.RotateSelectedClockwise();
    list.RotateSelectedCounterClockwise();
    list.CleanSelected();
    list.SelectRow(3);
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(redraws, 0);
    EXPECT_EQ(imaging.cleaned, 0);
    EXPECT_TRUE(statuses.empty());
}

// After adds and removes, the store indexes are neither contiguous nor in list order; every
// command must still reach the image of the selected row's entry.
TEST_F(PageListTest, CommandsReachTheRightEntryWithScatteredIndexes) {
    AddPages(3); // entries 1 2 3
    list.SelectRow(1);
    // An empty function means that no question is asked and the page is removed at once.
    list.RemoveSelectedPage({}); // 2 3
    AddPages(2);                 // 2 3 4 5
    list.SelectRow(4);
    list.MoveToTop(); // 5 2 3 4
    // Row 3 holds entry 3 here, with the order 5 2 3 4. Once it is removed, row 3 stays selected
    // and holds entry 4.
    list.SelectRow(3);
    list.RemoveSelectedPage([] { return true; }); // 5 2 4
    ASSERT_EQ(Order(), (std::vector<int>{5, 2, 4}));
    ASSERT_EQ(list.Selected(), 3);

    // The pixels of store entry k, made from its recipe.
    const auto bitmap = [&](int k) { return list.Render(store.Snapshot(k)); };
    list.SelectRow(2);
    ResetCounters();
    // Row 2 is entry 2. Its 2 x 1 bitmap becomes 1 x 2, and the blue of 1 proves the clockwise
    // turn.
    list.RotateSelectedClockwise();
    EXPECT_EQ(bitmap(2)->Width(), 1);
    EXPECT_EQ(bitmap(2)->Height(), 2);
    EXPECT_EQ(bitmap(2)->At(0, 0).blue, 1);
    // The opposite turn does not cancel the first: both are kept as steps in order, "RL", and the
    // blue of 2 shows that the counterclockwise one was applied last.
    list.RotateSelectedCounterClockwise();
    EXPECT_EQ(bitmap(2)->Width(), 2);
    EXPECT_EQ(bitmap(2)->At(0, 0).blue, 2);
    EXPECT_EQ(store.Entry(2).Steps, "RL");

    list.SelectRow(1);
    // Row 1 is entry 5, the page added last. Checking entry 4 as well shows that the command went
    // by the row's store index.
    list.CleanSelected();
    EXPECT_EQ(bitmap(5)->At(1, 0), (TBGRAPixel{9, 9, 9, 255}));
    EXPECT_EQ(bitmap(4)->At(0, 0), BGRAWhite);
    EXPECT_EQ(store.Entry(5).Steps, "C");
    EXPECT_EQ(store.Entry(4).Steps, "");
    // The page was cleaned by the command and then rendered for the checks, yet the operation ran
    // only once.
    EXPECT_EQ(imaging.cleaned, 1);
    EXPECT_EQ(redraws, 4); // three commands and one selection change
    EXPECT_TRUE(statuses.empty());

    // The snapshot lists pages by row, not by entry number, and carries the steps of each; removed
    // entries do not appear in it.
    const PagesSnapshot pages = list.Snapshot();
    ASSERT_EQ(pages.Pages.size(), 3u);
    EXPECT_EQ(pages.Pages[0].Entry, 5);
    EXPECT_EQ(pages.Pages[1].Entry, 2);
    EXPECT_EQ(pages.Pages[2].Entry, 4);
    EXPECT_EQ(pages.Pages[1].Steps, "RL");
    EXPECT_FALSE(store.Entry(1).Live);
    EXPECT_FALSE(store.Entry(3).Live);
}

// The move primitive: the selection follows the moved row and the rows in between.
TEST_F(PageListTest, MoveRowSelectionRule) {
    // A selected page that is moved keeps the selection. Otherwise the selection shifts with its
    // row: moving 2 to 4 pulls rows 3 and 4 up, so a selection of 3 becomes 2, while 1 and 5 stay.
    struct Case {
        int from, to, selected, expected;
    };
    const Case cases[] = {
        {2, 4, 2, 4}, {2, 4, 3, 2}, {2, 4, 4, 3}, {2, 4, 5, 5}, {2, 4, 1, 1},
        {4, 2, 4, 2}, {4, 2, 2, 3}, {4, 2, 3, 4}, {4, 2, 5, 5}, {3, 3, 3, 3},
    };
    AddPages(5);
    for (const Case& c : cases) {
        list.SelectRow(c.selected);
        // The order is not restored between cases, so each one starts from what the last left
        // behind.
        const std::vector<int> before = Order();
        ResetCounters();
        list.MoveRow(c.from, c.to);
        EXPECT_EQ(list.Selected(), c.expected) << c.from << "->" << c.to << " s=" << c.selected;
        // The target is a position in the list after removal. From 1 2 3 4 5, moving 2 to 4 first
        // gives 1 3 4 5 and then 1 3 4 2 5, with the moved page in row 4.
        std::vector<int> expectedOrder = before;
        const int moved = expectedOrder[c.from - 1];
        expectedOrder.erase(expectedOrder.begin() + (c.from - 1));
        expectedOrder.insert(expectedOrder.begin() + (c.to - 1), moved);
        EXPECT_EQ(Order(), expectedOrder);
        EXPECT_EQ(redraws, 0) << "a move is not a selection change";
    }
    // Row 0 is the title row, which cannot be moved, and with five pages row 6 lies past the end.
    EXPECT_THROW(list.MoveRow(0, 2), std::out_of_range);
    EXPECT_THROW(list.MoveRow(1, 6), std::out_of_range);
}

TEST_F(PageListTest, InsertDropAndSelectPrimitives) {
    // The primitives work on rows alone: the store stays empty here, and labels are taken as
    // given.
    list.InsertRow(1, {"1", "a", "1"});
    EXPECT_EQ(list.Selected(), 1) << "the first page becomes selected";
    EXPECT_EQ(redraws, 0) << "without a selection notification";
    list.InsertRow(2, {"2", "b", "2"});
    list.InsertRow(1, {"0", "c", "3"}); // before the selection: it moves down
    EXPECT_EQ(list.Selected(), 2);
    EXPECT_EQ(list.Row(2).ImageName, "a");
    // Row 0 would push the title down, and with three pages row 4 is the last place that can be
    // filled, so 5 would leave a gap.
    EXPECT_THROW(list.InsertRow(0, {}), std::out_of_range);
    EXPECT_THROW(list.InsertRow(5, {}), std::out_of_range);

    list.SetCell(ColumnImage, 3, "renamed");
    EXPECT_EQ(list.Cell(ColumnImage, 3), "renamed");

    list.SelectRow(2); // already selected
    EXPECT_EQ(redraws, 0);
    // Rows out of range are brought to the nearest page instead of throwing: 9 becomes 3 and -4
    // becomes 1, never the title row.
    list.SelectRow(9); // clamped to the last page
    EXPECT_EQ(list.Selected(), 3);
    EXPECT_EQ(redraws, 1);
    list.SelectRow(-4);
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(redraws, 2);

    list.SelectRow(3);
    list.DropLastRow(); // the selected row goes: the new last page is selected
    EXPECT_EQ(list.Selected(), 2);
    // With row 1 selected, dropping row 2 leaves the selection alone. Dropping the only page then
    // gives 0, and the title row itself cannot be dropped.
    list.SelectRow(1);
    list.DropLastRow();
    EXPECT_EQ(list.Selected(), 1);
    list.DropLastRow();
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_THROW(list.DropLastRow(), std::out_of_range);
}

TEST_F(PageListTest, ViewIsToldOfEveryChange) {
    int changes = 0;
    // Only a change of selection has a fixed count of one call. The other commands may call
    // several times, so a view has to cope with repeated calls.
    list.OnChanged = [&] { ++changes; };
    AddPages(3);
    EXPECT_GE(changes, 3);
    changes = 0;
    list.SelectRow(3);
    EXPECT_EQ(changes, 1);
    changes = 0;
    list.MoveToTop();
    EXPECT_GE(changes, 1);
    changes = 0;
    list.RemoveSelectedPage([] { return true; });
    EXPECT_GE(changes, 1);
}

// The program's own loader and quarter turns behind the commands.
TEST(PageListWithImaging, RealFilesAreDecodedAndTurned) {
    const std::string data = std::string(QV_TEST_DATA_DIR) + "/app/";
    PageStore store;
    // Without operations given, the list uses the program's own decoding and turning.
    PageList list(store);
    std::vector<std::string> failed;
    list.OnFileFailed = [&](const std::string& path, const std::string& why) {
        failed.push_back(ImageNameOfPath(path) + ": " + why);
    };
    const AddResult result =
        list.AddImageFiles({data + "corner-red-40x30.png", data + "notes-not-an-image.txt",
                            data + "blue-30x40.jpg", data + "green-20x20.gif"});
    EXPECT_EQ(result.Status, " 3 pages are added, some are not recognized as valid images");
    EXPECT_EQ(failed, std::vector<std::string>{
                          "notes-not-an-image.txt: is not an image this program reads"});
    ASSERT_EQ(list.PageCount(), 3);
    // The text file took no row, so row 2 is the blue picture and row 3 the green one.
    EXPECT_EQ(list.PageBitmap(2)->Width(), 30);
    EXPECT_EQ(list.PageBitmap(3)->Height(), 20);

    // The red quarter is at the top left; a clockwise turn takes it to the top right.
    BitmapCache::Bitmap page = list.PageBitmap(1);
    ASSERT_EQ(page->Width(), 40);
    EXPECT_EQ(page->At(0, 0), (TBGRAPixel{0, 0, 255, 255}));
    // The add has already selected row 1, so no selection is needed before the turn.
    list.RotateSelectedClockwise();
    // The bitmap has to be asked for again after a command; the one held from before still shows
    // the page as it was.
    page = list.PageBitmap(1);
    ASSERT_EQ(page->Width(), 30);
    // The turn makes 40 x 30 into 30 x 40, so the top left pixel ends in the last column, x = 29.
    EXPECT_EQ(page->At(29, 0), (TBGRAPixel{0, 0, 255, 255}));
    EXPECT_EQ(page->At(0, 0), BGRAWhite);
    list.RotateSelectedCounterClockwise();
    EXPECT_EQ(list.PageBitmap(1)->At(0, 0), (TBGRAPixel{0, 0, 255, 255}));
}

TEST(PageStore, AppendOnlyWithNumbersFromOne) {
    PageStore store;
    EXPECT_EQ(store.Append("a.jpg", TBGRABitmap(3, 2)), 1);
    EXPECT_EQ(store.Append("b.jpg", TBGRABitmap(1, 1)), 2);
    EXPECT_EQ(store.EntryCount(), 2);
    EXPECT_EQ(store.Entry(1).FileName, "a.jpg");
    EXPECT_EQ(store.Entry(1).Width, 3);
    // Append puts the given pixels into the cache, and the entry keeps their size.
    EXPECT_EQ(store.Cache().Find({1, ""})->Width(), 3);
    EXPECT_THROW(store.Entry(0), std::out_of_range);
    EXPECT_THROW(store.Entry(3), std::out_of_range);

    // Releasing drops the pixels only. The entry, its name and its number remain, so the indexes
    // held by rows stay valid.
    store.ReleaseBitmap(2);
    EXPECT_EQ(store.Cache().Find({2, ""}), nullptr);
    EXPECT_EQ(store.Entry(2).FileName, "b.jpg");
    store.ReleaseAll();
    EXPECT_EQ(store.Cache().Find({1, ""}), nullptr);
    EXPECT_EQ(store.EntryCount(), 2);

    // Released entries still count towards the limit, so 1022 more fill the store, and one append
    // beyond that throws.
    while (!store.Full()) {
        store.Append("x", TBGRABitmap(1, 1));
    }
    EXPECT_EQ(store.EntryCount(), MaxPageEntries);
    EXPECT_EQ(MaxPageEntries, 1024);
    EXPECT_THROW(store.Append("y", TBGRABitmap(1, 1)), std::length_error);
}

// Every page of a real multi-page TIFF through the spool copy: the broken middle page fails
// alone, and pages decoded again from the copy are the same images in the same order.
TEST(PageListWithImaging, MultiPageTiffGivesEveryReadablePage) {
    const std::string data = std::string(QV_TEST_DATA_DIR) + "/imaging/formats/";
    PageStore store;
    PageList list(store);
    std::vector<std::string> failed;
    list.OnFileFailed = [&](const std::string& path, const std::string& why) {
        // Only the part before ": TIFF" is compared, as the rest is the decoder's own wording.
        // Without that mark find returns npos and the whole text is kept.
        failed.push_back(ImageNameOfPath(path) + ": " + why.substr(0, why.find(": TIFF")));
    };
    const AddResult result =
        list.AddImageFiles({data + "tiff-3-pages-middle-broken.tif", data + "tiff-3-pages.tif"});
    // Two readable pages of the first file and three of the second make 5.
    EXPECT_EQ(result.Status, " 5 pages are added, some are not recognized as valid images");
    // The reason is the decoder's, without the name of the spool's copy (or any other).
    EXPECT_EQ(failed, std::vector<std::string>{"tiff-3-pages-middle-broken.tif: damaged"});
    // The expected images come from the intact file for both inputs, so pages 1 and 3 of the
    // broken file must match its frames 0 and 2.
    const auto expected = [&](int frame) {
        return LoadBitmapFromFile(data + "tiff-3-pages.tif", frame);
    };
    const int frames[] = {0, 2, 0, 1, 2};
    for (const bool cached : {true, false}) {
        for (int row = 1; row <= 5; ++row) {
            const TBGRABitmap want = expected(frames[row - 1]);
            const BitmapCache::Bitmap got = list.PageBitmap(row);
            // The sizes are checked with ASSERT because the comparison below reads as many pixels
            // from the expected bitmap as the page has.
            ASSERT_EQ(got->Width(), want.Width());
            ASSERT_EQ(got->Height(), want.Height());
            EXPECT_TRUE(std::equal(got->Data(), got->Data() + got->PixelCount(), want.Data()))
                << "row " << row << (cached ? "" : " decoded again");
        }
        // Emptying the cache after the first pass forces the second one to decode all five pages
        // again.
        for (int entry = 1; entry <= store.EntryCount(); ++entry) {
            store.Cache().DropEntry(entry);
        }
    }
}

// Each file that cannot be added is named once with the reason for its cause; a JPEG cut
// short is added all the same, and named as damaged.
TEST(PageListWithImaging, EachFileIsReportedWithTheReasonOfItsCause) {
    namespace fs = std::filesystem;
    const std::string data = std::string(QV_TEST_DATA_DIR) + "/";
    const fs::path work = fs::path(QV_TEST_WORK_DIR) / "reasons";
    // Leftovers of an earlier run are removed first, which also makes sure that missing.png does
    // not exist.
    fs::remove_all(work);
    // The folder bears an image's ending, so its name cannot be what tells it apart.
    fs::create_directories(work / "a folder.png");
    std::ofstream(work / "empty.jpg").close();
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the list reads it.
    std::ofstream(work / "notes.png") << "Words, not pixels\n";
    const std::pair<std::string, std::string> cases[] = {
        {(work / "missing.png").string(), "not found"},
        {(work / "a folder.png").string(), "is a folder"},
        {(work / "empty.jpg").string(), "is empty"},
        {data + "app/notes-not-an-image.txt", "is not an image this program reads"},
        {data + "imaging/text-named-jpeg.jpg", "is not an image this program reads"},
        {(work / "notes.png").string(), "is not an image this program reads"},
        {data + "imaging/phoxo.oxo", "is not an image this program reads"},
        {data + "imaging/jpeg-header-truncated.jpg", "damaged: JPEG error"},
    };
    const std::string cut = data + "app/corner-red-40x30-cut-short.jpg";
    // The file that is cut short goes first, ahead of the files that fail, and must not turn up
    // among the failures.
    std::vector<std::string> names{cut};
    std::vector<std::string> expected;
    for (const auto& [path, reason] : cases) {
        // Both lists are filled in one loop, so the failures are expected in the order in which
        // the files were added.
        names.push_back(path);
        expected.push_back(path + ": " + reason);
    }
    PageStore store;
    PageList list(store);
    std::vector<std::string> failed, damaged;
    list.OnFileFailed = [&](const std::string& path, const std::string& why) {
        failed.push_back(path + ": " + why);
    };
    // Damaged files have a callback of their own: they are added, whereas those sent to
    // OnFileFailed are not.
    list.OnFileDamaged = [&](const std::string& path, const std::string& why) {
        damaged.push_back(path + ": " + why);
    };
    const AddResult result = list.AddImageFiles(names);
    EXPECT_EQ(failed, expected);
    EXPECT_EQ(damaged,
              std::vector<std::string>{cut + ": damaged: only part of the image could be read"});
    // The damaged page is also counted among the pages added, which is why the status speaks of 1
    // page.
    EXPECT_EQ(result.Damaged, 1);
    EXPECT_EQ(result.Status, " 1 page is added, only in part (damaged file), some are not "
                             "recognized as valid images");
    // What could be read is kept: the red corner at the top, grey where the data ran out.
    ASSERT_EQ(list.PageCount(), 1);
    const BitmapCache::Bitmap page = list.PageBitmap(1);
    ASSERT_EQ(page->Width(), 40);
    ASSERT_EQ(page->Height(), 30);
    // JPEG does not keep colours exactly, so limits are used here instead of the exact red.
    EXPECT_GT(page->At(2, 2).red, 200);
    EXPECT_LT(page->At(2, 2).green, 60);
    EXPECT_NEAR(page->At(35, 28).green, 128, 3);
}

// tag-N.jpg hold one 24 x 16 picture (red, green, blue blocks over yellow, cyan, black)
// stored as a camera would for EXIF orientation N. Pages are turned upright by default;
// with the setting off, pages added afterwards are left as stored, and each page keeps the
// setting it was added with when it is decoded again.
TEST(PageListWithImaging, PhotosAreTurnedUprightByTheirOrientationTag) {
    const std::string dir = std::string(QV_TEST_DATA_DIR) + "/imaging/orientation/";
    PageStore store;
    PageList list(store);
    EXPECT_TRUE(list.AutoOrient());
    list.AddImageFiles({dir + "tag-6.jpg", dir + "tag-3.jpg"});
    // The setting is switched between adds: rows 1 and 2 are added with it on, 3 and 4 with it
    // off, and 5 with it on again.
    list.SetAutoOrient(false);
    list.AddImageFiles({dir + "tag-6.jpg", dir + "no-exif.jpg"});
    list.SetAutoOrient(true);
    list.AddImageFiles({dir + "no-exif.jpg"});
    ASSERT_EQ(list.PageCount(), 5);
    // Low green is needed as well as high red, since yellow and white also have a strong red. The
    // limits leave room for JPEG losses.
    const auto reddest = [](const TBGRAPixel p) { return p.red > 160 && p.green < 120; };
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "as added" : "decoded again");
        for (const int row : {1, 2}) {
            const BitmapCache::Bitmap page = list.PageBitmap(row);
            ASSERT_EQ(page->Width(), 24) << row;
            // The width of 24 alone would not prove a half turn, which keeps the size, so the red
            // block is checked in the corner too.
            EXPECT_TRUE(reddest(page->At(4, 4))) << row; // red at the top left
        }
        const BitmapCache::Bitmap stored = list.PageBitmap(3);
        // Stored for a quarter turn, the picture is 16 x 24. In the second pass the list's setting
        // is on, yet the page still comes back unturned.
        EXPECT_EQ(stored->Width(), 16);
        EXPECT_EQ(stored->Height(), 24);
        // A photo without a tag is the loader's bitmap, bit for bit, either way.
        const TBGRABitmap plain = LoadBitmapFromFile(dir + "no-exif.jpg");
        for (const int row : {4, 5}) {
            const BitmapCache::Bitmap page = list.PageBitmap(row);
            // An equal number of pixels is required first, so that the comparison does not read
            // past the end of the plain bitmap.
            ASSERT_EQ(page->PixelCount(), plain.PixelCount());
            EXPECT_TRUE(std::equal(page->Data(), page->Data() + page->PixelCount(), plain.Data()))
                << row;
        }
        for (int entry = 1; entry <= store.EntryCount(); ++entry) {
            store.Cache().DropEntry(entry);
        }
    }
}

} // namespace
} // namespace qv
