#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace qv {

// The process's worker threads, started once, that all long work of the program queues on
// (adding files, previews, exports, the halves of a turn or a blur). At most one task per
// core runs at a time. Tasks run in the order they were posted, urgent ones (what the user
// waits to see) before the others. A task that waits for other tasks either helps run the
// queue meanwhile (see HelpUntil) or, while it only waits (see WaitUntil), gives its core to a
// spare worker: a job whose own thread mostly waits for its pages (an add, an export) does
// not keep a core of a two-core machine from making them.
class Executor {
public:
    enum class Priority { Normal, Urgent };

    // Runs at most `cores` tasks at once, on `cores` workers and the spares.
    explicit Executor(int cores);
    // Stops the workers once their running tasks end; tasks still queued are not run.
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The one for the whole program, with a core for each processor it may run on.
    static Executor& Process();

    // How many tasks run at once.
    int Workers() const noexcept { return cores_; }
    // Whether the calling thread runs one of this executor's tasks, and so holds one of its
    // cores.
    bool RunsATask() const noexcept;

    // Queues `task`, which must not throw.
    void Post(std::function<void()> task, Priority priority = Priority::Normal);

    // Runs queued tasks on the calling thread until `done` is true or `stop` is requested;
    // returns `done`. `done` is looked at again after each task that ends anywhere and after
    // each Notify(). A task that finds the queue empty gives its core away while it waits.
    bool HelpUntil(const std::function<bool()>& done, std::stop_token stop = {});
    // Waits, running nothing, until `done` is true or `stop` is requested; returns `done`.
    // For a thread that waits only for tasks already running: helping could hold it in a
    // long task of someone else's while what it waits for is ready. A task gives its core
    // away while it waits, and takes it back when it goes on (so that for a moment one task
    // more than the cores may run).
    bool WaitUntil(const std::function<bool()>& done, std::stop_token stop = {});

    // Wakes the threads in HelpUntil and WaitUntil to look at their conditions again: for
    // conditions that change other than by a task's end.
    void Notify();

private:
    void Work(std::stop_token stop);
    // Takes the next task, the urgent ones first; the mutex is held.
    std::function<void()> TakeLocked();
    // Waits on changed_ for `done`; a task's core is given away meanwhile. The mutex is held.
    bool WaitLocked(std::unique_lock<std::mutex>& lock, std::stop_token stop,
                    const std::function<bool()>& done);

    const int cores_;
    int running_ = 0; // tasks running that hold a core; under mutex_
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> urgent_;
    std::deque<std::function<void()>> normal_;
    // Last, so that the workers stop before the queues go.
    std::vector<std::jthread> workers_;
};

// The processors this process may run on: those of its affinity mask (a container's cpuset,
// taskset), which can be fewer than the machine has; at least 1.
int UsableProcessors();

// Runs `first` on a worker of `executor` beside `second` on the calling thread; when no
// worker has taken `first` by the time `second` is done, the calling thread runs it too.
// Neither may throw.
void RunBoth(const std::function<void()>& first, const std::function<void()>& second,
             Executor& executor = Executor::Process());

// Runs `work` on the calling thread and, beside it, on up to `helpers` workers of `executor`
// that are free before the calling thread is done; `work` takes its share of a common job
// until none is left, so a copy that a busy executor never starts costs nothing. Returns once
// every copy that started has ended. `work` must not throw.
void RunShared(int helpers, const std::function<void()>& work,
               Executor& executor = Executor::Process());

} // namespace qv
