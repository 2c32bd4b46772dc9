/*
 * Keeps the pages as rows of a text table whose third column names an entry in the page store,
 * where a page's recipe and pictures are kept. Row 0 holds the headings, so pages count from 1 and
 * a `selected_` of 0 means no page. Adding goes in two stages, a preparing one that decodes and a
 * committing one that changes store and rows. An edit goes through begin, compute and commit, then
 * is either recorded or rolled back. Undoable commands become a HistoryStep that Apply runs
 * forward or backward, and changes to rows or selection end in Changed, which pins the selected
 * page.
 */
#include "pages/pagelist.h"

#include "imaging/decode_damage.h"
#include "imaging/thumbnail.h"
#include "pages/reasons.h"
#include "pages/spool.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace qv {

namespace {

// Const or not, as the row is.
template <typename Row> auto& CellRef(Row& row, int column) {
    // The return type is deduced, so the cases must all yield the same type; a column of another
    // type would not compile here.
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

// Cuts after the last backslash, slash or colon, so "C:a.png" gives "a.png". A path without any of
// them comes back whole, and one that ends in a separator gives an empty name.
std::string ImageNameOfPath(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// `frame` counts from 0 but is shown from 1: frame 1 of 3 in "scan.tif" reads "scan.tif (2/3)". A
// file of one frame gets its bare name.
std::string PageImageLabel(const std::string& path, int frame, int frames) {
    std::string name = ImageNameOfPath(path);
    if (frames > 1)
        name += " (" + std::to_string(frame + 1) + "/" + std::to_string(frames) + ")";
    return name;
}

std::string RemoveQuestion(int count) {
    return count > 1 ? "Do you really want to remove these " + std::to_string(count) + " pages?"
                     : std::string(RemovePageQuestion);
}

std::string RemovedStatus(int count) {
    return count > 1 ? " " + std::to_string(count) + " pages are removed"
                     : std::string(PageRemovedStatus);
}

// Builds one sentence from the counts: 3 added with 1 damaged gives " 3 pages are added, 1 of them
// only in part (damaged file)". When exactly one page was added, "of them" would read oddly, so
// the count is left out.
std::string AddStatusText(int added, int failed, int damaged) {
    std::string text =
        " " + std::to_string(added) + (added > 1 ? " pages are added" : " page is added");
    if (damaged > 0) {
        const char* files = damaged > 1 ? " (damaged files)" : " (damaged file)";
        text += added == 1 ? std::string(", only in part") + files
                           : ", " + std::to_string(damaged) + " of them only in part" + files;
    }
    if (failed > 0) {
        text += ", some are not recognized as valid images";
    }
    return text;
}

// The heading row is made here and stays for the list's whole life, since the row operations below
// refuse or skip row 0.
PageList::PageList(PageStore& store, PageImageOperations operations)
    : store_(store), operations_(std::move(operations)), rows_{{"Page", "Image", "Index"}} {}

// --- reading

const PageRow& PageList::Row(int row) const {
    // Row 0, the headings, passes this check; callers that need a page use CheckPageRow. The
    // reference returned lasts only until rows are inserted or erased.
    if (row < 0 || row >= RowCount()) {
        throw std::out_of_range("No page list row " + std::to_string(row));
    }
    return rows_[static_cast<std::size_t>(row)];
}

const std::string& PageList::Cell(int column, int row) const {
    return CellRef(Row(row), column);
}

// Stricter than the check in Row: the heading row is refused too. `what` names the calling method
// in the error text.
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
    // The whole cell must be a number: an empty cell, "12a" or a value too large for int is
    // refused. The error is invalid_argument, not out_of_range, because several callers catch just
    // that one to pass over rows that name no entry.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw std::invalid_argument("Page row " + std::to_string(row) + " has no store index");
    }
    return value;
}

BitmapCache::Bitmap PageList::PageBitmap(int row) const {
    return Render(SnapshotOf(row));
}

PageSnapshot PageList::SnapshotOf(int row) const {
    return store_.Snapshot(StoreIndexOf(row));
}

BitmapCache::Bitmap PageList::Render(const PageSnapshot& page) const {
    return RenderPage(page, operations_, store_.Cache());
}

// Copies the pages in list order together with the operations and a share of the cache, so that
// work such as an export does not read the list again. Position i in the snapshot is row i + 1.
PagesSnapshot PageList::Snapshot() const {
    PagesSnapshot snapshot;
    snapshot.Pages.reserve(static_cast<std::size_t>(PageCount()));
    for (int row = 1; row <= PageCount(); ++row) {
        snapshot.Pages.push_back(SnapshotOf(row));
    }
    snapshot.Operations = operations_;
    snapshot.Cache = store_.SharedCache();
    return snapshot;
}

// --- primitives

void PageList::InsertRow(int at, PageRow row) {
    // Row 0 is refused so that the headings stay on top; RowCount() is allowed and appends.
    if (at < 1 || at > RowCount()) {
        throw std::out_of_range("Cannot insert a page row at " + std::to_string(at));
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    // The first page to arrive becomes the selected one. Otherwise the selection stays on the same
    // page, which moves down by one when the new row lands at or above it. `alsoSelected_` holds
    // entry numbers, not rows, and needs no shift.
    if (selected_ == 0) {
        selected_ = 1;
    } else if (selected_ >= at) {
        ++selected_;
    }
    Changed();
}

void PageList::SetCell(int column, int row, std::string text) {
    Row(row); // range check
    // Row returns a const reference, so the cell is reached through `rows_` for writing. A changed
    // index cell can make the row name another entry, which is why Changed must run to pin again.
    CellRef(rows_[static_cast<std::size_t>(row)], column) = std::move(text);
    Changed();
}

void PageList::MoveRow(int from, int to) {
    CheckPageRow(from, "MoveRow");
    CheckPageRow(to, "MoveRow");
    if (from == to) {
        return;
    }
    // A rotation by one takes the row to its new place and shifts those between by one. Moving row
    // 2 to 5 brings rows 3, 4 and 5 up to 2, 3 and 4.
    const auto first = rows_.begin();
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else {
        std::rotate(first + to, first + from, first + from + 1);
    }
    const int s = selected_;
    // Only rows between the two ends change place. The moved row takes the selection along to
    // `to`; with a move from 2 to 5, a selection on 4 becomes 3.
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
    // The empty list is handled apart because std::clamp needs its lower bound not to exceed the
    // upper one, and here the upper bound would be 0.
    const int clamped = PageCount() == 0 ? 0 : std::clamp(row, 1, PageCount());
    if (clamped == selected_ && alsoSelected_.empty()) {
        return;
    }
    alsoSelected_.clear();
    // Dropping the further selected pages alone counts as a change of the list, but the preview is
    // asked to redraw only when the current page moves.
    const bool moved = clamped != selected_;
    selected_ = clamped;
    Changed();
    if (moved) {
        SelectionChanged();
    }
}

// The current page is held as a row and the others as store entries, so that the others stay
// selected when rows shift. Rows out of range are passed over, and the current row is left out of
// the others.
void PageList::SelectRows(const std::vector<int>& rows, int current) {
    if (PageCount() == 0) {
        return;
    }
    current = std::clamp(current, 1, PageCount());
    std::vector<int> others;
    for (const int row : rows) {
        if (row >= 1 && row <= PageCount() && row != current) {
            try {
                others.push_back(StoreIndexOf(row));
            } catch (const std::invalid_argument&) {
                // A row made through the primitives may name no entry: it cannot be one of
                // several.
            }
        }
    }
    // Sorted and without duplicates, so that the comparison below does not depend on the order of
    // `rows` and SelectedRows can use a binary search.
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    if (current == selected_ && others == alsoSelected_) {
        return;
    }
    const bool moved = current != selected_;
    selected_ = current;
    alsoSelected_ = std::move(others);
    Changed();
    if (moved) {
        SelectionChanged();
    }
}

// Gives the rows in ascending order, which the remove and move commands rely on: they take front()
// and back() as the topmost and lowest selected rows.
std::vector<int> PageList::SelectedRows() const {
    std::vector<int> rows;
    for (int row = 1; row <= PageCount(); ++row) {
        if (row == selected_) {
            rows.push_back(row);
            continue;
        }
        if (alsoSelected_.empty()) {
            continue;
        }
        int entry = 0;
        try {
            entry = StoreIndexOf(row);
        } catch (const std::invalid_argument&) {
            continue;
        }
        if (std::binary_search(alsoSelected_.begin(), alsoSelected_.end(), entry)) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Throws when a row names no entry, so a command that calls this first fails before it has changed
// anything.
std::vector<int> PageList::EntriesOf(const std::vector<int>& rows) const {
    std::vector<int> entries;
    entries.reserve(rows.size());
    for (const int row : rows) {
        entries.push_back(StoreIndexOf(row));
    }
    return entries;
}

// Selects the rows of these entries, with `currentEntry` as the current page when it is among them
// and the topmost of them otherwise. Entry numbers start at 1, so 0 asks for the topmost.
void PageList::SelectEntries(const std::vector<int>& entries, int currentEntry) {
    int first = 0;
    int current = 0;
    for (int row = 1; row <= PageCount(); ++row) {
        const int entry = StoreIndexOf(row);
        if (std::find(entries.begin(), entries.end(), entry) != entries.end()) {
            first = first == 0 ? row : first;
            current = entry == currentEntry ? row : current;
        }
    }
    // None of the entries is in the list, so the selection stays as it was.
    if (first == 0) {
        return;
    }
    // The caller redraws the preview once for the whole step.
    selected_ = current != 0 ? current : first;
    const int shown = StoreIndexOf(selected_);
    alsoSelected_.clear();
    for (const int entry : entries) {
        if (entry != shown) {
            alsoSelected_.push_back(entry);
        }
    }
    // SelectedRows searches this vector with a binary search, which needs it sorted.
    std::sort(alsoSelected_.begin(), alsoSelected_.end());
    Changed();
}

// Makes the labels match the positions. Changed is called only when a label differed, so a list
// already in order causes no redraw.
void PageList::Renumber() {
    bool changed = false;
    for (int row = 1; row <= PageCount(); ++row) {
        std::string label = std::to_string(row);
        std::string& cell = rows_[static_cast<std::size_t>(row)].PageLabel;
        if (cell != label) {
            cell = std::move(label);
            changed = true;
        }
    }
    if (changed) {
        Changed();
    }
}

std::vector<PageRow> PageList::TakeRows(const std::vector<int>& entries) {
    std::vector<PageRow> taken;
    const int current = selected_;
    int currentAfter = current;
    // Going from the bottom up, an erase shifts only rows already visited. The rows are therefore
    // collected in reverse and turned round below, so that they come back in list order whatever
    // the order of `entries`.
    for (int row = PageCount(); row >= 1; --row) {
        if (std::find(entries.begin(), entries.end(), StoreIndexOf(row)) == entries.end()) {
            continue;
        }
        taken.push_back(std::move(rows_[static_cast<std::size_t>(row)]));
        rows_.erase(rows_.begin() + row);
        // Each row taken from above the current one moves it up by one. With row 5 current and
        // rows 2 and 5 taken, the selection ends on 4, where the old row 6 now stands.
        if (row < current) {
            --currentAfter;
        }
    }
    std::reverse(taken.begin(), taken.end());
    selected_ = PageCount() == 0 ? 0 : std::clamp(currentAfter, 1, PageCount());
    std::erase_if(alsoSelected_, [&](int entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    });
    Changed();
    return taken;
}

// `at` holds the final rows, in ascending order and one for each of `rows`. For rows that belong
// at 2 and 5, the one at 2 must go in first, or the other would be pushed down to 6. Positions
// past the end are clamped to it.
void PageList::PutRows(std::vector<PageRow> rows, const std::vector<int>& at) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        InsertRow(std::clamp(at[i], 1, RowCount()), std::move(rows[i]));
    }
    Renumber();
}

// --- commands

AddResult PageList::AddImageFiles(const std::vector<std::string>& names) {
    // `first` is the row that the first new page will take, and `next` the row for the one after.
    // They are equal until a page has landed, which is how the code below tells the first page
    // from the rest.
    const int first = RowCount();
    int next = first;
    AddResult result;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (store_.Full()) {
            // Paths past the limit are neither tried nor counted as failures.
            result.Skipped = static_cast<int>(names.size() - i);
            break;
        }
        if (OnFileLoading) {
            OnFileLoading(names[i]);
        }
        // Pixels are kept only until a page has landed, as that page is the one FinishAdd selects
        // and shows. A file that fails leaves `next` alone, so the next file gets the same chance.
        PreparedFile file = PrepareFile(
            names[i], next == first ? PixelsKept::WithinBudget : PixelsKept::None, autoOrient_);
        if (file.Fatal) {
            // Pages already added stay, so the add is finished for them, with selection and
            // status, before the error goes on to the caller.
            FinishAdd(first, next, result);
            std::rethrow_exception(file.Fatal);
        }
        CommitFile(file, next, result, first);
    }
    return FinishAdd(first, next, result);
}

// Decodes a file's frames without changing the rows or the store's entries; the result waits for
// CommitFile. A spool error is handed back in Fatal, which ends the whole add, while other errors
// go into Failure and count against the page.
PreparedFile PageList::PrepareFile(const std::string& path, PixelsKept kept, bool upright) const {
    PreparedFile file;
    file.Path = path;
    file.Source.FileName = path;
    file.Source.Upright = upright;
    try {
        if (operations_.Capture) {
            file.Source.Copy = operations_.Capture(path);
        }
    } catch (const ESpoolError&) {
        file.Fatal = std::current_exception();
        return file;
    } catch (const std::exception& e) {
        file.Failure = UnreadableFileReason(path, e.what());
        return file;
    }
    // Pages share the file's copy; each page that fails lets go of its share.
    const PageSource source = file.Source;
    PreparePage(file, kept == PixelsKept::WithinBudget);
    int frames = 1;
    // A first frame that failed does not end the file: later frames are still tried. They read
    // through `source`, because the failure has already reset file.Source.Copy.
    if (operations_.CountFrames && !file.Fatal) {
        try {
            frames = operations_.CountFrames(source);
        } catch (const std::exception&) {
            // When the frames cannot be counted, the file is treated as a single page.
            frames = 1;
        }
    }
    // No file can give more pages than a store holds.
    frames = std::min(frames, MaxPageEntries);
    const std::size_t budget = store_.Cache().Budget();
    // The first frame's pixels are counted but kept whatever their size; the budget limits only
    // the frames after it.
    std::size_t held = file.Bitmap ? file.Bitmap->PixelCount() * sizeof(TBGRAPixel) : 0;
    for (int frame = 1; frame < frames && !file.Fatal; ++frame) {
        PreparedFile page;
        page.Path = path;
        page.Source = source;
        page.Source.Frame = frame;
        PreparePage(page, kept == PixelsKept::WithinBudget);
        if (page.Fatal) {
            file.Fatal = page.Fatal;
        }
        if (page.Bitmap) {
            held += page.Bitmap->PixelCount() * sizeof(TBGRAPixel);
            // `held` is not lowered when a bitmap is let go, so once the budget is passed the
            // remaining frames keep no pixels either. Their size and thumbnail stay.
            if (held > budget) {
                page.Bitmap.reset();
            }
        }
        file.MorePages.push_back(std::move(page));
    }
    return file;
}

void PageList::PreparePage(PreparedFile& page, bool keep) const {
    try {
        DecodeDamageListener damage;
        // Listing a page needs its size, that it reads, and its small picture: a photo is
        // decoded at the smallest scale that still gives the picture, and in full only when
        // it is shown or exported.
        ReducedBitmap decoded =
            operations_.LoadReduced
                ? operations_.LoadReduced(page.Source, {ThumbnailSide, ThumbnailSide})
                : ReducedBitmap{operations_.Load(page.Source), {}};
        // Without LoadReduced the FullSize built above is left at its default and must not be
        // compared. With it, equal sizes mean that the decoder did not reduce the picture.
        const bool fullSize =
            !operations_.LoadReduced ||
            decoded.FullSize == ImageSize{decoded.Bitmap.Width(), decoded.Bitmap.Height()};
        page.Width = fullSize ? decoded.Bitmap.Width() : decoded.FullSize.width;
        page.Height = fullSize ? decoded.Bitmap.Height() : decoded.FullSize.height;
        page.Decoded = true;
        if (!damage.Damage().empty())
            page.Damage = DamagedFileReason(damage.Damage());
        // Must come before the pixels are moved away below.
        page.Thumbnail = std::make_shared<const TBGRABitmap>(MakeThumbnail(decoded.Bitmap));
        // Only full-size pixels may be kept, because the store takes them as the page's own
        // bitmap; a reduced one would stand in for the page in the preview and in exports.
        if (keep && fullSize)
            page.Bitmap = std::make_shared<const TBGRABitmap>(std::move(decoded.Bitmap));
    } catch (const ESpoolError&) {
        page.Fatal = std::current_exception();
    } catch (const std::exception& e) {
        page.Failure = UnreadableFileReason(page.Path, e.what());
        page.Source.Copy.reset();
    }
}

// Does for files prepared beforehand what AddImageFiles does one at a time. `notTried` counts
// paths that the caller never prepared; they are added to the files skipped here because the store
// was full.
AddResult PageList::CommitFiles(std::vector<PreparedFile> files, int notTried) {
    const int first = RowCount();
    int next = first;
    AddResult result;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (store_.Full()) {
            result.Skipped = static_cast<int>(files.size() - i);
            break;
        }
        if (files[i].Fatal) {
            FinishAdd(first, next, result);
            std::rethrow_exception(files[i].Fatal);
        }
        CommitFile(files[i], next, result, first);
    }
    result.Skipped += notTried;
    return FinishAdd(first, next, result);
}

