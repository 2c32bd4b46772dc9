/*
 * Keeps each page's recipe and makes its pixels by replaying it. An entry number and a recipe
 * together form the cache key, so adding or taking back a step points to other pixels instead of
 * changing any. PageStore edits the recipes and keeps the pin on the selected page's present
 * state. RenderPage works from a snapshot and the cache without touching the store, so pixels that
 * were dropped can be made again.
 */
#include "pages/pagestore.h"

#include "imaging/thumbnail.h"

#include <stdexcept>

namespace qv {

namespace {

// Callers check first that `from` holds a step. Undoing "RL" twice makes Undone "L", then "LR", so
// the next redo takes "R" back first, in the order the steps were made.
void MoveLastStep(Recipe& from, Recipe& to) {
    const std::size_t last = LastStepStart(from);
    to += from.substr(last);
    from.resize(last);
}

} // namespace

BitmapCache::Bitmap RenderPage(const PageSnapshot& page, const PageImageOperations& operations,
                               BitmapCache& cache, bool keep) {
    if (BitmapCache::Bitmap held = cache.Find(page.Key()))
        return held;
    // The longest prefix of the recipe whose result is held saves decoding and the steps
    // before it (typically: the page before its last turn or cleaning).
    const std::vector<std::size_t> starts = StepStarts(page.Steps);
    std::size_t done = starts.size();
    BitmapCache::Bitmap start;
    // The whole recipe was looked up above, so for "RRL" (starts 0, 1, 2) the prefixes tried are
    // "RR", "R" and the empty one, which is the decoded source. If "R" is held, `done` ends at 1
    // and the replay begins with the step at offset 1.
    while (done > 0 && !start) {
        --done;
        start = cache.Find({page.Entry, page.Steps.substr(0, starts[done])});
    }
    // A held start is not copied: its next step makes a new bitmap from it.
    const std::size_t next = done < starts.size() ? starts[done] : page.Steps.size();
    const std::size_t after = done + 1 < starts.size() ? starts[done + 1] : page.Steps.size();
    TBGRABitmap bitmap =
        start
            ? StepResult(operations,
                         ParseStep(std::string_view(page.Steps).substr(next, after - next)), *start)
            : operations.Load(page.Source);
    // From a held start, the step ending at `after` is already in `bitmap`. After a fresh load no
    // step is, and `next` is 0 because the search ran down to the first step.
    ApplySteps(operations, page.Steps.substr(start ? after : next), bitmap);
    auto made = std::make_shared<const TBGRABitmap>(std::move(bitmap));
    if (keep)
        cache.Insert(page.Key(), made);
    return made;
}

PageStore::PageStore(std::shared_ptr<BitmapCache> cache) : cache_(std::move(cache)) {
    // Append refuses more entries than this, so the vector never reallocates and references from
    // Entry stay valid while pages are added.
    entries_.reserve(MaxPageEntries);
}

int PageStore::Append(PageSource source, int width, int height, BitmapCache::Bitmap decoded,
                      BitmapCache::Use use, BitmapCache::Bitmap thumbnail) {
    if (Full())
        throw std::length_error("The page store is full");
    PageEntry entry;
    entry.FileName = source.FileName;
    entry.Source = std::move(source);
    entry.Width = width;
    entry.Height = height;
    if (thumbnail)
        entry.Thumbnails[{}] = std::move(thumbnail);
    entries_.push_back(std::move(entry));
    // Counted after the push, so the first entry gets number 1 and sits at index 0.
    const int number = EntryCount();
    cache_->Insert({number, {}}, std::move(decoded), use);
    return number;
}

int PageStore::Append(std::string fileName, TBGRABitmap decoded) {
    PageSource source;
    source.FileName = std::move(fileName);
    const int width = decoded.Width(), height = decoded.Height();
    auto thumbnail = std::make_shared<const TBGRABitmap>(MakeThumbnail(decoded));
    return Append(std::move(source), width, height,
                  std::make_shared<const TBGRABitmap>(std::move(decoded)), BitmapCache::Use::Recent,
                  std::move(thumbnail));
}

const PageEntry& PageStore::Entry(int number) const {
    if (number < 1 || number > EntryCount())
        throw std::out_of_range("No page store entry " + std::to_string(number));
    return entries_[static_cast<std::size_t>(number - 1)];
}

PageEntry& PageStore::EntryRef(int number) {
    return const_cast<PageEntry&>(static_cast<const PageStore*>(this)->Entry(number));
}

PageSnapshot PageStore::Snapshot(int number) const {
    const PageEntry& entry = Entry(number);
    return {number, entry.Source, entry.Steps};
}

void PageStore::AddStep(int number, const PageStep& step, BitmapCache::Bitmap result) {
    PageEntry& entry = EntryRef(number);
    entry.Steps += step.Text();
    entry.Undone.clear();
    // Pinned first, so that the new pixels of the selected page are never the ones evicted.
    if (pinned_ == number)
        Pin(number);
    cache_->Insert({number, entry.Steps}, std::move(result));
}

bool PageStore::Undo(int number) {
    PageEntry& entry = EntryRef(number);
    if (entry.Steps.empty())
        return false;
    MoveLastStep(entry.Steps, entry.Undone);
    // The pin names a recipe, so it has to follow the change of Steps; otherwise the cache would
    // go on holding the state just left.
    if (pinned_ == number)
        Pin(number);
    return true;
}

bool PageStore::Redo(int number) {
    PageEntry& entry = EntryRef(number);
    if (entry.Undone.empty())
        return false;
    MoveLastStep(entry.Undone, entry.Steps);
    if (pinned_ == number)
        Pin(number);
    return true;
}

bool PageStore::PopStep(int number) {
    PageEntry& entry = EntryRef(number);
    if (entry.Steps.empty())
        return false;
    entry.Steps.resize(LastStepStart(entry.Steps));
    if (pinned_ == number)
        Pin(number);
    return true;
}

void PageStore::PushStep(int number, const PageStep& step) {
    PageEntry& entry = EntryRef(number);
    entry.Steps += step.Text();
    if (pinned_ == number)
        Pin(number);
}

BitmapCache::Bitmap PageStore::Thumbnail(int number) const {
    const PageEntry& entry = Entry(number);
    const auto found = entry.Thumbnails.find(entry.Steps);
    return found == entry.Thumbnails.end() ? nullptr : found->second;
}

// The caller names the recipe, so a picture that arrives after the page has changed is still filed
// under the state it shows.
void PageStore::SetThumbnail(int number, const Recipe& steps, BitmapCache::Bitmap thumbnail) {
    EntryRef(number).Thumbnails[steps] = std::move(thumbnail);
}

void PageStore::Revive(int number) {
    EntryRef(number).Live = true;
}

// The recipe, the steps taken back and the thumbnails stay, so a revived page comes back in the
// state it had.
void PageStore::ReleaseBitmap(int number) {
    EntryRef(number).Live = false;
    cache_->DropEntry(number);
    if (pinned_ == number)
        Pin(0);
}

void PageStore::ReleaseAll() noexcept {
    for (PageEntry& entry : entries_)
        entry.Live = false;
    for (int number = 1; number <= EntryCount(); ++number)
        cache_->DropEntry(number);
    pinned_ = 0;
}

void PageStore::Pin(int number) {
    pinned_ = number;
    if (number < 1 || number > EntryCount()) {
        cache_->Pin({});
        return;
    }
    cache_->Pin({number, Entry(number).Steps});
}

} // namespace qv
