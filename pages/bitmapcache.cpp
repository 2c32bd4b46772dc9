/*
 * Keeps bitmaps in a map beside a list of their keys, last used first, and evicts from the list's
 * back when the bytes held pass a limit. Each item stores its place in the list, so both change
 * together under the mutex, which the functions ending in Locked expect to be held already. The
 * pinned key is passed over by eviction.
 */
#include "pages/bitmapcache.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace qv {
namespace {

std::size_t BytesOf(const TBGRABitmap& bitmap) {
    return bitmap.PixelCount() * sizeof(TBGRAPixel);
}

} // namespace

BitmapCache::BitmapCache(std::size_t budgetBytes)
    : budget_(budgetBytes), trimmer_([this](std::uint64_t excess) {
          std::lock_guard lock(mutex_);
          // The sizes are unsigned: an excess above what is held must give a target of 0, not wrap
          // round.
          EvictLocked(held_ > excess ? held_ - static_cast<std::size_t>(excess) : 0);
      }) {}

std::size_t BitmapCache::DefaultBudget() {
    if (const char* text = std::getenv("QUIREON_VARU_CACHE_MB"); text != nullptr && *text) {
        char* end = nullptr;
        const unsigned long long mb = std::strtoull(text, &end, 10);
        // The number counts only when the text ends with it: "512" gives 512 MiB, "512M" falls
        // through to the computed budget.
        if (end != text && *end == '\0')
            return static_cast<std::size_t>(mb) << 20;
    }
    constexpr std::size_t oneGiB = std::size_t(1) << 30;
    const std::uint64_t budget = MemoryBudget();
    if (budget == 0)
        return oneGiB;
    return static_cast<std::size_t>(std::min<std::uint64_t>(oneGiB, budget / 4));
}

BitmapCache::Bitmap BitmapCache::Find(const Key& key) {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(key);
    if (it == items_.end())
        return nullptr;
    // Splicing moves the list node itself, so the position stored in the item stays valid.
    uses_.splice(uses_.begin(), uses_, it->second.use);
    // A hit makes a passing bitmap an ordinary one: it leaves the passing total but still counts
    // in held_.
    if (it->second.passing) {
        it->second.passing = false;
        passingHeld_ -= it->second.bytes;
    }
    return it->second.bitmap;
}

void BitmapCache::Insert(const Key& key, Bitmap bitmap, Use use) {
    if (!bitmap)
        return;
    std::lock_guard lock(mutex_);
    // The old item goes first, or its bytes would stay counted and its key would be listed twice.
    if (const auto it = items_.find(key); it != items_.end())
        EraseLocked(it);
    const bool passing = use == Use::Passing;
    const auto position = uses_.insert(passing ? uses_.end() : uses_.begin(), key);
    // Measured before the bitmap is moved into the item.
    const std::size_t bytes = BytesOf(*bitmap);
    items_.emplace(key, Item{std::move(bitmap), bytes, position, passing});
    held_ += bytes;
    if (passing) {
        passingHeld_ += bytes;
        // The newest passing bitmap is last in the list and goes first: at a limit of 100 with 90
        // held, a new one of 20 is itself dropped unless pinned.
        EvictPassingLocked(budget_ / 4);
    }
    EvictLocked(budget_);
}

void BitmapCache::Pin(const Key& key) {
    std::lock_guard lock(mutex_);
    pinned_ = key;
    // The key pinned before may have kept the cache over budget and can go now.
    EvictLocked(budget_);
}

// Keys sort by entry first, so an entry's bitmaps are adjacent in the map. A pinned one is removed
// too.
void BitmapCache::DropEntry(int entry) {
    std::lock_guard lock(mutex_);
    for (auto it = items_.lower_bound({entry, {}});
         it != items_.end() && it->first.first == entry;) {
        const auto next = std::next(it);
        EraseLocked(it);
        it = next;
    }
}

void BitmapCache::Trim(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    EvictLocked(bytes);
}

void BitmapCache::EraseLocked(std::map<Key, Item>::iterator it) {
    held_ -= it->second.bytes;
    if (it->second.passing)
        passingHeld_ -= it->second.bytes;
    // The list node goes before the map item, which holds its position.
    uses_.erase(it->second.use);
    items_.erase(it);
}

// May end above the target when the pinned bitmap alone exceeds it.
void BitmapCache::EvictLocked(std::size_t bytes) {
    auto use = uses_.end();
    while (held_ > bytes && use != uses_.begin()) {
        --use;
        if (*use == pinned_)
            continue;
        const auto it = items_.find(*use);
        // Steps off the node about to be erased; the next decrement then reaches the one before
        // it.
        use = std::next(use);
        EraseLocked(it);
    }
}

void BitmapCache::EvictPassingLocked(std::size_t bytes) {
    // Passing bitmaps are the last uses; a used one has moved to the front.
    auto use = uses_.end();
    while (passingHeld_ > bytes && use != uses_.begin()) {
        --use;
        const auto it = items_.find(*use);
        if (!it->second.passing)
            break;
        if (*use == pinned_)
            continue;
        use = std::next(use);
        EraseLocked(it);
    }
}

std::size_t BitmapCache::BytesHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t BitmapCache::Count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace qv
