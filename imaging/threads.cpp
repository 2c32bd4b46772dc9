/*
 * Runs a function on several threads and joins them before their owner goes away; RunBoth() uses
 * the same class with a single thread.
 */
#include "imaging/threads.h"

#include <system_error>

namespace qv {

ThreadStarter DefaultThreadStarter() {
    return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

WorkerThreads::WorkerThreads(int count, const std::function<void()>& body,
                             const ThreadStarter& start) {
    const ThreadStarter starter = start ? start : DefaultThreadStarter();
    // A negative count must not turn into a huge size. With the room reserved, push_back cannot
    // fail to allocate while it holds a running thread, whose destruction unjoined would end the
    // process.
    threads_.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        try {
            threads_.push_back(starter(body));
        } catch (const std::system_error&) {
            // Fewer threads do the same work; a later start would most likely fail too.
            break;
        }
    }
}

WorkerThreads::~WorkerThreads() {
    Join();
}

void WorkerThreads::Join() noexcept {
    // The joinable() test lets the destructor call this again after an explicit Join().
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void RunBoth(const std::function<void()>& first, const std::function<void()>& second,
             const ThreadStarter& start) {
    WorkerThreads other(1, first, start);
    second();
    // With no thread started, `first` runs here after `second`; otherwise the destructor of
    // `other` waits for it on return.
    if (other.Count() == 0)
        first();
}

} // namespace qv