AddResult PageList::FinishAdd(int first, int next, AddResult result) {
    result.Added = next - first;
    // An add that added nothing keeps the selection where it was rather than jumping to the
    // last page.
    if (result.Added > 0) {
        SelectRow(first);
    }
    RequestPreviewRedraw();
    result.Status = AddStatusText(result.Added, result.Failed, result.Damaged);
    SetStatus(result.Status);
    return result;
}

// The caller has made sure that the store has room for the first page; the further ones are
// checked one by one. Pages are labelled with the number of frames prepared, so the total stays
// true even when some fail.
void PageList::CommitFile(PreparedFile& file, int& next, AddResult& result, int first) {
    const int frames = 1 + static_cast<int>(file.MorePages.size());
    const auto commit = [&](PreparedFile& page) {
        if (!CommitPage(page, PageImageLabel(page.Path, page.Source.Frame, frames), next, first)) {
            ++result.Failed;
            return;
        }
        ++result.Added;
        if (!page.Damage.empty()) {
            ++result.Damaged;
            if (OnFileDamaged) {
                OnFileDamaged(page.Path, page.Damage);
            }
        }
    };
    commit(file);
    for (PreparedFile& page : file.MorePages) {
        if (store_.Full()) {
            break; // like files past the limit, neither added nor counted
        }
        commit(page);
    }
}

