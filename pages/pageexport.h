#pragma once

#include "export/export.h"
#include "export/size_plan.h"
#include "pages/pagelist.h"
#include "pages/pagetext.h"
#include "pages/pipeline.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace qv {

// The export was cancelled: nothing was written and an existing file is as it was.
class EExportCancelled : public std::runtime_error {
public:
    EExportCancelled() : std::runtime_error("The export is cancelled") {}
};

struct PageExportSettings {
    PageGeometry Geometry;
    int PaperIndex = 4;
    bool PageNumbers = false;
    std::string FileName;
    // Where the document learns the time; empty = the system's.
    TPDFClock Clock;
    // Workers' worth of pages made and encoded at once (0: one per core; 1: all on the
    // calling thread).
    int Threads = 0;
    // Put between the writer and the file (tests make writes fail with it).
    std::function<std::unique_ptr<ByteStream>(ByteStream& file)> WrapOutput;
    // Invisible text read off the pages, and pages turned upright by it first; off unless set.
    PageTextSettings Text;
    // Told, on the calling thread, of each page turned upright by its text: its position in
    // the list (from 0) and the quarter turns clockwise, for the window to record them.
    std::function<void(int page, int turns)> Turned;
    // Resolution, quality, colour mode, kept JPEGs and document information, as the batch
    // mode takes them; the defaults write what the window always wrote. The target size is
    // not read: the window offers none (the batch mode plans and writes for it itself).
    OutputSettings Output;
};

// The pages of one export as the writer takes them, whoever lists them: the window's page
// list or the batch mode's files.
struct PageExportJob {
    std::size_t Count = 0;
    PageImageOperations Operations;
    // Page i's file and steps, for a JPEG that may go in as it is.
    std::function<const PageSource&(std::size_t i)> Source;
    std::function<const Recipe&(std::size_t i)> Steps;
    // Page i's pixels, on a worker; null when the page cannot be made (it says why in
    // `page`). Sets `changed` when it changed them beyond the steps.
    std::function<BitmapCache::Bitmap(std::size_t i, PipelinePage& page, bool& changed)> Make;
    // The reader of the pages' text, made once the document is begun; empty: no text.
    std::function<std::unique_ptr<PageTextReader>()> Reader;
    // Called once the document and the reader are there, before the first page is made.
    std::function<void()> Prepared;
    // Page i's resolution, quality and colour mode; empty: the settings' own for every page.
    std::function<PagePlan(std::size_t i)> Plan;
    // The pixels are looked at even where a file could go in as it is.
    bool NeedsPixels = false;
    // Told of page i on the calling thread before it is placed; returns whether it is placed
    // (a page that could not be read is left out). Empty: every page is placed.
    std::function<bool(std::size_t i, PipelinePage& page)> Placing;
    // Called once every page is placed, before the file is written.
    std::function<void()> Placed;
};

// What making a page of this file costs beside the others, for PagePipeline's
// BeginCostliestFirst: the file's size, which decoding a photo takes about in proportion to
// (its entropy-coded data). A file kept as it is costs less, but a large one is rare among
// the photos around it. 0 for a file that cannot be read.
inline std::uint64_t PageCost(const PageSource& source) {
    return source.ReadBytes();
}

// Writes the job's pages into one PDF through the page pipeline, each made, turned upright
// by its text and read when the job has a reader, encoded and placed in order. `progress` (may
// be empty) is told of each page as it is placed, on the calling thread. A page that failed
// ends the export with EExportPageError, numbered by its place among the pages placed.
// Returns the pages written (0: nothing touched). Throws EExportCancelled when cancelled.
int ExportPageJob(const PageExportJob& job, const PageExportSettings& settings,
                  const std::function<void(int page)>& progress, std::stop_token cancel = {});

// Writes the pages of `pages` into one PDF through the page pipeline: each page is made from
// its recipe (or taken from the cache), encoded and placed in order. Runs on any thread.
// `progress` (may be empty) is called on the calling thread with the page being written and
// the page count, before the page is placed. Once a stop is requested through `cancel` the
// export stops between pages and throws EExportCancelled. A page that cannot be made or encoded
// ends the export with EExportPageError; other failures throw EExportError. Returns the page count
// (0: no pages, nothing touched). With the default output settings the file's bytes are those the
// window's export always wrote. The cache gives up half its budget for the export's own pages.
int ExportPages(const PagesSnapshot& pages, const PageExportSettings& settings,
                const std::function<void(int page, int count)>& progress = {},
                std::stop_token cancel = {});

} // namespace qv
