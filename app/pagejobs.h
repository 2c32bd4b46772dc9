#pragma once

#include "app/jobrunner.h"
#include "export/page_image.h"
#include "layout/geometry.h"
#include "pages/pagelist.h"
#include "pages/pagestore.h"
#include "pages/pagetext.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// A file an add could not take, or took only in part, and why.
struct TFailedFile {
    std::string path;
    std::string reason;
};

struct TAddReport {
    int added = 0;
    int failed = 0;
    int skipped = 0; // never tried: the store was full
    int damaged = 0; // added, but only part of the page could be decoded
    std::vector<TFailedFile> failures;
    std::vector<TFailedFile> damagedFiles;
};

// " %d pages are added" and its suffixes, with the count of files the full store turned away.
std::string AddReportText(const TAddReport& report);

struct TExportRequest {
    PageGeometry geometry;
    int paperIndex = 0;
    bool pageNumbers = false;
    std::string fileName;
    PageTextSettings text; // none unless set
    OutputSettings output;
};

struct TExportReport {
    int written = 0; // pages in the file; 0 when none was written
    // The pages turned upright by their text: position in the list (from 0) and quarter turns
    // clockwise.
    std::vector<std::pair<int, int>> turned;
};

// The window's long commands as jobs on the page model. The slow part (spooling and
// decoding, turning, cleaning, encoding) runs on worker threads from what the model hands
// out for it; everything that changes the page list or the store is posted back and done on
// the window's thread, in order.
class TPageJobs {
public:
    TPageJobs(PageList& pages, PageStore& store);

    // Prepares `paths` in parallel and puts the pages in the order given at row `at` (0: after
    // the last); `done` gets the report (also after a cancel: the pages added so far stay)
    // and the error that ended the add early, if any.
    TJob Add(std::vector<std::string> paths,
             std::function<void(const TAddReport&, std::exception_ptr)> done, int at = 0);
    // A quarter turn or the cleaning of every selected page, one history step, kept only
    // when the work ends uncancelled and without error; `done` is told whether a page
    // changed.
    TJob EditSelected(RecipeStep step, std::function<void(bool changed)> done);
    // The same for edits begun elsewhere (a straighten with the corners the user placed).
    // With `place`, each edit is first completed on the worker (a straighten's corners found
    // on its pixels); an edit it refuses is left out.
    TJob Edit(std::vector<PageEdit> edits, std::function<void(bool changed)> done,
              std::function<bool(PageEdit&)> place = {});
    // Writes every page to the file; `writing` is called with 1, 2, ... as each page is
    // placed. `done` gets the report, the error, if any, and whether it was cancelled.
    TJob Export(TExportRequest request, std::function<void(int page)> writing,
                std::function<void(const TExportReport&, std::exception_ptr, bool cancelled)> done);
    // Makes a page's pixels (decoding and replaying its recipe) for the preview. A page
    // without steps is first decoded no larger than `least` where that is quicker (a photo
    // at 1/2, 1/4 or 1/8), for a picture at once. `shown` gets each picture on the window's
    // thread, with whether it is the page's own bitmap (which then goes into the cache) and
    // the size of that bitmap. A render cancelled, or stopped mid-decode, shows nothing more
    // and leaves the cache as it was.
    TJob Render(PageSnapshot page, ImageSize least,
                std::function<void(BitmapCache::Bitmap, bool exact, ImageSize full)> shown);

    bool CanUndo() const;
    bool CanRedo() const;

    // Worker threads of adds and exports (0: one per core).
    int threads = 0;
    // Called on the export's worker before each page (1, 2, ...) is placed; tests slow the
    // export down with it.
    std::function<void(int page)> beforeExportPage;

private:
    PageList& pages_;
};

} // namespace qv
