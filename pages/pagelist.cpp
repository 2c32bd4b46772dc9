#include "pages/pagelist.h"

#include "imaging/decode_damage.h"
#include "pages/reasons.h"
#include "pages/spool.h"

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
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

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
    if (at < 1 || at > RowCount()) {
        throw std::out_of_range("Cannot insert a page row at " + std::to_string(at));
    }
    rows_.insert(rows_.begin() + at, std::move(row));
    if (selected_ == 0) {
        selected_ = 1;
    } else if (selected_ >= at) {
        ++selected_;
    }
    Changed();
}

void PageList::SetCell(int column, int row, std::string text) {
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
        if (OnFileLoading) {
            OnFileLoading(names[i]);
        }
        PreparedFile file = PrepareFile(
            names[i], next == first ? PixelsKept::WithinBudget : PixelsKept::None, autoOrient_);
        if (file.Fatal) {
            FinishAdd(first, next, result);
            std::rethrow_exception(file.Fatal);
        }
        CommitFile(file, next, result, first);
    }
    return FinishAdd(first, next, result);
}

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
    if (operations_.CountFrames && !file.Fatal) {
        try {
            frames = operations_.CountFrames(source);
        } catch (const std::exception&) {
            frames = 1;
        }
    }
    // No file can give more pages than a store holds.
    frames = std::min(frames, MaxPageEntries);
    const std::size_t budget = store_.Cache().Budget();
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
        TBGRABitmap decoded = operations_.Load(page.Source);
        page.Width = decoded.Width();
        page.Height = decoded.Height();
        page.Decoded = true;
        if (!damage.Damage().empty())
            page.Damage = DamagedFileReason(damage.Damage());
        if (keep)
            page.Bitmap = std::make_shared<const TBGRABitmap>(std::move(decoded));
    } catch (const ESpoolError&) {
        page.Fatal = std::current_exception();
    } catch (const std::exception& e) {
        page.Failure = UnreadableFileReason(page.Path, e.what());
        page.Source.Copy.reset();
    }
}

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

void PageList::CommitFile(PreparedFile& file, int& next, AddResult& result, int first) {
    const auto commit = [&](PreparedFile& page) {
        if (!CommitPage(page, next, first)) {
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

bool PageList::CommitPage(PreparedFile& file, int& next, int first) {
    if (!file.Decoded) {
        if (OnFileFailed) {
            OnFileFailed(file.Path, file.Failure);
        }
        return false;
    }
    const int number =
        store_.Append(std::move(file.Source), file.Width, file.Height, std::move(file.Bitmap),
                      next == first ? BitmapCache::Use::Recent : BitmapCache::Use::Passing);
    InsertRow(next,
              PageRow{std::to_string(next), ImageNameOfPath(file.Path), std::to_string(number)});
    ++next;
    return true;
}

bool PageList::RemoveSelectedPage(const std::function<bool()>& confirm) {
    if (RowCount() <= 1) {
        return false;
    }
    if (confirm && !confirm()) {
        return false;
    }
    const int r = selected_;
    const int entry = StoreIndexOf(r);
    MoveToBottom();
    DropLastRow();
    if (r < RowCount()) {
        SelectRow(r);
    }
    // The entry keeps its number (no row refers to it any more), but its pixels are of no
    // further use.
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
    for (int i = s + 1; i <= last; ++i) {
        SetCell(ColumnPage, i, std::to_string(i - 1));
    }
    SetCell(ColumnPage, s, std::to_string(last));
    MoveRow(s, last);
    RequestPreviewRedraw();
}

int PageList::SelectedEntry() const {
    return selected_ < 1 ? 0 : StoreIndexOf(selected_);
}

std::optional<PageEdit> PageList::BeginEdit(RecipeStep step) const {
    if (selected_ < 1) {
        return std::nullopt;
    }
    PageEdit edit;
    edit.Row = selected_;
    edit.Step = step;
    edit.Input = SnapshotOf(selected_);
    return edit;
}

void PageList::ComputeEdit(PageEdit& edit) const {
    const BitmapCache::Bitmap input = Render(edit.Input);
    edit.Result = std::make_shared<const TBGRABitmap>(StepResult(operations_, edit.Step, *input));
}

bool PageList::CommitEdit(PageEdit edit) {
    const int entry = edit.Input.Entry;
    if (!edit.Result || entry < 1 || entry > store_.EntryCount() || !store_.Entry(entry).Live ||
        store_.Entry(entry).Steps != edit.Input.Steps) {
        return false;
    }
    store_.AddStep(entry, edit.Step, std::move(edit.Result));
    RequestPreviewRedraw();
    return true;
}

void PageList::EditSelected(RecipeStep step) {
    std::optional<PageEdit> edit = BeginEdit(step);
    if (!edit) {
        return;
    }
    ComputeEdit(*edit);
    CommitEdit(std::move(*edit));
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

bool PageList::UndoSelected() {
    if (selected_ < 1 || !store_.Undo(SelectedEntry())) {
        return false;
    }
    RequestPreviewRedraw();
    return true;
}

bool PageList::RedoSelected() {
    if (selected_ < 1 || !store_.Redo(SelectedEntry())) {
        return false;
    }
    RequestPreviewRedraw();
    return true;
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

void PageList::PinSelected() {
    int entry = 0;
    try {
        entry = SelectedEntry();
    } catch (const std::invalid_argument&) {
        // A row made through the primitives may name no entry; it has no pixels to keep.
    }
    store_.Pin(entry);
}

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
