#include "pages/pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

int ThreadCountFor(int requested) {
    if (requested > 0)
        return requested;
    return UsableProcessors();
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
    page.Text = {};
    page.UprightTurns = 0;
}

// One page being made: whoever claims it first makes it (a worker, or the consumer that
// needs it next), and sets `done` last.
struct Slot {
    std::size_t index = 0;
    std::uint64_t cost = 0;
    PipelinePage page;
    std::atomic<bool> claimed{false};
    std::atomic<bool> done{false};
};

// The pages posted and not yet begun, in their order. A worker's task takes the costliest
// (the first of equal cost), so that without costs the pages are begun in their order.
struct Posted {
    std::mutex mutex;
    std::vector<std::shared_ptr<Slot>> slots;

    // The slot this caller has claimed, or null when every posted page is claimed.
    std::shared_ptr<Slot> Claim() {
        std::lock_guard lock(mutex);
        for (;;) {
            std::erase_if(slots, [](const std::shared_ptr<Slot>& s) { return s->claimed.load(); });
            if (slots.empty())
                return nullptr;
            const auto costliest =
                std::max_element(slots.begin(), slots.end(),
                                 [](const std::shared_ptr<Slot>& a,
                                    const std::shared_ptr<Slot>& b) { return a->cost < b->cost; });
            std::shared_ptr<Slot> slot = *costliest;
            slots.erase(costliest);
            if (!slot->claimed.exchange(true))
                return slot;
        }
    }
};

// Consumed JPEG buffers, for reuse by the next pages.
struct SpareBuffers {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> buffers;
};

void Make(SpareBuffers& spare, Slot& slot,
          const std::function<void(std::size_t, PipelinePage&)>& produce) {
    {
        std::lock_guard lock(spare.mutex);
        if (!spare.buffers.empty()) {
            slot.page.Jpeg = std::move(spare.buffers.back());
            spare.buffers.pop_back();
        }
    }
    Reset(slot.page);
    try {
        produce(slot.index, slot.page);
    } catch (...) {
        slot.page.Error = std::current_exception();
    }
}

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
    auto spare = std::make_shared<SpareBuffers>();
    auto pending = std::make_shared<Posted>();
    std::deque<std::shared_ptr<Slot>> slots; // slots[k] is page taken + k
    std::size_t posted = 0;
    const auto post = [&] {
        auto slot = std::make_shared<Slot>();
        slot->index = posted++;
        if (cost_)
            slot->cost = cost_(slot->index);
        slots.push_back(slot);
        {
            std::lock_guard lock(pending->mutex);
            pending->slots.push_back(slot);
        }
        // A task per page posted, each making whichever page is then the costliest not begun.
        executor_.Post([executor = &executor_, spare, pending, &produce] {
            // Every page claimed by then (by the consumer, or by the run's end, after which
            // `produce` may be gone): nothing to do.
            const std::shared_ptr<Slot> claimed = pending->Claim();
            if (claimed == nullptr)
                return;
            Make(*spare, *claimed, produce);
            claimed->done = true;
            executor->Notify();
        });
    };
    // A consumer that runs as a task makes the page it needs next itself unless a worker has
    // begun it, so it never waits behind other work in the queue, and never runs work that is
    // not its own; while it waits, its core makes the pages after. A consumer of its own
    // thread leaves the pages to the workers, which have every core already: making one more
    // beside them would only hold one more page's memory.
    const bool consumerHasACore = executor_.RunsATask();
    const auto take = [&](Slot& slot, std::stop_token until) {
        if (until.stop_requested())
            return false;
        if (consumerHasACore && !slot.claimed.exchange(true)) {
            Make(*spare, slot, produce);
            slot.done = true;
            return true;
        }
        return executor_.WaitUntil([&slot] { return slot.done.load(); }, until);
    };
    // Every page a worker has begun ends before the run returns: it calls `produce`. Those
    // not begun are claimed here and never run.
    const auto finish = [&] {
        for (std::size_t k = 0; k < slots.size(); ++k)
            if (slots[k]->claimed.exchange(true))
                executor_.WaitUntil([&slot = *slots[k]] { return slot.done.load(); });
    };
    bool completed = false;
    try {
        while (posted < std::min(count, ahead))
            post();
        for (std::size_t i = 0; i < count; ++i) {
            const std::shared_ptr<Slot> slot = slots.front();
            if (!take(*slot, stop))
                break;
            slots.pop_front();
            if (posted < count)
                post();
            consume(i, slot->page);
            std::lock_guard lock(spare->mutex);
            spare->buffers.push_back(std::move(slot->page.Jpeg));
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
