/*
 * Holds decoded bitmaps in a table built at full length, where entry numbers count from 1 and
 * slots from 0. Append fills the next slot, and access by number goes through the range check in
 * Entry. Releasing a bitmap leaves its entry counted.
 */
#include "app/pagestore.h"

#include <stdexcept>

namespace qv {

PageStore::PageStore() : entries_(MaxPageEntries) {}

int PageStore::Append(std::string fileName, TBGRABitmap bitmap) {
    if (Full()) {
        throw std::length_error("The page store is full");
    }
    PageEntry& entry = entries_[static_cast<std::size_t>(entryCount_)];
    entry.FileName = std::move(fileName);
    entry.Bitmap = std::make_unique<TBGRABitmap>(std::move(bitmap));
    // Raised last, so an allocation that throws above leaves the entry uncounted. With two entries
    // filled, slot 2 is used and 3 is returned.
    return ++entryCount_;
}

const PageEntry& PageStore::Entry(int number) const {
    if (number < 1 || number > entryCount_) {
        throw std::out_of_range("No page store entry " + std::to_string(number));
    }
    return entries_[static_cast<std::size_t>(number - 1)];
}

PageEntry& PageStore::EntryRef(int number) {
    return const_cast<PageEntry&>(static_cast<const PageStore*>(this)->Entry(number));
}

TBGRABitmap* PageStore::Bitmap(int number) {
    return EntryRef(number).Bitmap.get();
}

const TBGRABitmap* PageStore::Bitmap(int number) const {
    return Entry(number).Bitmap.get();
}

void PageStore::ReplaceBitmap(int number, TBGRABitmap bitmap) {
    // The new bitmap is built before the old one is freed; pointers taken earlier from Bitmap
    // dangle afterwards.
    EntryRef(number).Bitmap = std::make_unique<TBGRABitmap>(std::move(bitmap));
}

void PageStore::ReleaseBitmap(int number) {
    EntryRef(number).Bitmap.reset();
}

void PageStore::ReleaseAll() noexcept {
    for (int k = 0; k < entryCount_; ++k) {
        entries_[static_cast<std::size_t>(k)].Bitmap.reset();
    }
}

} // namespace qv
