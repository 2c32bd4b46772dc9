/*
 * Worker threads claim paths in list order and park each bitmap or error in the slot of the same
 * index; Take empties the slots in that order. One mutex guards the counters and slots, and one
 * condition variable wakes both sides.
 */
#include "app/decodeahead.h"

#include <algorithm>

namespace qv {

DecodeAhead::DecodeAhead(std::vector<std::string> paths, int threads,
                         std::function<TBGRABitmap(const std::string&)> load)
    : paths_(std::move(paths)), slots_(paths_.size()), load_(std::move(load)),
      window_(static_cast<std::size_t>(std::max(threads, 1)) + 1) {
    for (int i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { Work(); });
    }
}

DecodeAhead::~DecodeAhead() {
    {
        // Without the lock, a worker about to sleep could miss the wake-up and join would hang.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

TBGRABitmap DecodeAhead::Take(const std::string& path) {
    std::unique_lock lock(mutex_);
    // A mismatch leaves taken_ alone, so the announced path can still be taken later.
    if (workers_.empty() || taken_ >= paths_.size() || paths_[taken_] != path) {
        lock.unlock();
        return load_(path);
    }
    // With 2 threads window_ is 3: raising taken_ from 0 to 1 lets index 3 be claimed.
    const std::size_t i = taken_++;
    changed_.notify_all(); // a worker may start on the next file
    changed_.wait(lock, [&] { return slots_[i].done; });
    Slot slot = std::move(slots_[i]);
    lock.unlock();
    if (slot.error) {
        std::rethrow_exception(slot.error);
    }
    return std::move(slot.bitmap);
}

void DecodeAhead::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stay within a few files of the list: once the store is full, the rest is never
        // asked for and should not be decoded.
        changed_.wait(lock,
                      [&] { return stop_ || next_ < std::min(paths_.size(), taken_ + window_); });
        if (stop_) {
            return;
        }
        const std::size_t i = next_++;
        // Decoding runs unlocked, so load_ must bear concurrent calls.
        lock.unlock();
        Slot slot;
        try {
            slot.bitmap = load_(paths_[i]);
        } catch (...) {
            slot.error = std::current_exception();
        }
        slot.done = true;
        lock.lock();
        slots_[i] = std::move(slot);
        changed_.notify_all();
    }
}

} // namespace qv