bool PageList::CommitPage(PreparedFile& file, std::string label, int& next, int first) {
    if (!file.Decoded) {
        if (OnFileFailed) {
            OnFileFailed(file.Path, file.Failure);
        }
        return false;
    }
    // The Append call moves the source, pixels and thumbnail out of `file`, so only its path, size
    // and messages may be read afterwards. The first page enters the cache as Recent since it is
    // about to be shown, the rest as Passing.
    const int number =
        store_.Append(std::move(file.Source), file.Width, file.Height, std::move(file.Bitmap),
                      next == first ? BitmapCache::Use::Recent : BitmapCache::Use::Passing,
                      std::move(file.Thumbnail));
    InsertRow(next, PageRow{std::to_string(next), std::move(label), std::to_string(number)});
    ++next;
    // Pages dropped between others push the later ones down.
    if (next <= PageCount()) {
        Renumber();
    }
    return true;
}

// Returns false when there is no page to remove or the user declines. An empty `confirm` removes
// without asking.
bool PageList::RemoveSelectedPage(const std::function<bool()>& confirm) {
    if (RowCount() <= 1 || selected_ < 1) {
        return false;
    }
    if (confirm && !confirm()) {
        return false;
    }
    const std::vector<int> rows = SelectedRows();
    HistoryStep step;
    step.Kind = HistoryStep::StepKind::Remove;
    step.Entries = EntriesOf(rows);
    step.Before = rows;
    // Apply must come before Record: it stores the removed rows in `step`, and undo needs them to
    // put the pages back.
    Apply(step, true);
    Record(std::move(step));
    SetStatus(RemovedStatus(static_cast<int>(rows.size())));
    return true;
}

