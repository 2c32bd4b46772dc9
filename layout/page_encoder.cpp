#include "layout/page_encoder.h"

#include <stdexcept>

namespace qv {

PageEncoder::PageEncoder(int threads, const ThreadStarter& start, PageEncoding settings)
    : settings_(std::move(settings)) {
    if (threads < 2)
        return;
    workers_ = std::make_unique<WorkerThreads>(
        threads, [this] { Work(); }, start);
}

PageEncoder::~PageEncoder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    workers_.reset();
}

void PageEncoder::Add(const TBGRABitmap& bitmap) {
    Slot slot;
    slot.bitmap = &bitmap;
    Queue(std::move(slot));
}

void PageEncoder::Add(std::unique_ptr<TBGRABitmap> bitmap) {
    if (!bitmap)
        throw std::invalid_argument("PageEncoder: no bitmap");
    Slot slot;
    slot.bitmap = bitmap.get();
    slot.owned = std::move(bitmap);
    Queue(std::move(slot));
}

void PageEncoder::Queue(Slot slot) {
    {
        std::lock_guard lock(mutex_);
        slots_.push_back(std::move(slot));
    }
    changed_.notify_all();
}

std::size_t PageEncoder::Pending() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

void PageEncoder::EncodePage(std::vector<std::uint8_t>& buffer, const TBGRABitmap& bitmap,
                             Slot& slot) const {
    // The encoder writes into a buffer kept across pages (its memory is already mapped);
    // the page keeps an exact-size copy, as the document holds every page until it is saved
    // and a grown vector could waste up to half of its capacity.
    try {
        buffer.clear();
        const EncodedImage image =
            EncodePageImage(bitmap, settings_.geometry, settings_.output, buffer);
        slot.result.format = image.format;
        slot.result.size = image.size;
        slot.result.bytes.assign(buffer.begin(), buffer.end());
    } catch (...) {
        slot.error = std::current_exception();
    }
}

void PageEncoder::Work() {
    std::vector<std::uint8_t> buffer;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || next_ < taken_ + slots_.size(); });
        if (stopping_)
            return;
        const std::size_t index = next_++;
        Slot& queued = slots_[index - taken_];
        queued.claimed = true;
        const TBGRABitmap& bitmap = *queued.bitmap;
        // Nobody else touches a claimed page's pixels; they go with this worker.
        std::unique_ptr<TBGRABitmap> owned = std::move(queued.owned);
        lock.unlock();
        Slot result;
        EncodePage(buffer, bitmap, result);
        owned.reset();
        lock.lock();
        // Take() waits for a claimed page, so the slot is still there.
        Slot& slot = slots_[index - taken_];
        slot.result = std::move(result.result);
        slot.error = result.error;
        slot.done = true;
        changed_.notify_all();
    }
}

PageEncoder::Encoded PageEncoder::Take() {
    std::unique_lock lock(mutex_);
    if (slots_.empty())
        throw std::logic_error("PageEncoder: no page to take");
    Slot slot;
    if (!Threaded()) {
        slot = std::move(slots_.front());
        slots_.pop_front();
        ++taken_;
        lock.unlock();
        EncodePage(buffer_, *slot.bitmap, slot);
        slot.owned.reset();
    } else {
        changed_.wait(lock, [this] { return slots_.front().done; });
        slot = std::move(slots_.front());
        slots_.pop_front();
        ++taken_;
    }
    if (slot.error)
        std::rethrow_exception(slot.error);
    return std::move(slot.result);
}

} // namespace qv
