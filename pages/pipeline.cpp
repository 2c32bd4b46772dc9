#include "pages/pipeline.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv {

int ThreadCountFor(int requested) {
    if (requested > 0)
        return requested;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

PagePipeline::PagePipeline(int threads, ThreadStarter start, int pagesPerWorker)
    : threads_(ThreadCountFor(threads)), start_(std::move(start)),
      pagesPerWorker_(std::max(1, pagesPerWorker)) {}

namespace {

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// The shared state of one run.
struct RunState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<PipelinePage> pages; // pages[i] is page taken + i
    std::deque<bool> done;
    std::vector<std::vector<std::uint8_t>> spare; // consumed JPEG buffers, for reuse
    std::size_t count = 0;
    std::size_t next = 0;  // first page no worker has claimed
    std::size_t taken = 0; // pages consumed
    std::size_t ahead = 0; // how far past the consumer the workers may go
    bool stopping = false;
};

void Work(RunState& state, const std::function<void(std::size_t, PipelinePage&)>& produce) {
    std::unique_lock lock(state.mutex);
    for (;;) {
        state.changed.wait(lock, [&] {
            return state.stopping ||
                   (state.next < state.count && state.next < state.taken + state.ahead);
        });
        if (state.stopping)
            return;
        const std::size_t index = state.next++;
        PipelinePage page;
        if (!state.spare.empty()) {
            page.Jpeg = std::move(state.spare.back());
            state.spare.pop_back();
        }
        lock.unlock();
        page.Jpeg.clear();
        try {
            produce(index, page);
        } catch (...) {
            page.Error = std::current_exception();
        }
        lock.lock();
        // The consumer waits for this page before it moves past it, so its slot is there.
        state.pages[index - state.taken] = std::move(page);
        state.done[index - state.taken] = true;
        state.changed.notify_all();
    }
}

} // namespace

bool PagePipeline::Run(std::size_t count,
                       const std::function<void(std::size_t, PipelinePage&)>& produce,
                       const std::function<void(std::size_t, PipelinePage&)>& consume,
                       const std::atomic<bool>* cancel) {
    workersUsed_ = 0;
    if (threads_ < 2 || count < 2) {
        PipelinePage page;
        for (std::size_t i = 0; i < count; ++i) {
            if (Cancelled(cancel))
                return false;
            page.Jpeg.clear();
            page.Format = {};
            page.Width = page.Height = 0;
            page.Skipped.clear();
            page.Damage.clear();
            page.Error = nullptr;
            page.Text = {};
            page.UprightTurns = 0;
            try {
                produce(i, page);
            } catch (...) {
                page.Error = std::current_exception();
            }
            consume(i, page);
        }
        return true;
    }

    RunState state;
    state.count = count;
    // Photos of mixed sizes take from a hundredth of a second to half a second each: with one
    // page each, the other workers would wait behind a large one that the consumer needs
    // next.
    state.ahead =
        static_cast<std::size_t>(pagesPerWorker_) * static_cast<std::size_t>(threads_) + 2;
    state.pages.resize(std::min(count, state.ahead));
    state.done.resize(state.pages.size(), false);
    const auto stop = [&state] {
        {
            std::lock_guard lock(state.mutex);
            state.stopping = true;
        }
        state.changed.notify_all();
    };
    WorkerThreads workers(
        threads_, [&] { Work(state, produce); }, start_);
    workersUsed_ = workers.Count();
    if (workers.Count() == 0) {
        threads_ = 1; // this run and the next go on the calling thread
        return Run(count, produce, consume, cancel);
    }
    bool completed = false;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            PipelinePage page;
            {
                std::unique_lock lock(state.mutex);
                // Cancelling sets a flag nobody signals: look at it now and then.
                while (!state.done.front() && !Cancelled(cancel))
                    state.changed.wait_for(lock, std::chrono::milliseconds(20));
                if (!state.done.front())
                    break; // cancelled while waiting
                page = std::move(state.pages.front());
                state.pages.pop_front();
                state.done.pop_front();
                ++state.taken;
                if (state.taken + state.pages.size() < count) {
                    state.pages.emplace_back();
                    state.done.push_back(false);
                }
            }
            state.changed.notify_all();
            if (Cancelled(cancel))
                break;
            consume(i, page);
            std::lock_guard lock(state.mutex);
            state.spare.push_back(std::move(page.Jpeg));
            completed = i + 1 == count;
        }
    } catch (...) {
        stop();
        workers.Join();
        throw;
    }
    stop();
    workers.Join();
    return completed;
}

} // namespace qv