std::vector<PageRow> PageList::RemoveEntries(const std::vector<int>& entries, int firstRow) {
    std::vector<PageRow> taken = TakeRows(entries);
    Renumber();
    // The page after the removed ones is shown, or the last one.
    alsoSelected_.clear();
    // The page that followed the topmost removed one has moved up into its row. Removing rows 3
    // and 5 of 6 selects row 3, the old row 4; removing row 6 of 6 selects row 5.
    selected_ = PageCount() == 0 ? 0 : std::min(firstRow, PageCount());
    Changed();
    // The entries keep their numbers (no row refers to them while removed), but their pixels
    // are of no use unless the removal is taken back.
    for (const int entry : entries) {
        store_.ReleaseBitmap(entry);
    }
    return taken;
}

// Moves the rows, given in ascending order, as one block to just before the row now at `gap`;
// RowCount() means after the last page. Rows that were apart end up next to each other.
void PageList::MoveRows(const std::vector<int>& rows, int gap) {
    if (rows.empty()) {
        return;
    }
    gap = std::clamp(gap, 1, RowCount());
    const int before = static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [gap](int row) { return row < gap; }));
    // Taking out the rows above the gap moves the gap up by as many. With 6 pages, rows 2 and 3
    // and gap 6, `before` is 2 and `first` is 4, so the block lands on 4 and 5, just above the old
    // row 6.
    const int first = std::clamp(gap - before, 1, PageCount() - static_cast<int>(rows.size()) + 1);
    HistoryStep step;
    step.Kind = HistoryStep::StepKind::Move;
    step.Entries = EntriesOf(rows);
    step.Before = rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        step.After.push_back(first + static_cast<int>(i));
    }
    // A move that changes nothing must not become an undo step, nor clear the redo list.
    if (step.After == step.Before) {
        return; // already there
    }
    Apply(step, true);
    Record(std::move(step));
}

