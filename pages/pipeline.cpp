#include "pages/pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

int ThreadCountFor(int requested) {
    if (requested > 0)
        return requested;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

PagePipeline::PagePipeline(int threads, int pagesPerWorker, Executor& executor)
    : threads_(ThreadCountFor(threads)), pagesPerWorker_(std::max(1, pagesPerWorker)),
      executor_(executor) {}

namespace {

void Reset(PipelinePage& page) {
    page.Jpeg.clear();
    page.Format = {};
    page.Width = page.Height = 0;
    page.Skipped.clear();
    page.Damage.clear();
    page.Error = nullptr;
}

// One page being made: the task that makes it sets `done` last.
struct Slot {
    PipelinePage page;
    std::atomic<bool> done{false};
};

// The shared state of one run; the tasks hold it until they end.
struct RunState {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> spare; // consumed JPEG buffers, for reuse
    std::atomic<bool> stopping{false};
    std::atomic<int> running{0}; // tasks posted and not ended
};

} // namespace

bool PagePipeline::Run(std::size_t count,
                       const std::function<void(std::size_t, PipelinePage&)>& produce,
                       const std::function<void(std::size_t, PipelinePage&)>& consume,
                       std::stop_token stop) {
    if (threads_ < 2 || count < 2) {
        PipelinePage page;
        for (std::size_t i = 0; i < count; ++i) {
            if (stop.stop_requested())
                return false;
            Reset(page);
            try {
                produce(i, page);
            } catch (...) {
                page.Error = std::current_exception();
            }
            consume(i, page);
        }
        return true;
    }

    // Photos of mixed sizes take from a hundredth of a second to half a second each: with one
    // page each, the other workers would wait behind a large one that the consumer needs
    // next.
    const std::size_t ahead =
        static_cast<std::size_t>(pagesPerWorker_) * static_cast<std::size_t>(threads_) + 2;
    auto state = std::make_shared<RunState>();
    std::deque<std::shared_ptr<Slot>> slots; // slots[k] is page taken + k
    std::size_t posted = 0;
    const auto post = [&] {
        auto slot = std::make_shared<Slot>();
        slots.push_back(slot);
        const std::size_t index = posted++;
        ++state->running;
        executor_.Post([executor = &executor_, state, slot, index, &produce] {
            if (!state->stopping) {
                {
                    std::lock_guard lock(state->mutex);
                    if (!state->spare.empty()) {
                        slot->page.Jpeg = std::move(state->spare.back());
                        state->spare.pop_back();
                    }
                }
                Reset(slot->page);
                try {
                    produce(index, slot->page);
                } catch (...) {
                    slot->page.Error = std::current_exception();
                }
            }
            slot->done = true;
            // Last: once it is 0 the run may return and `produce` be gone.
            --state->running;
            executor->Notify();
        });
    };
    // Every task of the run has ended before it returns: they call `produce`.
    const auto finish = [&] {
        state->stopping = true;
        executor_.HelpUntil([&state] { return state->running == 0; });
    };
    bool completed = false;
    try {
        while (posted < std::min(count, ahead))
            post();
        for (std::size_t i = 0; i < count; ++i) {
            const std::shared_ptr<Slot> slot = slots.front();
            executor_.HelpUntil([&slot] { return slot->done.load(); }, stop);
            if (stop.stop_requested())
                break;
            slots.pop_front();
            if (posted < count)
                post();
            consume(i, slot->page);
            std::lock_guard lock(state->mutex);
            state->spare.push_back(std::move(slot->page.Jpeg));
            completed = i + 1 == count;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return completed;
}

} // namespace qv
