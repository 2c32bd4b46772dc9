/*
 * Keeps the page list as a table of text rows over a store of bitmaps: row 0 is the header, pages
 * start at row 1, and each page row names its store entry by number. The add, move and remove
 * commands are built from InsertRow, SetCell, MoveRow and DropLastRow, which adjust selected_
 * where rows shift and report through OnChanged. Reordering touches the rows only: store numbers
 * travel with their rows, while labels are rewritten to match the new positions. Pixels are
 * reached through StoreIndexOf, and a change to them asks for a preview redraw.
 */
#include "app/pagelist.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qv {

namespace {

// Const or not, as the row is.
template <typename Row> auto& CellRef(Row& row, int column) {
    switch (column) {
    case ColumnPage:
        return row.PageLabel;
    case ColumnImage:
        return row.ImageName;
    case ColumnIndex:
        return row.StoreIndex;
    default:
        throw std::out_of_range("No page list column " + std::to_string(column));
    }
}

} // namespace

std::string ImageNameOfPath(const std::string& path) {
    // Both kinds of slash and the drive colon end the folder part, on whatever platform this runs:
    // "C:scan.png" gives "scan.png". A path ending in a separator gives an empty name.
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string AddStatusText(int added, int failed) {
    std::string text =
        " " + std::to_string(added) + (added > 1 ? " pages are added" : " page is added");
    if (failed > 0) {
        text += ", some are not recognized as valid images";
    }
    return text;
}

PageList::PageList(PageStore& store, PageImageOperations operations)
    : store_(store), operations_(std::move(operations)), rows_{{"Page", "Image", "Index"}} {}

// --- reading

const PageRow& PageList::Row(int row) const {
    if (row < 0 || row >= RowCount()) {
        throw std::out_of_range("No page list row " + std::to_string(row));
    }
    return rows_[static_cast<std::size_t>(row)];
}

const std::string& PageList::Cell(int column, int row) const {
    return CellRef(Row(row), column);
}

void PageList::CheckPageRow(int row, const char* what) const {
    if (row < 1 || row > PageCount()) {
        throw std::out_of_range(std::string(what) + ": no page row " + std::to_string(row));
    }
}

int PageList::StoreIndexOf(int row) const {
    CheckPageRow(row, "StoreIndexOf");
    const std::string& text = Row(row).StoreIndex;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole cell must be a number: from_chars stops quietly at the first other character, so
    // "12a" would otherwise pass as 12. An empty cell fails as well.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("Page row " + std::to_string(row) + " has no store index");
    }
    return value;
}

const TBGRABitmap* PageList::PageBitmap(int row) const {
    return store_.Bitmap(StoreIndexOf(row));
}

std::vector<const TBGRABitmap*> PageList::PageBitmaps() const {
    std::vector<const TBGRABitmap*> pages;
    pages.reserve(static_cast<std::size_t>(PageCount()));
    // The result follows the order of the rows, not of the store: element 0 belongs to row 1.
    for (int row = 1; row <= PageCount(); ++row) {
        pages.push_back(PageBitmap(row));
    }
    return pages;
}

// --- primitives