void PageList::MoveToTop() {
    if (selected_ > 1 || SelectedRows().size() > 1) {
        MoveRows(SelectedRows(), 1);
    }
}

// The block lands one row above its topmost page: rows 3 and 5 go to 2 and 3.
void PageList::MoveUp() {
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty() && rows.front() > 1) {
        MoveRows(rows, rows.front() - 1);
    } else if (rows.size() > 1) {
        MoveRows(rows, 1); // gathers them at the top
    }
}

void PageList::MoveDown() {
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty() && rows.back() < PageCount()) {
        // The gap after the next row, so that the block passes one page. A single row 3 gives gap
        // 5, which is row 4 once the row itself is taken out.
        MoveRows(rows, rows.back() + 2);
    } else if (rows.size() > 1) {
        MoveRows(rows, RowCount());
    }
}

void PageList::MoveToBottom() {
    if (selected_ >= 1) {
        MoveRows(SelectedRows(), RowCount());
    }
}

// --- history

void PageList::Record(HistoryStep step) {
    undo_.push_back(std::move(step));
    // The steps in the redo list start from a state that the new command has just left, so they
    // can no longer be applied.
    redo_.clear();
}

// Adds and the primitives are not in the history; they only insert rows, which can move the
// rows a step names, so rows are put back as far as the list reaches.
void PageList::Apply(HistoryStep& step, bool forward) {
    switch (step.Kind) {
    case HistoryStep::StepKind::Edit:
        for (std::size_t i = 0; i < step.Entries.size(); ++i) {
            const int entry = step.Entries[i];
            if (forward) {
                // A straighten that took the place of an earlier one has to remove that one first;
                // going back does the same in reverse, new step off and old step on.
                if (step.Replaced[i]) {
                    store_.PopStep(entry);
                }
                store_.PushStep(entry, step.Steps[i]);
            } else {
                store_.PopStep(entry);
                if (step.Replaced[i]) {
                    store_.PushStep(entry, *step.Replaced[i]);
                }
            }
        }
        SelectEntries(step.Entries, 0);
        break;
    case HistoryStep::StepKind::Remove:
        if (forward) {
            step.Rows = RemoveEntries(step.Entries, step.Before.front());
        } else {
            for (const int entry : step.Entries) {
                store_.Revive(entry);
            }
            // The rows move out of the step and back into the list. A redo fills `step.Rows` again
            // through RemoveEntries.
            PutRows(std::exchange(step.Rows, {}), step.Before);
            SelectEntries(step.Entries, 0);
        }
        break;
    case HistoryStep::StepKind::Turns:
        for (std::size_t i = 0; i < step.Entries.size(); ++i) {
            // One entry may have several turns, each a single character of its recipe. Going back
            // pops as many steps as were pushed.
            for (const char turn : step.Turns[i]) {
                if (forward) {
                    store_.PushStep(step.Entries[i], static_cast<RecipeStep>(turn));
                } else {
                    store_.PopStep(step.Entries[i]);
                }
            }
        }
        SelectEntries(step.Entries, 0);
        break;
    case HistoryStep::StepKind::Move: {
        // Read before TakeRows, which changes the selection. It is kept as an entry number because
        // the page's row is about to change.
        const int current = selected_ >= 1 ? StoreIndexOf(selected_) : 0;
        PutRows(TakeRows(step.Entries), forward ? step.After : step.Before);
        // The page that was current stays current.
        SelectEntries(step.Entries, current);
        break;
    }
    }
    RequestPreviewRedraw();
}

