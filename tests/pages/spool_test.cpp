// The spool keeps each added file's bytes: the page does not change when the original does,
// the spool goes at exit, a dead process's spool goes at the next start, and a full disk is
// an error naming the file that leaves nothing behind.
#include "pages/pagelist.h"
#include "pages/spool.h"
#include "saving/unfinished_saves.h"
#include "tests/pages/environment.h"
#include "tests/pages/page_edits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

fs::path Fresh(const std::string& name) {
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

const fs::path Data = fs::path(QV_TEST_DATA_DIR) / "app";

bool Same(const TBGRABitmap& a, const TBGRABitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::equal(a.Data(), a.Data() + a.PixelCount(), b.Data());
}

std::size_t FilesIn(const fs::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

// The original photo overwritten by another picture, then deleted: the page, evicted and
// made again, keeps the pixels it was added with.
TEST(Spool, PagesKeepTheirSourceWhateverHappensToTheOriginal) {
    const fs::path folder = Fresh("spool_original");
    const fs::path photo = folder / "photo.png";
    fs::copy_file(Data / "corner-red-40x30.png", photo);
    Spool spool((folder / "tmp").string());
    fs::create_directories(folder / "tmp");
    PageImageOperations ops = DefaultPageImageOperations();
    ops.Capture = [&](const std::string& path) -> std::shared_ptr<const SpoolFile> {
        return spool.Keep(path);
    };
    PageStore store(std::make_shared<BitmapCache>(1));
    PageList list(store, ops);
    list.AddImageFiles({photo.string(), (Data / "blue-30x40.jpg").string()});
    ASSERT_EQ(list.PageCount(), 2);
    const TBGRABitmap before = list.PageBitmap(1)->Clone();
    test::EditSelected(list, RecipeStep::TurnClockwise);
    const TBGRABitmap turned = list.PageBitmap(1)->Clone();

    fs::copy_file(Data / "grey-page-64x48.png", photo, fs::copy_options::overwrite_existing);
    list.SelectRow(2); // page 1 is evicted
    EXPECT_EQ(store.Cache().Find(store.Snapshot(1).Key()), nullptr);
    EXPECT_TRUE(Same(*list.PageBitmap(1), turned));
    fs::remove(photo);
    list.SelectRow(1);
    list.Undo();
    EXPECT_TRUE(Same(*list.PageBitmap(1), before));
    EXPECT_EQ(store.Entry(1).FileName, photo.string()) << "the page still names the original";
    EXPECT_EQ(FilesIn(spool.Folder()), 2u);
}

TEST(Spool, RemovedWithTheSpoolAndUnreadableFilesLeaveNothing) {
    const fs::path folder = Fresh("spool_exit");
    std::string kept;
    {
        Spool spool(folder.string());
        EXPECT_EQ(spool.Folder(), "") << "nothing made before the first copy";
        EXPECT_THROW(spool.Keep((folder / "missing.png").string()), std::runtime_error);
        auto copy = spool.Keep((Data / "blue-30x40.jpg").string());
        kept = spool.Folder();
        EXPECT_EQ(fs::path(copy->Path()).extension(), ".jpg") << "the loader reads it";
        EXPECT_EQ(fs::file_size(copy->Path()), fs::file_size(Data / "blue-30x40.jpg"));
        EXPECT_EQ(FilesIn(kept), 1u);
        copy.reset();
        EXPECT_EQ(FilesIn(kept), 0u) << "a copy nobody holds is removed";
        spool.Keep((Data / "blue-30x40.jpg").string());
    }
    EXPECT_FALSE(fs::exists(kept));
}

// The spool is on disk in the program's cache folder, not in $TMPDIR (often memory), and its
// folder is made with the cache folder when that does not exist yet.
TEST(Spool, LivesInTheCacheFolder) {
    const fs::path folder = Fresh("spool_cache");
    const test::SavedVariable cache("XDG_CACHE_HOME"), home("HOME"), tmp("TMPDIR");
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    setenv("HOME", (folder / "home").c_str(), 1);
    struct Case {
        const char* cacheHome; // null: unset
        fs::path expected;
    };
    const std::string xdg = (folder / "xdg").string();
    const Case cases[] = {
        {xdg.c_str(), folder / "xdg" / "quireon-varu"},
        {nullptr, folder / "home" / ".cache" / "quireon-varu"},
        {"relative", folder / "home" / ".cache" / "quireon-varu"}, // ignored, as the rules say
    };
    for (const Case& c : cases) {
        if (c.cacheHome != nullptr)
            setenv("XDG_CACHE_HOME", c.cacheHome, 1);
        else
            unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(Spool::DefaultRoot(), c.expected.string());
    }
    Spool spool;
    const auto copy = spool.Keep((Data / "blue-30x40.jpg").string());
    EXPECT_EQ(fs::path(spool.Folder()).parent_path(), folder / "home" / ".cache" / "quireon-varu");
    const auto bytesOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytesOf(copy->Path()), bytesOf(Data / "blue-30x40.jpg"));
    EXPECT_FALSE(fs::exists(folder / "tmp"));
}

// A process id that no process has: a child that has ended and been waited for.
long DeadProcessId() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(Spool, LeftOversOfDeadProcessesAreRemovedAtTheNextStart) {
    const fs::path folder = Fresh("spool_stale");
    const std::string here = "quireon-varu-spool-" + HostTag() + "-";
    const long deadId = DeadProcessId();
    const fs::path dead = folder / (here + std::to_string(deadId) + "-ab12");
    const fs::path alive = folder / (here + std::to_string(getpid()) + "-cd34");
    const fs::path other = folder / (here + "notapid");
    // Of another machine sharing the folder (a home on NFS), whose processes are not seen here.
    const fs::path elsewhere =
        folder /
        ("quireon-varu-spool-" + std::string(HostTag() == "00000000" ? "11111111" : "00000000") +
         "-" + std::to_string(deadId) + "-ef56");
    for (const fs::path& p : {dead, alive, other, elsewhere}) {
        fs::create_directories(p);
        std::ofstream(p / "1.jpg") << "bytes";
    }
    EXPECT_EQ(Spool::RemoveStale(folder.string()), 1);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive / "1.jpg"));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(elsewhere / "1.jpg"));
}