void PageList::InsertRow(int at, PageRow row) {
    if (at < 1 || at > RowCount()) {
        throw std::out_of_range("Cannot insert a page row at " + std::to_string(at));
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    // An insert into a list with no selection selects row 1. Otherwise the selection stays on its
    // page: with row 3 selected, an insert at 2 or 3 makes it 4, and one at 4 leaves it.
    if (selected_ == 0) {
        selected_ = 1;
    } else if (selected_ >= at) {
        ++selected_;
    }
    Changed();
}

void PageList::SetCell(int column, int row, std::string text) {
    // Must come before the cast below, which would turn a negative row into a huge index.
    Row(row); // range check
    CellRef(rows_[static_cast<std::size_t>(row)], column) = std::move(text);
    Changed();
}

void PageList::MoveRow(int from, int to) {
    CheckPageRow(from, "MoveRow");
    CheckPageRow(to, "MoveRow");
    if (from == to) {
        return;
    }
    const auto first = rows_.begin();
    // The rows between the two ends shift by one to close the hole. Moving 2 to 4 puts old row 3
    // at 2, old row 4 at 3 and old row 2 at 4; a selection on row 3 therefore becomes 2, and one
    // on row 2 becomes 4.
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else {
        std::rotate(first + to, first + from, first + from + 1);
    }
    const int s = selected_;
    if (s >= std::min(from, to) && s <= std::max(from, to)) {
        selected_ = s == from ? to : (from < s ? s - 1 : s + 1);
    }
    Changed();
}

void PageList::DropLastRow() {
    if (PageCount() < 1) {
        throw std::out_of_range("DropLastRow: the page list has no page");
    }
    rows_.pop_back();
    selected_ = std::min(selected_, PageCount());
    Changed();
}

void PageList::SelectRow(int row) {
    if (row == selected_) {
        return;
    }
    // The empty list is handled apart because std::clamp needs its lower bound not to exceed the
    // upper. With 4 pages, a request for row 9 selects row 4.
    const int clamped = PageCount() == 0 ? 0 : std::clamp(row, 1, PageCount());
    if (clamped == selected_) {
        return;
    }
    selected_ = clamped;
    Changed();
    SelectionChanged();
}

// --- commands

AddResult PageList::AddImageFiles(const std::vector<std::string>& names) {
    const int first = RowCount();
    int next = first;
    AddResult result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (store_.Full()) {
            // Paths past the limit are neither tried nor counted as failures.
            result.Skipped = static_cast<int>(names.size() - i);
            break;
        }
        AddOneFile(names[i], next, result);
    }
    // Counts pages, not files: starting at row 4, a file that yields three pages leaves next at 7
    // and adds 3.
    result.Added = next - first;
    // An add that added nothing keeps the selection where it was rather than jumping to the
    // last page.
    if (result.Added > 0) {
        SelectRow(first);
    }
    // Needed even after SelectRow: the first page added to an empty list is already selected by
    // InsertRow, so SelectRow returns early without a redraw.
    RequestPreviewRedraw();
    result.Status = AddStatusText(result.Added, result.Failed);
    SetStatus(result.Status);
    return result;
}

// Every page of the file becomes a page of its own, in file order; a page that cannot be
// decoded is counted alone and the others are added.
void PageList::AddOneFile(const std::string& path, int& next, AddResult& result) {
    if (OnFileLoading) {
        OnFileLoading(path);
    }
    // At least one frame is tried, so a file whose count comes back as 0 still goes through Load,
    // and its failure is reported.
    const int frames = operations_.CountFrames && operations_.LoadFrame
                           ? std::max(1, operations_.CountFrames(path))
                           : 1;
    for (int frame = 0; frame < frames && !store_.Full(); ++frame) {
        TBGRABitmap bitmap;
        try {
            bitmap = frame == 0 ? operations_.Load(path) : operations_.LoadFrame(path, frame);
        } catch (const std::exception& e) {
            if (OnFileFailed) {
                OnFileFailed(path, e.what());
            }
            ++result.Failed;
            continue;
        }
        const int number = store_.Append(path, std::move(bitmap));
        // The label is the row number while the last cell is the store's number; the two drift
        // apart once pages are moved or removed. next advances only here, so a failed page leaves
        // no hole in the numbering.
        InsertRow(next,
                  PageRow{std::to_string(next), ImageNameOfPath(path), std::to_string(number)});
        ++next;
    }
}

bool PageList::RemoveSelectedPage(const std::function<bool()>& confirm) {
    if (RowCount() <= 1) {
        return false;
    }
    if (confirm && !confirm()) {
        return false;
    }
    // Both are read before the move, which changes selected_, and before the drop, which destroys
    // the row naming the entry. Removing row 1 of 3 moves the page to row 3, drops it, which pulls
    // the selection back to 2, and then selects row 1 again, the page that followed. If the last
    // row was removed, the selection stays on the new last page.
    const int r = selected_;
    const int entry = StoreIndexOf(r);
    MoveToBottom();
    DropLastRow();
    if (r < RowCount()) {
        SelectRow(r);
    }
    // The entry keeps its number (no row refers to it any more), but its pixels are of no
    // further use: holding a removed photo until the window closes would waste its memory.
    store_.ReleaseBitmap(entry);
    RequestPreviewRedraw();
    SetStatus(PageRemovedStatus);
    return true;
}