bool PageList::Undo() {
    if (undo_.empty()) {
        return false;
    }
    // The step leaves its list before Apply and joins the other one after it, since Apply may
    // alter it: a removal takes in or gives up its rows.
    HistoryStep step = std::move(undo_.back());
    undo_.pop_back();
    Apply(step, false);
    redo_.push_back(std::move(step));
    return true;
}

bool PageList::Redo() {
    if (redo_.empty()) {
        return false;
    }
    HistoryStep step = std::move(redo_.back());
    redo_.pop_back();
    Apply(step, true);
    undo_.push_back(std::move(step));
    return true;
}

int PageList::SelectedEntry() const {
    return selected_ < 1 ? 0 : StoreIndexOf(selected_);
}

std::optional<PageEdit> PageList::BeginEdit(const PageStep& step) const {
    if (selected_ < 1) {
        return std::nullopt;
    }
    PageEdit edit;
    edit.Row = selected_;
    edit.Step = step;
    edit.Input = SnapshotOf(selected_);
    return edit;
}

// One edit for each selected page, each with its own snapshot, so that committing one does not
// disturb the input of the next.
std::vector<PageEdit> PageList::BeginEdits(const PageStep& step) const {
    std::vector<PageEdit> edits;
    for (const int row : SelectedRows()) {
        PageEdit edit;
        edit.Row = row;
        edit.Step = step;
        edit.Input = SnapshotOf(row);
        edits.push_back(std::move(edit));
    }
    return edits;
}

