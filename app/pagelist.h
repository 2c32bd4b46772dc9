#pragma once

#include "app/pagestore.h"
#include "imaging/bitmap.h"

#include <functional>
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

// The decoding and pixel work the commands use. Injectable so that the model can be driven
// with failing or counting stand-ins.
struct PageImageOperations {
    std::function<TBGRABitmap(const std::string& path)> Load;
    // Files that hold several pages (a multi-page TIFF): how many, and page `frame` (from 1;
    // page 0 comes through Load). Without them every file is one page.
    std::function<int(const std::string& path)> CountFrames;
    std::function<TBGRABitmap(const std::string& path, int frame)> LoadFrame;
    std::function<TBGRABitmap(const TBGRABitmap&)> RotateClockwise;
    std::function<TBGRABitmap(const TBGRABitmap&)> RotateCounterClockwise;
    std::function<void(TBGRABitmap&)> Clean;
};

// The program's loader, quarter turns and cleaning filter.
PageImageOperations DefaultPageImageOperations();

// The path without its folder: what follows the last backslash, slash or colon.
std::string ImageNameOfPath(const std::string& path);

// The status text of an add: " %d page(s) ... added" and the failure suffix.
std::string AddStatusText(int added, int failed);

struct AddResult {
    int Added = 0;
    int Failed = 0;  // pages tried and not decoded
    int Skipped = 0; // files not tried because the store was full
    std::string Status;
};

// The ordered pages of the document. Row 0 is the title row; row i is page i and names its
// image by store entry number. Everything a grid view needs is here: the row count, the cell
// texts, the selected row, and notifications when any of them change.
class PageList {
public:
    explicit PageList(PageStore& store,
                      PageImageOperations operations = DefaultPageImageOperations());

    // --- reading
    int RowCount() const noexcept { return static_cast<int>(rows_.size()); }
    int PageCount() const noexcept { return RowCount() - 1; }
    // 0 when there is no page, else 1 to PageCount().
    int Selected() const noexcept { return selected_; }
    const PageRow& Row(int row) const;
    const std::string& Cell(int column, int row) const;
    // The integer value of the row's StoreIndex.
    int StoreIndexOf(int row) const;
    // The bitmap of a page row's store entry.
    const TBGRABitmap* PageBitmap(int row) const;
    // The bitmaps of every page in list order, as the export takes them.
    std::vector<const TBGRABitmap*> PageBitmaps() const;
    const PageStore& Store() const noexcept { return store_; }

    // --- primitives (what a string grid provides)
    void InsertRow(int at, PageRow row);
    void SetCell(int column, int row, std::string text);
    void MoveRow(int from, int to);
    void DropLastRow();
    // Clamps `row` to the pages; runs the selection-change reaction when the selection moves.
    void SelectRow(int row);

    // --- commands
    AddResult AddImageFiles(const std::vector<std::string>& names);
    // Asks `confirm` (when there is a page) and removes the selected page on a yes.
    // Returns whether a page was removed.
    bool RemoveSelectedPage(const std::function<bool()>& confirm);
    void MoveToTop();
    void MoveUp();
    void MoveDown();
    void MoveToBottom();
    void RotateSelectedClockwise();
    void RotateSelectedCounterClockwise();
    void CleanSelected();

    // Marks the preview out of date (tells the subscriber).
    void RequestPreviewRedraw();

    // --- notifications; any may be empty
    std::function<void()> OnPreviewRedraw;
    // Rows, cells or the selection changed: a view re-reads what it shows.
    std::function<void()> OnChanged;
    std::function<void(const std::string& text)> OnStatus;
    // While adding: a file is about to be decoded; a file could not be decoded, and why.
    std::function<void(const std::string& path)> OnFileLoading;
    std::function<void(const std::string& path, const std::string& reason)> OnFileFailed;

private:
    void SelectionChanged();
    void Changed();
    void SetStatus(const std::string& text);
    void AddOneFile(const std::string& path, int& next, AddResult& result);
    void ReplaceSelectedBitmap(const std::function<TBGRABitmap(const TBGRABitmap&)>& turn);
    TBGRABitmap* SelectedBitmap();
    void CheckPageRow(int row, const char* what) const;

    PageStore& store_;
    PageImageOperations operations_;
    std::vector<PageRow> rows_;
    int selected_ = 0;
};

} // namespace qv