// The disk fills up while a file is copied (a file size limit stands in for it): the add
// names the file, keeps the pages before it, and leaves no page or copy of the file.
TEST(Spool, FullDiskNamesTheFileAndAddsNothingHalfWay) {
    const fs::path folder = Fresh("spool_full");
    const fs::path big = folder / "big.png";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 8; ++i)
            out << block;
    }
    Spool spool((folder).string());
    PageImageOperations ops = DefaultPageImageOperations();
    ops.Capture = [&](const std::string& path) -> std::shared_ptr<const SpoolFile> {
        return spool.Keep(path);
    };
    PageStore store;
    PageList list(store, ops);
    std::vector<std::string> statuses;
    list.OnStatus = [&](const std::string& text) { statuses.push_back(text); };
    const std::string small = (Data / "blue-30x40.jpg").string();

    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string message;
    try {
        list.AddImageFiles({small, big.string(), small});
    } catch (const ESpoolError& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(message.find(big.string()), std::string::npos) << message;
    EXPECT_NE(message.find("too large"), std::string::npos) << message;
    EXPECT_EQ(list.PageCount(), 1) << "the page before it stays; nothing after it is tried";
    EXPECT_EQ(statuses, std::vector<std::string>{" 1 page is added"});
    EXPECT_EQ(store.EntryCount(), 1);
    EXPECT_EQ(FilesIn(spool.Folder()), 1u) << "no partial copy is left";
}

} // namespace
} // namespace qv