std::optional<PageStep> PageList::LastStraighten(int row) const {
    CheckPageRow(row, "LastStraighten");
    const Recipe& steps = store_.Entry(StoreIndexOf(row)).Steps;
    // The empty test must come first, as there is no last step to look at. Only a straighten at
    // the very end counts; one followed by a turn or a cleaning gives no result.
    if (steps.empty() || steps[LastStepStart(steps)] != static_cast<char>(RecipeStep::Straighten)) {
        return std::nullopt;
    }
    return ParseStep(std::string_view(steps).substr(LastStepStart(steps)));
}

PageEdit PageList::BeginStraighten(int row, const SheetCorners& corners) const {
    PageEdit edit;
    edit.Row = row;
    edit.Step = PageStep(corners);
    edit.Input = SnapshotOf(row);
    // New corners replace the last straighten instead of flattening its result again. For a recipe
    // of a turn and a straighten, the input keeps the turn alone and `Replaces` the straighten;
    // joined, they are still the page's whole recipe, which CommitEdit compares.
    if (LastStraighten(row)) {
        const std::size_t last = LastStepStart(edit.Input.Steps);
        edit.Replaces = edit.Input.Steps.substr(last);
        edit.Input.Steps.resize(last);
    }
    return edit;
}

// The slow part of an edit. It works from the snapshot in `edit` and does not look at the rows or
// the selection, so those may change before the commit.
void PageList::ComputeEdit(PageEdit& edit) const {
    const BitmapCache::Bitmap input = Render(edit.Input);
    edit.Result = std::make_shared<const TBGRABitmap>(StepResult(operations_, edit.Step, *input));
    edit.Thumbnail = std::make_shared<const TBGRABitmap>(MakeThumbnail(*edit.Result));
}

bool PageList::CommitEdit(PageEdit edit) {
    const int entry = edit.Input.Entry;
    // Refuses an edit that was overtaken: the page has been removed, or its recipe is no longer
    // the one the edit began with. Nothing has been changed at this point. The range is checked
    // before Entry is called.
    if (!edit.Result || entry < 1 || entry > store_.EntryCount() || !store_.Entry(entry).Live ||
        store_.Entry(entry).Steps != edit.Input.Steps + edit.Replaces) {
        return false;
    }
    if (!edit.Replaces.empty()) {
        store_.PopStep(entry);
        // Remembered until RecordEdits or RollBackEdits picks it up, so one of them must follow
        // the commit. The commit itself adds nothing to the history, which lets the edits of
        // several pages form one undo step.
        replaced_[entry] = ParseStep(edit.Replaces);
    }
    store_.AddStep(entry, edit.Step, std::move(edit.Result));
    if (edit.Thumbnail) {
        // The thumbnail is filed under the recipe as it stands after AddStep, so the two calls
        // must keep this order.
        store_.SetThumbnail(entry, store_.Entry(entry).Steps, std::move(edit.Thumbnail));
    }
    // The list shows the new thumbnail.
    Changed();
    RequestPreviewRedraw();
    return true;
}

