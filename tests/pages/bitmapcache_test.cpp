// The bitmap cache stays within its budget, drops the least recently used bitmap first,
// never drops the pinned one, and lets go of nothing a holder still uses.
#include "pages/bitmapcache.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

// 10 x 10 pixels: 400 bytes.
BitmapCache::Bitmap Page() {
    return std::make_shared<const TBGRABitmap>(10, 10);
}

TEST(BitmapCache, LeastRecentlyUsedGoesFirstAndThePinStays) {
    BitmapCache cache(1200); // three pages
    cache.Insert({1, ""}, Page());
    cache.Insert({2, ""}, Page());
    cache.Insert({2, "R"}, Page());
    cache.Pin({1, ""});
    EXPECT_NE(cache.Find({2, ""}), nullptr); // now more recent than {2, "R"}
    const BitmapCache::Bitmap held = cache.Find({2, "R"});
    cache.Insert({3, "C"}, Page()); // {1, ""} is the oldest, but pinned
    EXPECT_EQ(cache.BytesHeld(), 1200u);
    EXPECT_NE(cache.Find({1, ""}), nullptr);
    EXPECT_EQ(cache.Find({2, ""}), nullptr);
    EXPECT_NE(cache.Find({2, "R"}), nullptr);
    EXPECT_NE(cache.Find({3, "C"}), nullptr);
    EXPECT_EQ(held->Width(), 10) << "an evicted bitmap lives on with its holders";

    cache.Trim(400);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_NE(cache.Find({1, ""}), nullptr);
    cache.Pin({});
    cache.Insert({4, ""}, Page());
    cache.Insert({1, "L"}, Page());
    cache.DropEntry(1);
    EXPECT_EQ(cache.Find({1, ""}), nullptr);
    EXPECT_EQ(cache.Find({1, "L"}), nullptr);
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.BytesHeld(), 400u);
}

TEST(BitmapCache, PassingBitmapsGoFirstAndHoldAQuarterUntilUsed) {
    BitmapCache cache(1600); // four pages; unused passing ones hold at most one
    cache.Insert({1, ""}, Page());
    cache.Insert({2, ""}, Page(), BitmapCache::Use::Passing);
    cache.Insert({3, ""}, Page(), BitmapCache::Use::Passing); // the last inserted goes
    EXPECT_EQ(cache.Find({3, ""}), nullptr);
    EXPECT_NE(cache.Find({2, ""}), nullptr); // used: now the most recent
    cache.Insert({4, ""}, Page(), BitmapCache::Use::Passing);
    cache.Insert({5, ""}, Page());
    cache.Insert({6, ""}, Page()); // no room: the passing page goes before older uses
    EXPECT_EQ(cache.Find({4, ""}), nullptr);
    for (const int kept : {1, 2, 5, 6})
        EXPECT_NE(cache.Find({kept, ""}), nullptr) << kept;
    EXPECT_EQ(cache.BytesHeld(), 1600u);
}

TEST(BitmapCache, PinnedBitmapLargerThanTheBudgetStays) {
    BitmapCache cache(100);
    cache.Pin({7, "RC"});
    cache.Insert({7, "RC"}, Page());
    cache.Insert({8, ""}, Page());
    EXPECT_NE(cache.Find({7, "RC"}), nullptr);
    EXPECT_EQ(cache.Find({8, ""}), nullptr);
    EXPECT_EQ(cache.BytesHeld(), 400u);
}

// A decode that does not fit the process's memory budget has the cache let go of its least
// recently used bitmaps first, as much as stands in the way; the pinned one stays. The cache's
// own budget follows the process's.
TEST(BitmapCache, LetsGoOfBitmapsForADecodeThatDoesNotFit) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    struct Budget {
        Budget() { SetMemoryBudget(40 * MiB); }
        ~Budget() { SetMemoryBudget(0); }
    } budget;
    EXPECT_EQ(BitmapCache::DefaultBudget(), 10 * MiB) << "a quarter of the process's budget";
    const auto page = [] { return std::make_shared<const TBGRABitmap>(1024, 1024); }; // 4 MiB
    const std::uint64_t others = MemoryReserved();
    BitmapCache cache(64 * MiB);
    for (int entry = 1; entry <= 6; ++entry)
        cache.Insert({entry, ""}, page());
    cache.Pin({1, ""});
    EXPECT_EQ(MemoryReserved() - others, 24 * MiB);
    {
        const DecodeScope scope;
        ReserveMemoryForDecode(26 * MiB - others); // 10 MiB over: three pages must go
    }
    EXPECT_EQ(cache.Count(), 3u);
    for (const int kept : {1, 5, 6})
        EXPECT_NE(cache.Find({kept, ""}), nullptr) << kept;
    {
        const DecodeScope scope;
        ReserveMemoryForDecode(40 * MiB - others); // all but the pin
    }
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_NE(cache.Find({1, ""}), nullptr);
}

TEST(BitmapCache, BudgetFromTheEnvironment) {
    setenv("QUIREON_VARU_CACHE_MB", "3", 1);
    EXPECT_EQ(BitmapCache::DefaultBudget(), std::size_t(3) << 20);
    unsetenv("QUIREON_VARU_CACHE_MB");
    const std::size_t budget = BitmapCache::DefaultBudget();
    EXPECT_LE(budget, std::size_t(1) << 30);
    EXPECT_GT(budget, 0u);
}

} // namespace
} // namespace qv