// Each move first writes the labels the rows will carry after it, then moves the row, so that
// every label equals its row number again.
void PageList::MoveToTop() {
    const int s = selected_;
    if (s <= 1) {
        return;
    }
    // With row 3 selected, rows 1 and 2 are labelled 2 and 3 and row 3 becomes 1; the move then
    // brings them into the order 1, 2, 3.
    for (int i = 1; i < s; ++i) {
        SetCell(ColumnPage, i, std::to_string(i + 1));
    }
    SetCell(ColumnPage, s, "1");
    MoveRow(s, 1);
    // The preview shows the selected page's number, which a move changes.
    RequestPreviewRedraw();
}

void PageList::MoveUp() {
    const int s = selected_;
    if (s <= 1) {
        return;
    }
    SetCell(ColumnPage, s - 1, std::to_string(s));
    SetCell(ColumnPage, s, std::to_string(s - 1));
    MoveRow(s, s - 1);
    RequestPreviewRedraw();
}

void PageList::MoveDown() {
    const int s = selected_;
    if (s < 1 || s >= PageCount()) {
        return;
    }
    SetCell(ColumnPage, s, std::to_string(s + 1));
    SetCell(ColumnPage, s + 1, std::to_string(s));
    MoveRow(s, s + 1);
    RequestPreviewRedraw();
}

void PageList::MoveToBottom() {
    const int s = selected_;
    const int last = PageCount();
    if (s < 1 || s >= last) {
        return;
    }
    // The mirror of MoveToTop: the rows below the selected one are each labelled one lower, as
    // they are about to move up. This also keeps the labels right for RemoveSelectedPage, which
    // drops the last row afterwards.
    for (int i = s + 1; i <= last; ++i) {
        SetCell(ColumnPage, i, std::to_string(i - 1));
    }
    SetCell(ColumnPage, s, std::to_string(last));
    MoveRow(s, last);
    RequestPreviewRedraw();
}

TBGRABitmap* PageList::SelectedBitmap() {
    if (selected_ < 1) {
        return nullptr;
    }
    return store_.Bitmap(StoreIndexOf(selected_));
}

void PageList::ReplaceSelectedBitmap(const std::function<TBGRABitmap(const TBGRABitmap&)>& turn) {
    const TBGRABitmap* bitmap = SelectedBitmap();
    if (bitmap == nullptr) {
        return;
    }
    // The turned bitmap is complete before the store is called, so a turn that throws leaves the
    // entry as it was.
    store_.ReplaceBitmap(StoreIndexOf(selected_), turn(*bitmap));
    RequestPreviewRedraw();
}

void PageList::RotateSelectedClockwise() {
    ReplaceSelectedBitmap(operations_.RotateClockwise);
}

void PageList::RotateSelectedCounterClockwise() {
    ReplaceSelectedBitmap(operations_.RotateCounterClockwise);
}

void PageList::CleanSelected() {
    TBGRABitmap* bitmap = SelectedBitmap();
    if (bitmap == nullptr) {
        return;
    }
    // Changes the store's own pixels through the pointer, so nothing has to be put back.
    operations_.Clean(*bitmap);
    RequestPreviewRedraw();
}

void PageList::RequestPreviewRedraw() {
    if (OnPreviewRedraw) {
        OnPreviewRedraw();
    }
}

// --- notifications

void PageList::SelectionChanged() {
    // Without a selected page there is nothing new to preview, so no redraw is asked for.
    if (selected_ >= 1) {
        RequestPreviewRedraw();
    }
}

void PageList::Changed() {
    if (OnChanged) {
        OnChanged();
    }
}

void PageList::SetStatus(const std::string& text) {
    if (OnStatus) {
        OnStatus(text);
    }
}

} // namespace qv
