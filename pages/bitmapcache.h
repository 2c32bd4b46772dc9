#pragma once

#include "imaging/bitmap.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qv {

// Decoded and edited page bitmaps within a memory budget, the least recently used going
// first. A bitmap is known by its page entry and the recipe that made it, so a result stays
// right whatever the page's later changes: a key either names exactly these pixels or is not
// found. Handed-out bitmaps are shared and read-only; eviction only drops the cache's hold.
// One key may be pinned (the selected page, which the preview samples at full size): it is
// never evicted, and counts against the budget like any other. Its bitmaps are reserved
// against the process's memory budget, like every bitmap; a decode that does not fit that
// budget has the cache let go of bitmaps first. Thread-safe.
class BitmapCache {
public:
    using Key = std::pair<int, std::string>; // entry number, recipe
    using Bitmap = std::shared_ptr<const TBGRABitmap>;

    // Where an inserted bitmap goes in the order of eviction.
    enum class Use {
        Recent, // last to go
        // First to go: a page among many of one add, which would otherwise push out every
        // page the user has looked at and leave the cache holding the last pages added,
        // while the add selects its first. Evicted at once when there is no room, so that its
        // memory serves the next page decoded, and such pages together hold at most a
        // quarter of the budget until they are used (found).
        Passing,
    };

    explicit BitmapCache(std::size_t budgetBytes = DefaultBudget());

    // null when not held.
    Bitmap Find(const Key& key);
    // Holds `bitmap` under `key` (replacing what it held) and evicts down to the budget.
    void Insert(const Key& key, Bitmap bitmap, Use use = Use::Recent);
    // The key kept whatever the budget; an empty key pins nothing.
    void Pin(const Key& key);
    // Evicts down to `bytes` (the pinned key stays), to make room for other work.
    void Trim(std::size_t bytes);
    // Drops every bitmap of one entry.
    void DropEntry(int entry);

    std::size_t BytesHeld() const;
    std::size_t Count() const;
    std::size_t Budget() const noexcept { return budget_; }

    // The smaller of 1 GiB and a quarter of the process's memory budget; QUIREON_VARU_CACHE_MB
    // (whole mebibytes) sets it instead.
    static std::size_t DefaultBudget();

private:
    struct Item {
        Bitmap bitmap;
        std::size_t bytes;
        std::list<Key>::iterator use;
        bool passing;
    };
    void EvictLocked(std::size_t bytes);
    // Evicts passing bitmaps, the last inserted first, down to `bytes` of them.
    void EvictPassingLocked(std::size_t bytes);
    void EraseLocked(std::map<Key, Item>::iterator it);

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::map<Key, Item> items_;
    std::list<Key> uses_; // most recent first
    std::size_t held_ = 0;
    std::size_t passingHeld_ = 0;
    Key pinned_;
    MemoryTrimmerHandle trimmer_; // last: unregistered before the rest goes
};

} // namespace qv
