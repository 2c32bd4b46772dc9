/*
 * Checks that DecodeAhead gives the caller each file's bitmap or error in list order, whatever the
 * number of threads, and that it does not run far ahead of the caller. A fake loader encodes the
 * path in the bitmap's width, so a result handed out for the wrong path shows at once.
 */
#include "app/decodeahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Path "n" decodes to an n x 1 bitmap; a path holding "bad" fails.
TBGRABitmap FakeLoad(const std::string& path) {
    if (path.find("bad") != std::string::npos) {
        throw EImageError("The image format is unknown.");
    }
    return TBGRABitmap(std::stoi(path), 1);
}

std::vector<std::string> Paths(int count) {
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
        // Every seventh path fails: of 60 paths, 7, 14 and so on up to 56 make eight errors among
        // the bitmaps.
        paths.push_back(i % 7 == 0 ? "bad" + std::to_string(i) : std::to_string(i));
    }
    return paths;
}

TEST(DecodeAhead, HandsOverResultsAndErrorsInOrder) {
    for (int threads : {0, 1, 2, 4}) {
        const std::vector<std::string> paths = Paths(60);
        DecodeAhead ahead(paths, threads, FakeLoad);
        for (const std::string& path : paths) {
            if (path.rfind("bad", 0) == 0) {
                EXPECT_THROW(ahead.Take(path), EImageError) << threads << " " << path;
            } else {
                EXPECT_EQ(ahead.Take(path).Width(), std::stoi(path)) << threads;
            }
        }
    }
}

TEST(DecodeAhead, DecodesOnlyAFewFilesAheadOfTheList) {
    // The loader runs on several threads, so the count has to be atomic.
    std::atomic<int> loads = 0;
    {
        DecodeAhead ahead(Paths(100), 2, [&](const std::string& path) {
            ++loads;
            return FakeLoad(path);
        });
        EXPECT_EQ(ahead.Take("1").Width(), 1);
        EXPECT_EQ(ahead.Take("2").Width(), 2);
    } // the list stops asking, as when the store is full
    EXPECT_GE(loads.load(), 2);
    // With two threads the limit is 2 + 3 = 5 loads out of 100 paths.
    EXPECT_LE(loads.load(), 2 + 3); // taken + one more than the threads
}

TEST(DecodeAhead, PathOutOfOrderIsDecodedByTheCaller) {
    std::atomic<int> onCaller = 0;
    const std::thread::id caller = std::this_thread::get_id();
    DecodeAhead ahead({"1", "2"}, 2, [&](const std::string& path) {
        if (std::this_thread::get_id() == caller) {
            ++onCaller;
        }
        return FakeLoad(path);
    });
    EXPECT_EQ(ahead.Take("5").Width(), 5);
    EXPECT_EQ(onCaller.load(), 1);
    // The unannounced "5" must not upset the announced order: "1" and "2" still come from the
    // threads, so the caller's count stays at 1 until "3" raises it to 2.
    EXPECT_EQ(ahead.Take("1").Width(), 1);
    EXPECT_EQ(ahead.Take("2").Width(), 2);
    EXPECT_EQ(ahead.Take("3").Width(), 3); // past the announced paths
    EXPECT_EQ(onCaller.load(), 2);
}

} // namespace
} // namespace qv
