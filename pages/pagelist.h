#pragma once

#include "imaging/bitmap.h"
#include "pages/pagestore.h"

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One row of the page list; the title row holds the column titles in the same fields.
struct PageRow {
    std::string PageLabel;  // decimal text of the row's position
    std::string ImageName;  // the file name without its folder
    std::string StoreIndex; // decimal text of the store entry that holds the page's image

    friend bool operator==(const PageRow&, const PageRow&) = default;
};

// Columns of the page grid: "Page", "Image", "Index".
inline constexpr int PageColumnCount = 3;
inline constexpr int ColumnPage = 0;
inline constexpr int ColumnImage = 1;
inline constexpr int ColumnIndex = 2;

// Texts the commands show or ask.
inline constexpr const char* RemovePageQuestion = "Do you really want to remove this page?";
inline constexpr const char* PageRemovedStatus = " Page is removed";
// The question and the status of removing `count` pages (the texts above for one).
std::string RemoveQuestion(int count);
std::string RemovedStatus(int count);

// The program's spool, loader, quarter turns, cleaning filter and JPEG encoder.
PageImageOperations DefaultPageImageOperations();

// The path without its folder: what follows the last backslash, slash or colon.
std::string ImageNameOfPath(const std::string& path);
// What the Image column shows for page `frame` (0 for the first) of a file of `frames`
// pages: the name alone for a file of one page, else "scan.tif (2/3)".
std::string PageImageLabel(const std::string& path, int frame, int frames);

// The status text of an add: " %d page(s) ... added", how many of them were read only in
// part (`damaged`), and the failure suffix.
std::string AddStatusText(int added, int failed, int damaged = 0);

struct AddResult {
    int Added = 0;
    int Failed = 0;  // pages tried and not decoded
    int Skipped = 0; // files not tried because the store was full
    int Damaged = 0; // pages added, of which only part could be decoded
    std::string Status;
};

// One file made ready to become a page, away from the window's thread: its bytes kept in
// the spool and decoded once. A file that could not be read or decoded has no bitmap and
// says why (see UnreadableFileReason); one whose copy could not be written (full disk)
// carries that error, which ends the add. Dropping an uncommitted file drops its spool copy.
struct PreparedFile {
    std::string Path;
    PageSource Source;
    BitmapCache::Bitmap Bitmap;
    std::string Failure;
    // Decoded, but from damaged data, which the page keeps: the reason, for the user.
    std::string Damage;
    std::exception_ptr Fatal;
    // Whether the page was decoded; its pixels may have been let go again (see
    // PixelsKept), its size is kept.
    bool Decoded = false;
    int Width = 0;
    int Height = 0;
    // The page's small picture, made while its pixels were at hand.
    BitmapCache::Bitmap Thumbnail;
    // The file's further pages (a multi-page TIFF), in file order, each prepared alone: a
    // page that cannot be decoded fails without the others. Pixels are kept only while the
    // file's pages fit in the cache's budget; the rest are decoded again when needed.
    std::vector<PreparedFile> MorePages;
};

// Which decoded pixels a prepared file keeps, for the cache. An add keeps those of the page
// it will show, its first; the others are decoded again when the user turns to them. Keeping
// them all would give each page of a large add memory of its own, where a page let go of at
// once gives its memory to the next file decoded on the same thread.
enum class PixelsKept {
    WithinBudget, // every page's, while the file's pages fit in the cache's budget
    None,
};

// A quarter turn or a cleaning of one page: begun and committed on the window's thread,
// computed on any. The result is made from the page's pixels as they were when it began.
struct PageEdit {
    int Row = 0;
    PageStep Step = RecipeStep::Clean;
    PageSnapshot Input;
    // The step this edit takes the place of, as the page's last (a straighten done again
    // from its own corners), or empty: the page's steps are then Input's and this.
    Recipe Replaces;
    BitmapCache::Bitmap Result;
    BitmapCache::Bitmap Thumbnail; // of Result
};

// What an export needs of the pages, taken at one moment: the export can then run on a
// worker thread while the window goes on.
struct PagesSnapshot {
    std::vector<PageSnapshot> Pages; // in list order
    PageImageOperations Operations;
    std::shared_ptr<BitmapCache> Cache;
};

