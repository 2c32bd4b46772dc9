#include "imaging/threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>

namespace qv {

namespace {

// Workers beyond the cores, for the tasks that give their cores away while they wait: the
// window's job and an export or estimate beside it.
constexpr int SpareWorkers = 2;

// The executor whose task the thread runs, if any.
thread_local const Executor* runningTaskOf = nullptr;

// Marks the thread as running a task of `executor` for as long as it lives.
class TaskScope {
public:
    explicit TaskScope(const Executor* executor) noexcept : outer_(runningTaskOf) {
        runningTaskOf = executor;
    }
    ~TaskScope() { runningTaskOf = outer_; }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

private:
    const Executor* outer_;
};

} // namespace

Executor::Executor(int cores) : cores_(std::max(cores, 1)) {
    const int threads = cores_ + SpareWorkers;
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this](std::stop_token stop) { Work(stop); });
        } catch (const std::system_error&) {
            // Fewer workers do the same work; a later start would most likely fail too.
            if (workers_.empty())
                throw;
            break;
        }
    }
}

Executor::~Executor() {
    for (std::jthread& worker : workers_)
        worker.request_stop();
    // The workers wait on changed_ with their stop tokens, which wakes them.
    workers_.clear();
}

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

Executor& Executor::Process() {
    static Executor executor(UsableProcessors());
    return executor;
}

void Executor::Post(std::function<void()> task, Priority priority) {
    {
        std::lock_guard lock(mutex_);
        (priority == Priority::Urgent ? urgent_ : normal_).push_back(std::move(task));
    }
    changed_.notify_all();
}

std::function<void()> Executor::TakeLocked() {
    std::deque<std::function<void()>>& queue = urgent_.empty() ? normal_ : urgent_;
    std::function<void()> task = std::move(queue.front());
    queue.pop_front();
    return task;
}

void Executor::Notify() {
    // Under the lock, so that a thread between looking at its condition and waiting does not
    // miss it.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

bool Executor::RunsATask() const noexcept {
    return runningTaskOf == this;
}

void Executor::Work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] {
            return running_ < cores_ && (!urgent_.empty() || !normal_.empty());
        });
        if (stop.stop_requested())
            return;
        std::function<void()> task = TakeLocked();
        ++running_;
        lock.unlock();
        {
            const TaskScope scope(this);
            task();
            task = nullptr; // what it holds goes before the others hear it ended
        }
        lock.lock();
        --running_;
        changed_.notify_all();
    }
}

bool Executor::WaitLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop,
                          const std::function<bool()>& done) {
    if (!RunsATask())
        return changed_.wait(lock, stop, done);
    --running_;
    // A worker waiting for a core may take one now.
    changed_.notify_all();
    const bool met = changed_.wait(lock, stop, done);
    ++running_;
    return met;
}

bool Executor::HelpUntil(const std::function<bool()>& done, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (done())
            return true;
        if (stop.stop_requested())
            return false;
        if (urgent_.empty() && normal_.empty()) {
            WaitLocked(lock, stop, [&] { return done() || !urgent_.empty() || !normal_.empty(); });
            continue;
        }
        std::function<void()> task = TakeLocked();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        changed_.notify_all();
    }
}

bool Executor::WaitUntil(const std::function<bool()>& done, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return WaitLocked(lock, stop, done);
}

namespace {

// The half handed to a worker: whoever claims it first runs it.
struct Half {
    std::atomic<bool> claimed{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

// The copies of a shared job handed to workers: those that start once the caller is done
// return at once, since `work` may be gone.
struct SharedRun {
    std::mutex mutex;
    std::condition_variable ended;
    bool closed = false;
    int running = 0;
};

} // namespace

void RunShared(int helpers, const std::function<void()>& work, Executor& executor) {
    auto run = std::make_shared<SharedRun>();
    for (int i = 0; i < helpers; ++i)
        executor.Post([run, &work] {
            {
                std::lock_guard lock(run->mutex);
                if (run->closed)
                    return;
                ++run->running;
            }
            work();
            {
                std::lock_guard lock(run->mutex);
                --run->running;
            }
            run->ended.notify_all();
        });
    work();
    // The copies still running hold no queue place this thread needs: waiting cannot block.
    std::unique_lock lock(run->mutex);
    run->closed = true;
    run->ended.wait(lock, [&run] { return run->running == 0; });
}

void RunBoth(const std::function<void()>& first, const std::function<void()>& second,
             Executor& executor) {
    auto half = std::make_shared<Half>();
    executor.Post([half, &first] {
        if (half->claimed.exchange(true))
            return; // the caller ran it; `first` may be gone by now
        first();
        {
            std::lock_guard lock(half->mutex);
            half->done = true;
        }
        half->ended.notify_all();
    });
    second();
    if (!half->claimed.exchange(true)) {
        first();
        return;
    }
    // A worker runs it now and needs nothing from this thread: waiting cannot block it.
    std::unique_lock lock(half->mutex);
    half->ended.wait(lock, [&half] { return half->done; });
}

} // namespace qv
