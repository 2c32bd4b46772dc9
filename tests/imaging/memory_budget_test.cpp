// One memory budget for the process: every bitmap is reserved against it while it lives, a
// decode beyond the whole budget is refused with the same text whatever else is held, and a
// decode that does not fit for now waits for other threads' decodes rather than refusing.
#include "imaging/bitmap.h"
#include "imaging/decoders.h"
#include "imaging/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qv {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// A budget of its own for one test, the machine's again afterwards.
struct Budget {
    explicit Budget(std::uint64_t bytes) { SetMemoryBudget(bytes); }
    ~Budget() { SetMemoryBudget(0); }
};

TEST(MemoryBudget, BitmapsAreReservedWhileTheyLive) {
    const std::uint64_t before = MemoryReserved();
    {
        TBGRABitmap a(1000, 500);
        EXPECT_EQ(MemoryReserved() - before, 2000000u);
        TBGRABitmap b = std::move(a);
        EXPECT_EQ(MemoryReserved() - before, 2000000u) << "moved, counted once";
        b.SetSize(10, 10);
        EXPECT_EQ(MemoryReserved() - before, 400u);
        TBGRABitmap c;
        c.SetSizeTransparent(1024, 1024);
        EXPECT_EQ(MemoryReserved() - before, 400u + 4 * MiB);
        c = TBGRABitmap();
        EXPECT_EQ(MemoryReserved() - before, 400u);
    }
    EXPECT_EQ(MemoryReserved(), before);
}

std::string ErrorOf(std::uint64_t width, std::uint64_t height, std::uint64_t work) {
    try {
        const DecodeScope scope;
        TBGRABitmap bitmap;
        SetDecodedSize(bitmap, width, height, work);
        return "(no error)";
    } catch (const EImageError& e) {
        return e.what();
    }
}

// The answer depends on the file and the budget only: not on what other bitmaps hold at the
// time, which may take the budget's room for a while but never make a decode fail.
TEST(MemoryBudget, OnlyMoreThanTheWholeBudgetIsRefused) {
    const Budget budget(64 * MiB);
    EXPECT_EQ(MemoryBudget(), 64 * MiB);
    const std::string refused = "Not enough memory for the image (65 MB needed, 64 MB available)";
    struct Case {
        std::uint64_t width, height, work;
        std::string expected;
    };
    const Case cases[] = {
        {4096, 4096, 0, "(no error)"}, // exactly the budget
        {4096, 4096, MiB, refused},    // the decoder's working memory counts too
        {4097, 4096, 0, "Not enough memory for the image (65 MB needed, 64 MB available)"},
        {2048, 2048, 32 * MiB, "(no error)"},
    };
    for (int held = 0; held < 2; ++held) {
        // Then once more with most of the budget taken by a bitmap that stays.
        TBGRABitmap other(held ? 3000 : 0, held ? 5000 : 0);
        for (const Case& c : cases)
            EXPECT_EQ(ErrorOf(c.width, c.height, c.work), c.expected)
                << c.width << "x" << c.height << " + " << c.work << ", held " << held;
    }
    EXPECT_THROW(TBGRABitmap(4097, 4096), EImageError) << "outside a decode too";
}

// Inside a decode the bitmap takes its bytes from the decode's reservation; the working
// memory is held until the decode ends.
TEST(MemoryBudget, DecodeHoldsItsWorkingMemoryUntilItEnds) {
    const std::uint64_t before = MemoryReserved();
    TBGRABitmap bitmap;
    {
        const DecodeScope scope;
        SetDecodedSize(bitmap, 1000, 1000, 3 * MiB);
        EXPECT_EQ(MemoryReserved() - before, 4000000u + 3 * MiB);
    }
    EXPECT_EQ(MemoryReserved() - before, 4000000u);
    bitmap = TBGRABitmap();
    EXPECT_EQ(MemoryReserved(), before);
}

TEST(MemoryBudget, TrimmersAreAskedForWhatDoesNotFit) {
    const Budget budget(64 * MiB);
    const std::uint64_t others = MemoryReserved();
    TBGRABitmap held(2048, 2048); // 16 MiB
    std::uint64_t asked = 0;
    const MemoryTrimmerHandle trimmer([&](std::uint64_t excess) {
        asked = excess;
        held = TBGRABitmap();
    });
    EXPECT_EQ(ErrorOf(2048, 2048, 16 * MiB), "(no error)");
    EXPECT_EQ(asked, 0u) << "it fitted";
    EXPECT_EQ(ErrorOf(2048, 2048, 40 * MiB), "(no error)");
    EXPECT_EQ(asked, others + 8 * MiB) << "16 held + 56 asked for - 64";
    EXPECT_TRUE(held.Empty());
}

// A decode that does not fit while another thread decodes waits until that decode ends.
TEST(MemoryBudget, DecodeThatDoesNotFitWaitsForOtherDecodes) {
    const Budget budget(64 * MiB);
    std::mutex mutex;
    std::condition_variable changed;
    bool firstReserved = false, firstMayEnd = false;
    std::atomic<bool> firstEnded{false};
    std::thread first([&] {
        {
            const DecodeScope scope;
            ReserveMemoryForDecode(40 * MiB);
            std::unique_lock lock(mutex);
            firstReserved = true;
            changed.notify_all();
            changed.wait(lock, [&] { return firstMayEnd; });
            firstEnded = true;
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstReserved; });
    }
    bool endedBeforeSecond = false;
    std::thread second([&] {
        const DecodeScope scope;
        ReserveMemoryForDecode(40 * MiB);
        endedBeforeSecond = firstEnded;
    });
    {
        std::lock_guard lock(mutex);
        firstMayEnd = true;
    }
    changed.notify_all();
    first.join();
    second.join();
    EXPECT_TRUE(endedBeforeSecond);
}

} // namespace
} // namespace qv
