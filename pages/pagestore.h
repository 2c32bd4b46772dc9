#pragma once

#include "pages/bitmapcache.h"
#include "pages/recipe.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// How many images one window can take in over its whole life. Entries are never reused, so
// images whose pages were removed still count.
inline constexpr int MaxPageEntries = 1024;

// What a page is made of: its source, the decoded size, and the changes the user made, in
// order. Its pixels are not kept here: they are the recipe replayed on the decoded source,
// held in the store's cache while there is room.
struct PageEntry {
    // The path exactly as it was handed to the add command.
    std::string FileName;
    PageSource Source;
    int Width = 0; // of the decoded source, before any step
    int Height = 0;
    Recipe Steps;
    // Steps taken back, the most recently taken back last; a new step clears them.
    Recipe Undone;
    // False while the page is removed: its pixels are not needed (unless the removal is
    // taken back).
    bool Live = true;
    // Small pictures of the page (see MakeThumbnail), by the recipe they show: kept for the
    // states the page has been in, so that taking a step back or forth never decodes.
    std::map<Recipe, BitmapCache::Bitmap> Thumbnails;
};

// A page's state at one moment, enough to make its pixels on any thread.
struct PageSnapshot {
    int Entry = 0;
    PageSource Source;
    Recipe Steps;

    BitmapCache::Key Key() const { return {Entry, Steps}; }
};

// The pixels of `page`: from the cache when held, else replayed from the nearest cached
// state before it (or from the decoded source). With `keep`, what is made goes into the
// cache. Thread-safe.
BitmapCache::Bitmap RenderPage(const PageSnapshot& page, const PageImageOperations& operations,
                               BitmapCache& cache, bool keep = true);

// The pages' entries, numbered 1 to MaxPageEntries in the order they were added.
// Append-only: a number, once given, always names the same image, which is what lets page
// rows refer to images by number. Entries are changed on one thread (the window's); their
// pixels may be made on any.
class PageStore {
public:
    explicit PageStore(std::shared_ptr<BitmapCache> cache = std::make_shared<BitmapCache>());

    // Entries 1 to EntryCount() are filled.
    int EntryCount() const noexcept { return static_cast<int>(entries_.size()); }
    bool Full() const noexcept { return EntryCount() >= MaxPageEntries; }
    int FreeEntries() const noexcept { return MaxPageEntries - EntryCount(); }

    // Fills entry EntryCount() + 1 with `source`, decoded to `width` x `height` pixels, and
    // returns its number. Its pixels `decoded`, when given, go into the cache. Throws
    // std::length_error when full.
    int Append(PageSource source, int width, int height, BitmapCache::Bitmap decoded,
               BitmapCache::Use use = BitmapCache::Use::Recent,
               BitmapCache::Bitmap thumbnail = nullptr);
    // The same for a file name alone, read whenever the pixels are needed (tests); its
    // thumbnail is made from `decoded`.
    int Append(std::string fileName, TBGRABitmap decoded);

    // Entry `number`, 1 to EntryCount(); throws std::out_of_range for any other number.
    const PageEntry& Entry(int number) const;
    PageSnapshot Snapshot(int number) const;

    // Adds a step whose result is `result` (kept in the cache); clears the steps taken back.
    void AddStep(int number, const PageStep& step, BitmapCache::Bitmap result);
    // Takes back the last step, or puts back the last one taken back. False when there is none.
    bool Undo(int number);
    bool Redo(int number);
    // For a history kept elsewhere: drops the last step, or appends `step` (its pixels made
    // when asked for), leaving the steps taken back as they are. PopStep is false when there
    // is no step.
    bool PopStep(int number);
    void PushStep(int number, const PageStep& step);

    // The small picture of the page as it is now; null when none was made.
    BitmapCache::Bitmap Thumbnail(int number) const;
    void SetThumbnail(int number, const Recipe& steps, BitmapCache::Bitmap thumbnail);

    // The entry keeps its number and its file name; its pixels go.
    void ReleaseBitmap(int number);
    // A released entry is in use again (a removal taken back): its pixels are made anew
    // when needed.
    void Revive(int number);
    // Releases every page's pixels (the window is going away).
    void ReleaseAll() noexcept;

    // Keeps the current pixels of entry `number` (0: none) whatever the budget.
    void Pin(int number);
    BitmapCache& Cache() const noexcept { return *cache_; }
    const std::shared_ptr<BitmapCache>& SharedCache() const noexcept { return cache_; }

private:
    PageEntry& EntryRef(int number);

    std::shared_ptr<BitmapCache> cache_;
    std::vector<PageEntry> entries_;
    int pinned_ = 0;
};

} // namespace qv