// The ordered pages of the document. Row 0 is the title row; row i is page i and names its
// image by store entry number. Everything a grid view needs is here: the row count, the cell
// texts, the selected row, and notifications when any of them change.
//
// Use from a window: every member runs on the window's thread, except the ones marked
// thread-safe. Long work is split so that its slow part runs elsewhere:
// - adding: PrepareFile() for each path on worker threads (in parallel; keep the results in
//   the paths' order, stop between files to cancel; prepare at most FreeEntries() files;
//   keep no pixels but the first file's, see PixelsKept), then CommitFiles() with the
//   results: rows, selection, redraw and status text exactly as AddImageFiles() gives them;
// - turning and cleaning: BeginEdits() (one edit per selected page), ComputeEdit() on a
//   worker, CommitEdit() for each, then RecordEdits() with the pages changed, so that the
//   group is one step of the history, or RollBackEdits() to leave them as they were;
//   dropping an edit before its commit cancels it;
// - undo and redo of the last edit of the list, whatever page it was on (a turn or
//   cleaning of a group of pages, a removal, a move): Undo(), Redo(); the pixels are made
//   when asked for (Render(Snapshot(row)) on a worker warms the cache);
// - export: Snapshot() here, then ExportPages() (pages/pageexport.h) on a worker.
class PageList {
public:
    explicit PageList(PageStore& store,
                      PageImageOperations operations = DefaultPageImageOperations());

    // --- reading
    int RowCount() const noexcept { return static_cast<int>(rows_.size()); }
    int PageCount() const noexcept { return RowCount() - 1; }
    // The current page (the one the preview shows): 0 when there is no page, else 1 to
    // PageCount().
    int Selected() const noexcept { return selected_; }
    // Every selected page row, in list order; the current page is always one of them.
    std::vector<int> SelectedRows() const;
    const PageRow& Row(int row) const;
    const std::string& Cell(int column, int row) const;
    // The integer value of the row's StoreIndex.
    int StoreIndexOf(int row) const;
    // The pixels of a page row, made (decoded and replayed) when the cache does not hold them.
    BitmapCache::Bitmap PageBitmap(int row) const;
    // The state of a page row, to make its pixels elsewhere with Render().
    PageSnapshot SnapshotOf(int row) const;
    // Thread-safe.
    BitmapCache::Bitmap Render(const PageSnapshot& page) const;
    PagesSnapshot Snapshot() const;
    const PageStore& Store() const noexcept { return store_; }
    const PageImageOperations& Operations() const noexcept { return operations_; }

    // --- primitives (what a string grid provides)
    void InsertRow(int at, PageRow row);
    void SetCell(int column, int row, std::string text);
    void MoveRow(int from, int to);
    void DropLastRow();
    // Clamps `row` to the pages; runs the selection-change reaction when the selection moves.
    // The selection becomes this one page.
    void SelectRow(int row);
    // Selects `rows` (page rows; others are ignored) with `current` as the current page,
    // which is selected too.
    void SelectRows(const std::vector<int>& rows, int current);

    // --- commands
    // Whether the pages added from now on are turned upright by the orientation their files
    // record (see PageSource::Upright). On at first; the pages already there stay as they are.
    bool AutoOrient() const noexcept { return autoOrient_; }
    void SetAutoOrient(bool on) noexcept { autoOrient_ = on; }
    AddResult AddImageFiles(const std::vector<std::string>& names);
    int FreeEntries() const noexcept { return store_.FreeEntries(); }
    // Thread-safe. `upright` is what AutoOrient() was when the add began.
    PreparedFile PrepareFile(const std::string& path, PixelsKept kept = PixelsKept::WithinBudget,
                             bool upright = true) const;
    // Adds the prepared files in order, as AddImageFiles() does; `notTried` files were left
    // out (the store was full, or the add was cancelled). Rethrows the first file's Fatal
    // error after adding the files before it.
    AddResult CommitFiles(std::vector<PreparedFile> files, int notTried = 0);
    // One prepared file's pages (all of a multi-page file's) as rows from `next` on, while
    // the store has room; `next` moves past them and `result` counts the pages added and the
    // pages not decoded (each reported through OnFileFailed) or decoded only in part (through
    // OnFileDamaged). For adds that commit file by file; selection, redraw and status are the
    // caller's. `first` is the add's first row, which it selects at its end: that page is
    // cached as recently used, the others as passing (see BitmapCache::Use).
    void CommitFile(PreparedFile& file, int& next, AddResult& result, int first);
    // Asks `confirm` (when there is a page) and removes the selected pages on a yes.
    // Returns whether a page was removed.
    bool RemoveSelectedPage(const std::function<bool()>& confirm);
    // Moves the pages of `rows` together, in their order, to the gap before row `gap` (1 to
    // PageCount() + 1, as counted before the move); they stay selected. One history step.
    void MoveRows(const std::vector<int>& rows, int gap);
    // The selected pages, together: to the top, one step up, one step down, to the bottom.
    void MoveToTop();
    void MoveUp();
    void MoveDown();
    void MoveToBottom();
    void RotateSelectedClockwise();
    void RotateSelectedCounterClockwise();
    void CleanSelected();
    // Without a selected page: nothing to do.
    std::optional<PageEdit> BeginEdit(const PageStep& step) const;
    // One edit per selected page, in list order.
    std::vector<PageEdit> BeginEdits(const PageStep& step) const;
    // The straighten page `row` last had, when that is its last step: a new straighten starts
    // from its corners, on the pixels before it (see BeginStraighten).
    std::optional<PageStep> LastStraighten(int row) const;
    // A straighten of page `row` with `corners`; when the page's last step is a straighten,
    // the new one takes its place and `corners` are in the pixels before it. The edit's
    // Input is the state `corners` are in.
    PageEdit BeginStraighten(int row, const SheetCorners& corners) const;
    // Thread-safe.
    void ComputeEdit(PageEdit& edit) const;
    // False (nothing changes) when the page was removed or changed since the edit began.
    // The history learns of it through RecordEdits().
    bool CommitEdit(PageEdit edit);
    // The committed edits of one command, by store entry: one history step (none when
    // `entries` is empty). Each page's step is the one its recipe ends with.
    void RecordEdits(const PageStep& step, const std::vector<int>& entries);
    // Takes the committed edits of a command that did not finish out of the pages again.
    void RollBackEdits(const std::vector<int>& entries);
    // The turns an export made to put pages upright by their text, each a store entry and the
    // steps it appends to that page's recipe (see UprightSteps): one step of the history, so
    // that one Undo takes them all back. The pages concerned are selected.
    void RecordTurns(const std::vector<std::pair<int, Recipe>>& turns);
    // The window-wide history: Undo takes back the last edit, Redo does it again; both
    // select the pages concerned. False when there is nothing to take back or redo.
    bool CanUndo() const noexcept { return !undo_.empty(); }
    bool CanRedo() const noexcept { return !redo_.empty(); }
    bool Undo();
    bool Redo();

