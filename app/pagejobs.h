#pragma once

#include "app/jobrunner.h"
#include "app/pagelist.h"
#include "app/pagestore.h"
#include "layout/export.h"
#include "layout/geometry.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// A file an add could not take, and why.
struct TFailedFile {
    std::string path;
    std::string reason;
};

struct TAddReport {
    int added = 0;
    int failed = 0;
    int skipped = 0; // never tried: the store was full
    std::vector<TFailedFile> failures;
};

// " %d pages are added" and its suffixes, with the count of files the full store turned away.
std::string AddReportText(const TAddReport& report);

struct TExportRequest {
    PageGeometry geometry;
    int paperIndex = 0;
    bool pageNumbers = false;
    std::string fileName;
};

struct TExportReport {
    int written = 0; // pages in the file; 0 when none was written
};

// The window's long commands as jobs. The work (decoding, turning, cleaning, encoding) runs
// on worker threads with its own copy of what it needs; everything that changes the page
// list or the store is posted back and done on the window's thread, in order.
class TPageJobs {
public:
    TPageJobs(PageList& pages, PageStore& store, PageImageOperations operations);

    // Decodes `paths` in parallel and appends the pages in the order given; `done` gets the
    // report (also after a cancel: the pages added so far stay).
    TJob Add(std::vector<std::string> paths, std::function<void(const TAddReport&)> done);
    // A quarter turn or the cleaning of the selected page, replaced only when the work ends
    // uncancelled. `done` is told whether the page changed.
    TJob TurnSelected(bool clockwise, std::function<void(bool changed)> done);
    TJob CleanSelected(std::function<void(bool changed)> done);
    // Writes every page to the file; `writing` is called with 1, 2, ... as each page is
    // filled. `done` gets the report and the error, if any.
    TJob Export(TExportRequest request, std::function<void(int page)> writing,
                std::function<void(const TExportReport&, std::exception_ptr, bool cancelled)> done);

    // Undo and redo of the selected page's turns and cleanings.
    bool CanUndo() const;
    bool CanRedo() const;
    TJob Undo(std::function<void(bool changed)> done);
    TJob Redo(std::function<void(bool changed)> done);
    // The page of this store entry is gone: its history is of no further use.
    void Forget(int entry);

    // How many decoding threads an add uses (both cores by default).
    int decodeThreads = 0;
    // Called on the export's worker before each page (1, 2, ...) is handed to the encoder;
    // tests slow the export down with it.
    std::function<void(int page)> beforeExportPage;
    // The export's threads and clock.
    ExportOptions exportOptions;

private:
    enum class TStep { Clockwise, CounterClockwise, Clean };
    struct THistory {
        // Each cleaning keeps the pixels it replaced: cleaning cannot be reversed.
        std::vector<std::pair<TStep, std::shared_ptr<TBGRABitmap>>> done;
        std::vector<std::pair<TStep, std::shared_ptr<TBGRABitmap>>> undone;
    };

    TJob Change(TStep step, bool redo, std::function<void(bool)> done);
    TJob Revert(std::function<void(bool)> done);
    static TJob Nothing(std::function<void(bool)> done);
    int SelectedEntry() const;

    PageList& pages_;
    PageStore& store_;
    PageImageOperations operations_;
    std::vector<THistory> history_; // by store entry number - 1
};

} // namespace qv