// Call it after the commits and before any other change to these pages, because it takes the last
// step of each recipe as the one just made.
void PageList::RecordEdits(const PageStep&, const std::vector<int>& entries) {
    if (entries.empty()) {
        return;
    }
    HistoryStep record;
    record.Kind = HistoryStep::StepKind::Edit;
    record.Entries = entries;
    // Straightens differ page by page in their corners: each page's own step is redone.
    for (const int entry : entries) {
        const Recipe& steps = store_.Entry(entry).Steps;
        record.Steps.push_back(ParseStep(std::string_view(steps).substr(LastStepStart(steps))));
        const auto replaced = replaced_.find(entry);
        // Steps and Replaced run parallel to Entries, so a page that replaced nothing still gets
        // an empty place.
        record.Replaced.push_back(
            replaced == replaced_.end() ? std::nullopt : std::optional<PageStep>(replaced->second));
        if (replaced != replaced_.end()) {
            replaced_.erase(replaced);
        }
    }
    Record(std::move(record));
}

void PageList::RecordTurns(const std::vector<std::pair<int, Recipe>>& turns) {
    if (turns.empty()) {
        return;
    }
    HistoryStep record;
    record.Kind = HistoryStep::StepKind::Turns;
    for (const auto& [entry, steps] : turns) {
        record.Entries.push_back(entry);
        record.Turns.push_back(steps);
    }
    // Unlike RecordEdits, where the steps are already in the recipes, the turns are made here.
    // Apply also selects the turned pages and redraws the preview.
    Apply(record, true);
    Record(std::move(record));
}

// Takes back edits that were committed but not recorded, putting back a straighten they replaced.
// The undo and redo lists are left alone.
void PageList::RollBackEdits(const std::vector<int>& entries) {
    for (const int entry : entries) {
        store_.PopStep(entry);
        if (const auto replaced = replaced_.find(entry); replaced != replaced_.end()) {
            store_.PushStep(entry, replaced->second);
            replaced_.erase(replaced);
        }
    }
    if (!entries.empty()) {
        Changed();
        RequestPreviewRedraw();
    }
}

void PageList::EditSelected(const PageStep& step) {
    std::vector<int> committed;
    for (PageEdit& edit : BeginEdits(step)) {
        const int entry = edit.Input.Entry;
        ComputeEdit(edit);
        // The entry number was read above because the edit is moved away here. A page whose commit
        // is refused stays out of the undo step.
        if (CommitEdit(std::move(edit))) {
            committed.push_back(entry);
        }
    }
    RecordEdits(step, committed);
}

void PageList::RotateSelectedClockwise() {
    EditSelected(RecipeStep::TurnClockwise);
}

void PageList::RotateSelectedCounterClockwise() {
    EditSelected(RecipeStep::TurnCounterClockwise);
}

void PageList::CleanSelected() {
    EditSelected(RecipeStep::Clean);
}

void PageList::RequestPreviewRedraw() {
    if (OnPreviewRedraw) {
        OnPreviewRedraw();
    }
}

// --- notifications

void PageList::SelectionChanged() {
    if (selected_ >= 1) {
        RequestPreviewRedraw();
    }
}

// Tells the store which page's pixels to keep; entry 0 stands for no page. The error must be
// caught here, since Changed runs after every primitive, also for rows that name no entry.
void PageList::PinSelected() {
    int entry = 0;
    try {
        entry = SelectedEntry();
    } catch (const std::invalid_argument&) {
        // A row made through the primitives may name no entry; it has no pixels to keep.
    }
    store_.Pin(entry);
}

// The pin is moved before OnChanged, so that a listener which reads the page finds it already
// pinned. Code that changes rows or selection has to end here, or the pin would stay on the page
// selected before.
void PageList::Changed() {
    PinSelected();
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
