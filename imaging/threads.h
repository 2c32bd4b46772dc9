#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace qv {

// Starts a thread running `body`. Throws std::system_error when the system cannot start one
// (thread limits, memory); injectable so that tests can refuse some.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
ThreadStarter DefaultThreadStarter();

// Up to `count` threads running `body`, joined on destruction. A thread that cannot be
// started is not an error: the ones that started do the work, and with none the caller
// does it itself. Count() says how many run.
class WorkerThreads {
public:
    WorkerThreads(int count, const std::function<void()>& body, const ThreadStarter& start = {});
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    int Count() const noexcept { return static_cast<int>(threads_.size()); }
    void Join() noexcept;

private:
    std::vector<std::thread> threads_;
};

// Runs `first` on a thread of its own beside `second` on the calling thread, or both on the
// calling thread when no thread can be started. Neither may throw.
void RunBoth(const std::function<void()>& first, const std::function<void()>& second,
             const ThreadStarter& start = {});

} // namespace qv
