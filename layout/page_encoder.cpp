#include "layout/page_encoder.h"

#include <algorithm>

namespace qv {

PageEncoder::PageEncoder(std::span<const TBGRABitmap* const> pages, int threads)
    : pages_(pages), slots_(pages.size()) {
    const std::size_t count = std::min<std::size_t>(threads > 1 ? threads : 0, pages.size());
    if (count < 2)
        return;
    // Workers stay a few pages ahead of the writer, so that a failing page stops the work
    // soon and the progress shown is the progress made.
    lookAhead_ = 2 * count;
    workers_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        workers_.emplace_back([this] { Work(); });
}

PageEncoder::~PageEncoder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void PageEncoder::EncodePage(JpegEncoder& encoder, std::vector<std::uint8_t>& buffer,
                             const TBGRABitmap& bitmap, Slot& slot) {
    // The encoder writes into a buffer kept across pages (its memory is already mapped);
    // the page keeps an exact-size copy, as the document holds every page until it is saved
    // and a grown vector could waste up to half of its capacity.
    try {
        buffer.clear();
        encoder.Encode(bitmap, buffer);
        slot.bytes.assign(buffer.begin(), buffer.end());
    } catch (...) {
        slot.error = std::current_exception();
    }
}

void PageEncoder::Work() {
    JpegEncoder encoder;
    std::vector<std::uint8_t> buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return stopping_ || next_ >= slots_.size() || next_ < taken_ + lookAhead_;
        });
        if (stopping_ || next_ >= slots_.size())
            return;
        const std::size_t index = next_++;
        lock.unlock();
        Slot result;
        EncodePage(encoder, buffer, *pages_[index], result);
        lock.lock();
        slots_[index].bytes = std::move(result.bytes);
        slots_[index].error = result.error;
        slots_[index].done = true;
        changed_.notify_all();
    }
}

std::vector<std::uint8_t> PageEncoder::Take(std::size_t index) {
    Slot& slot = slots_.at(index);
    if (workers_.empty()) {
        EncodePage(encoder_, buffer_, *pages_[index], slot);
    } else {
        std::unique_lock lock(mutex_);
        taken_ = index + 1;
        changed_.notify_all();
        changed_.wait(lock, [&slot] { return slot.done; });
    }
    if (slot.error)
        std::rethrow_exception(slot.error);
    return std::move(slot.bytes);
}

} // namespace qv