    // Marks the preview out of date (tells the subscriber).
    void RequestPreviewRedraw();

    // --- notifications; any may be empty
    std::function<void()> OnPreviewRedraw;
    // Rows, cells or the selection changed: a view re-reads what it shows.
    std::function<void()> OnChanged;
    std::function<void(const std::string& text)> OnStatus;
    // While adding: a file is about to be decoded; a file could not be decoded, and why; a
    // file was added although only part of it could be decoded, and why.
    std::function<void(const std::string& path)> OnFileLoading;
    std::function<void(const std::string& path, const std::string& reason)> OnFileFailed;
    std::function<void(const std::string& path, const std::string& reason)> OnFileDamaged;

private:
    // One step of the history. The pages are named by store entry, which no add or move
    // changes; their rows, where they matter, are those before and after the step.
    struct HistoryStep {
        enum class StepKind { Edit, Remove, Move, Turns };
        StepKind Kind = StepKind::Edit;
        std::vector<int> Entries;
        std::vector<PageStep> Steps; // Edit: each entry's step
        // Edit: the step each entry's step took the place of, if any (see PageEdit::Replaces)
        std::vector<std::optional<PageStep>> Replaced;
        std::vector<int> Before;   // Remove, Move: the rows the pages were on, ascending
        std::vector<int> After;    // Move: the rows they went to
        std::vector<PageRow> Rows; // Remove: the rows taken out
        std::vector<Recipe> Turns; // Turns: the turn steps of each entry
    };
    // Does the step (`forward`) or takes it back; a removal keeps the rows it took out in
    // the step.
    void Apply(HistoryStep& step, bool forward);
    void Record(HistoryStep step);
    // Takes the rows of `entries` out of the list, in list order.
    std::vector<PageRow> TakeRows(const std::vector<int>& entries);
    // Puts `rows` back at the rows `at` (ascending), as far as the list reaches.
    void PutRows(std::vector<PageRow> rows, const std::vector<int>& at);
    // Selects the rows of `entries`; the current page is that of `currentEntry` when it is
    // one of them, else the first.
    void SelectEntries(const std::vector<int>& entries, int currentEntry);
    std::vector<int> EntriesOf(const std::vector<int>& rows) const;
    // Makes the Page column count from 1 again.
    void Renumber();
    std::vector<PageRow> RemoveEntries(const std::vector<int>& entries, int firstRow);
    void SelectionChanged();
    void Changed();
    void SetStatus(const std::string& text);
    // Decodes the page `file.Source` names into `file`, keeping its pixels if `keep`.
    void PreparePage(PreparedFile& file, bool keep) const;
    bool CommitPage(PreparedFile& page, std::string label, int& next, int first);
    AddResult FinishAdd(int first, int next, AddResult result);
    void EditSelected(const PageStep& step);
    int SelectedEntry() const;
    void PinSelected();
    void CheckPageRow(int row, const char* what) const;

    PageStore& store_;
    PageImageOperations operations_;
    std::vector<PageRow> rows_;
    int selected_ = 0;
    // Store entries of the selected pages besides the current one.
    std::vector<int> alsoSelected_;
    std::vector<HistoryStep> undo_;
    std::vector<HistoryStep> redo_;
    bool autoOrient_ = true;
    // Steps that committed edits took the place of, by entry, until their command is recorded
    // or rolled back.
    std::map<int, PageStep> replaced_;
};

} // namespace qv
