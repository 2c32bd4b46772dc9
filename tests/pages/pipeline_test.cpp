// The page pipeline: pages leave in order whatever the workers do, pages that wait for tasks
// of their own on the same workers never block them, and a failing or cancelled run stops
// cleanly.
#include "pages/pipeline.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

namespace qv {
namespace {

void Produce(std::size_t i, PipelinePage& page) {
    // Later pages finish first now and then, so order is up to the pipeline.
    std::this_thread::sleep_for(std::chrono::microseconds((7 - i % 7) * 200));
    page.Jpeg.assign(i % 5 + 1, static_cast<std::uint8_t>(i));
    page.Width = static_cast<int>(i);
}

TEST(PagePipeline, PagesLeaveInOrderWithAnyNumberOfThreads) {
    for (const int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        PagePipeline pipeline(threads);
        std::vector<int> seen;
        EXPECT_TRUE(pipeline.Run(40, Produce, [&](std::size_t i, PipelinePage& page) {
            EXPECT_EQ(page.Width, static_cast<int>(i));
            EXPECT_EQ(page.Jpeg,
                      std::vector<std::uint8_t>(i % 5 + 1, static_cast<std::uint8_t>(i)));
            seen.push_back(page.Width);
        }));
        ASSERT_EQ(seen.size(), 40u);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
}

// Pipelines whose pages turn pictures (which split the work onto the same executor) on an
// executor of a single worker, from a task on that worker: every wait helps or is waited
// for by a running task, so the run ends.
TEST(PagePipeline, PagesThatWaitForTasksOfTheirOwnDoNotBlockTheWorkers) {
    Executor executor(1);
    std::atomic<int> halves = 0;
    std::atomic<bool> ended = false;
    std::vector<int> seen;
    executor.Post([&] {
        PagePipeline pipeline(3, 2, executor);
        pipeline.Run(
            12,
            [&](std::size_t i, PipelinePage& page) {
                RunBoth([&] { ++halves; }, [&] { ++halves; }, executor);
                page.Width = static_cast<int>(i);
            },
            [&](std::size_t, PipelinePage& page) { seen.push_back(page.Width); });
        ended = true;
        executor.Notify();
    });
    executor.HelpUntil([&] { return ended.load(); });
    EXPECT_EQ(halves, 24);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// Two threads run at most `pagesPerWorker` pages each, and two more, past the page being
// consumed; with a consumer that waits at its first page, they get there and no further.
// The consumer waits for an event, not for a time: the same on a loaded or an idle machine.
TEST(PagePipeline, WorkersStayTheirPagesAhead) {
    for (const int pagesPerWorker : {2, 5}) {
        SCOPED_TRACE(pagesPerWorker);
        PagePipeline pipeline(2, pagesPerWorker);
        const int most = 2 * pagesPerWorker + 2 + 1; // the page being consumed counts too
        std::mutex mutex;
        std::condition_variable changed;
        int produced = 0;
        int mostAhead = 0;
        bool reached = true;
        pipeline.Run(
            60,
            [&](std::size_t, PipelinePage&) {
                {
                    const std::lock_guard lock(mutex);
                    ++produced;
                }
                changed.notify_all();
            },
            [&](std::size_t i, PipelinePage&) {
                std::unique_lock lock(mutex);
                if (i == 0)
                    reached = changed.wait_for(lock, std::chrono::seconds(30),
                                               [&] { return produced >= most; });
                mostAhead = std::max(mostAhead, produced - static_cast<int>(i));
            });
        EXPECT_TRUE(reached);
        EXPECT_EQ(mostAhead, most);
    }
}

TEST(PagePipeline, ErrorsAndCancelStopTheRun) {
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        PagePipeline pipeline(threads);
        // A producer's error reaches the consumer with its page.
        std::size_t failedAt = 99;
        pipeline.Run(
            6,
            [](std::size_t i, PipelinePage&) {
                if (i == 2)
                    throw std::runtime_error("JPEG error");
            },
            [&](std::size_t i, PipelinePage& page) {
                if (page.Error && failedAt == 99)
                    failedAt = i;
            });
        EXPECT_EQ(failedAt, 2u);
        // The consumer's error ends the run and reaches the caller.
        std::size_t consumed = 0;
        EXPECT_THROW(pipeline.Run(
                         50, [](std::size_t, PipelinePage&) {},
                         [&](std::size_t i, PipelinePage&) {
                             ++consumed;
                             if (i == 4)
                                 throw std::runtime_error("disk full");
                         }),
                     std::runtime_error);
        EXPECT_EQ(consumed, 5u);
        // Cancel: no page after it is consumed.
        std::stop_source cancel;
        consumed = 0;
        EXPECT_FALSE(pipeline.Run(
            50, [](std::size_t, PipelinePage&) {},
            [&](std::size_t i, PipelinePage&) {
                ++consumed;
                if (i == 6)
                    cancel.request_stop();
            },
            cancel.get_token()));
        EXPECT_EQ(consumed, 7u);
    }
}

// A consumer of its own thread (the batch mode's) leaves the pages to the executor's cores,
// even when none is free yet: one more page beside them would only take more memory.
TEST(PagePipeline, AConsumerOutsideTheExecutorMakesNoPage) {
    Executor executor(1);
    executor.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    const std::thread::id consumer = std::this_thread::get_id();
    std::atomic<int> madeByTheConsumer = 0;
    std::vector<int> seen;
    EXPECT_TRUE(PagePipeline(2, 2, executor)
                    .Run(
                        8,
                        [&](std::size_t i, PipelinePage& page) {
                            if (std::this_thread::get_id() == consumer)
                                ++madeByTheConsumer;
                            page.Width = static_cast<int>(i);
                        },
                        [&](std::size_t, PipelinePage& page) { seen.push_back(page.Width); }));
    EXPECT_EQ(madeByTheConsumer, 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// With costs, the one worker begins the costliest page posted before the next, then the
// others in their order; without, every page in its order. The worker is held until the
// first pages are posted (the cost of the sixth is asked for after the fifth is posted), so
// that the order does not depend on how fast the posting goes. Pages still leave in order.
TEST(PagePipeline, TheCostliestPagePostedIsBegunFirst) {
    for (const bool costs : {true, false}) {
        SCOPED_TRACE(costs);
        Executor executor(1);
        std::mutex mutex;
        std::condition_variable changed;
        bool posted = false;
        executor.Post([&] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return posted; });
        });
        PagePipeline pipeline(2, 2, executor);
        pipeline.BeginCostliestFirst([&](std::size_t i) -> std::uint64_t {
            if (i == 5) {
                std::lock_guard lock(mutex);
                posted = true;
                changed.notify_all();
            }
            return costs && i == 3 ? 100 : 1;
        });
        std::vector<int> begun; // on the one worker only
        std::vector<int> seen;
        EXPECT_TRUE(pipeline.Run(
            8,
            [&](std::size_t i, PipelinePage& page) {
                begun.push_back(static_cast<int>(i));
                page.Width = static_cast<int>(i);
            },
            [&](std::size_t, PipelinePage& page) { seen.push_back(page.Width); }));
        EXPECT_EQ(begun, costs ? (std::vector<int>{3, 0, 1, 2, 4, 5, 6, 7})
                               : (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
}

// A task that only waits gives its core away: on an executor of one core, a task that waits
// for a task it queued itself sees that task run, and goes on after it. Tasks that do not
// wait never run more at once than the cores.
TEST(Executor, AWaitingTaskGivesItsCoreAway) {
    Executor executor(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool innerRan = false;
    bool outerEnded = false;
    bool outerHeldACore = false;
    std::stop_source giveUp; // ends the wait of an executor that never runs the inner task
    executor.Post([&] {
        outerHeldACore = executor.RunsATask();
        std::atomic<bool> inner = false;
        executor.Post([&] {
            inner = true;
            executor.Notify();
        });
        executor.WaitUntil([&] { return inner.load(); }, giveUp.get_token());
        const std::lock_guard lock(mutex);
        innerRan = inner;
        outerEnded = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return outerEnded; });
    }
    giveUp.request_stop();
    EXPECT_TRUE(outerEnded);
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(outerHeldACore);
    EXPECT_FALSE(executor.RunsATask());

    Executor two(2);
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    std::atomic<int> ended = 0;
    for (int i = 0; i < 12; ++i)
        two.Post([&] {
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            ++ended;
        });
    while (ended.load() < 12)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(most.load(), 2);
}

// A process held to fewer processors than the machine has (a container's cpuset, taskset)
// starts no more workers than it can run at once.
TEST(Executor, CountsOnlyTheProcessorsItMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(UsableProcessors(), CPU_COUNT(&all));
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int held = UsableProcessors();
    const int pipelineThreads = ThreadCountFor(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(pipelineThreads, 1);
}

} // namespace
} // namespace qv
