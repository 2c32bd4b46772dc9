#pragma once

#include "imaging/bitmap.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

// How many images one window can take in over its whole life. Entries are never reused, so
// images whose pages were removed still count.
inline constexpr int MaxPageEntries = 1024;

struct PageEntry {
    // The path exactly as it was handed to the add command.
    std::string FileName;
    // Null before the entry is filled, and again once its page has been removed.
    std::unique_ptr<TBGRABitmap> Bitmap;
};

// The decoded images, numbered 1 to MaxPageEntries in the order they were added. Append-only:
// a number, once given, always names the same image, which is what lets page rows refer to
// images by number.
class PageStore {
public:
    PageStore();

    // Entries 1 to EntryCount() are filled.
    int EntryCount() const noexcept { return entryCount_; }
    bool Full() const noexcept { return entryCount_ >= MaxPageEntries; }

    // Fills entry EntryCount() + 1 and returns its number. Throws std::length_error when full.
    int Append(std::string fileName, TBGRABitmap bitmap);

    // Entry `number`, 1 to EntryCount(); throws std::out_of_range for any other number.
    const PageEntry& Entry(int number) const;

    // The bitmap of entry `number`; null once it has been released.
    TBGRABitmap* Bitmap(int number);
    const TBGRABitmap* Bitmap(int number) const;

    // Puts a new bitmap object in place of the entry's bitmap and releases the old one.
    void ReplaceBitmap(int number, TBGRABitmap bitmap);

    // Releases the bitmap of one entry; the entry keeps its number and its file name.
    void ReleaseBitmap(int number);

    // Releases every bitmap (the window is going away).
    void ReleaseAll() noexcept;

private:
    PageEntry& EntryRef(int number);

    std::vector<PageEntry> entries_;
    int entryCount_ = 0;
};

} // namespace qv
