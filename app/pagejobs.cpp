#include "app/pagejobs.h"

#include "imaging/decode_damage.h"
#include "pages/pageexport.h"
#include "pages/pipeline.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace qv {

namespace {

// Thrown by the add's consumer to stop the pipeline once the store takes no more.
struct EStoreFull {};

// How far the add's worker may run ahead of the window's thread: each file handed over holds
// its decoded pixels until the window has put them in the store (and its cache budget).
constexpr int FilesInFlight = 2;

// How many files per worker the add's workers may prepare ahead of the one it commits next:
// a prepared file is little more than its spool copy, and photos take from a hundredth of a
// second to more than half a second each to decode.
constexpr int FilesAheadPerWorker = 16;

// Files handed to the window's thread and files it has taken: the worker waits while too
// many are on their way, so that a busy window does not let the decoded files pile up.
class TInFlight {
public:
    void HandedOver() {
        std::unique_lock lock(mutex_);
        ++handed_;
    }
    void Taken() {
        {
            std::lock_guard lock(mutex_);
            ++taken_;
        }
        changed_.notify_all();
    }
    // Returns when few enough are on their way, or the add is cancelled.
    void WaitForRoom(const TJobControl& control) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, control.StopToken(),
                      [this] { return handed_ - taken_ < FilesInFlight; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int handed_ = 0;
    int taken_ = 0;
};

} // namespace

std::string AddReportText(const TAddReport& report) {
    std::string text = AddStatusText(report.added, report.failed, report.damaged);
    if (report.skipped > 0)
        text += ", " + std::to_string(report.skipped) +
                (report.skipped > 1 ? " files are not added" : " file is not added") +
                ": the page list is full";
    return text;
}

TPageJobs::TPageJobs(PageList& pages, PageStore&) : pages_(pages) {}

// --- adding

TJob TPageJobs::Add(std::vector<std::string> paths,
                    std::function<void(const TAddReport&, std::exception_ptr)> done, int at) {
    auto report = std::make_shared<TAddReport>();
    const int first = at >= 1 && at <= pages_.PageCount() ? at : pages_.PageCount() + 1;
    // Where the next page goes; the list's other commands wait for the add to end.
    auto nextRow = std::make_shared<int>(first);
    const int room = pages_.FreeEntries();
    // The setting as the add begins holds for all of its pages.
    const bool upright = pages_.AutoOrient();
    TJob job;
    // The work reads only the paths and the model's thread-safe preparation: a cancel ends
    // the add at once, and the files still being prepared are dropped with their copies.
    job.detached = true;
    job.work = [this, paths = std::move(paths), report, room, first, nextRow, upright,
                workers = threads](TJobControl& control) {
        const int total = static_cast<int>(paths.size());
        std::vector<PreparedFile> files(paths.size());
        auto inFlight = std::make_shared<TInFlight>();
        // The decoded pixels handed over, held here too until the cache lets them go: then
        // they are released on this thread, not on the window's, where giving tens of
        // megabytes back to the system would hold up the event loop.
        std::vector<BitmapCache::Bitmap> handedOver;
        const auto releaseEvicted = [&handedOver] {
            std::erase_if(handedOver, [](const BitmapCache::Bitmap& bitmap) {
                return bitmap.use_count() == 1;
            });
        };
        int taken = 0;
        // The first file's pixels are shown when the add ends; the others' go back at once,
        // for the next file decoded on the same thread.
        const auto prepare = [&](std::size_t i, PipelinePage&) {
            files[i] = pages_.PrepareFile(
                paths[i], i == 0 ? PixelsKept::FirstPage : PixelsKept::None, upright);
        };
        const auto commit = [&](std::size_t i, PipelinePage&) {
            if (taken >= room) {
                // The rest are neither tried nor failures.
                control.Post(
                    [report, skipped = total - static_cast<int>(i)] { report->skipped = skipped; });
                throw EStoreFull{};
            }
            auto file = std::make_shared<PreparedFile>(std::move(files[i]));
            if (file->Fatal)
                std::rethrow_exception(file->Fatal);
            // A multi-page file takes an entry for each page it decoded.
            const auto hold = [&](const PreparedFile& page) {
                taken += page.Decoded ? 1 : 0;
                if (page.Bitmap)
                    handedOver.push_back(page.Bitmap);
            };
            hold(*file);
            for (const PreparedFile& page : file->MorePages)
                hold(page);
            releaseEvicted();
            inFlight->WaitForRoom(control);
            inFlight->HandedOver();
            control.Post([this, report, file, inFlight, first, nextRow] {
                inFlight->Taken();
                // Every page of the file, as the add command takes it (a page that failed is
                // counted alone).
                const int firstRow = *nextRow;
                int next = firstRow;
                AddResult result;
                pages_.CommitFile(*file, next, result, first);
                *nextRow = next;
                report->added += result.Added;
                report->failed += result.Failed;
                report->damaged += result.Damaged;
                if (!file->Decoded)
                    report->failures.push_back({file->Path, file->Failure});
                for (const PreparedFile& page : file->MorePages)
                    if (!page.Decoded)
                        report->failures.push_back({page.Path, page.Failure});
                // The store takes a file's pages in order while it has room: only those
                // count.
                int handled = result.Added + result.Failed;
                const auto noteDamage = [&](const PreparedFile& page) {
                    if (handled-- > 0 && page.Decoded && !page.Damage.empty())
                        report->damagedFiles.push_back({page.Path, page.Damage});
                };
                noteDamage(*file);
                for (const PreparedFile& page : file->MorePages)
                    noteDamage(page);
                if (pages_.Selected() >= firstRow && pages_.Selected() < next)
                    pages_.RequestPreviewRedraw();
            });
            control.Progress(static_cast<int>(i) + 1, total);
        };
        try {
            // A prepared file holds no pixels but the first's, so the workers may run far
            // ahead of the window.
            PagePipeline(workers, FilesAheadPerWorker)
                .Run(paths.size(), prepare, commit, control.StopToken());
        } catch (const EStoreFull&) {
        }
        // What the cache still holds stays there; the rest goes now.
    };
    job.finished = [this, report, first, done = std::move(done)](std::exception_ptr error, bool) {
        // The user's selection stands, also one made while the pages arrived: only a list
        // that had none gets its first new page selected (as it arrived) and shown.
        if (report->added > 0 && pages_.Selected() < 1)
            pages_.SelectRow(first);
        pages_.RequestPreviewRedraw();
        done(*report, error);
    };
    return job;
}

// --- turns and cleaning

TJob TPageJobs::EditSelected(RecipeStep step, std::function<void(bool)> done) {
    return Edit(pages_.BeginEdits(step), std::move(done));
}

TJob TPageJobs::Edit(std::vector<PageEdit> begunEdits, std::function<void(bool)> done,
                     std::function<bool(PageEdit&)> place) {
    const PageStep step = begunEdits.empty() ? PageStep() : begunEdits.front().Step;
    auto edits = std::make_shared<std::vector<PageEdit>>(std::move(begunEdits));
    auto committed = std::make_shared<std::vector<int>>();
    TJob job;
    // The edits carry the pages as they were when they began: the work needs nothing else.
    // Each page's new pixels go to the page (and the cache's budget) as soon as they are
    // made, so that a large group never holds more than a page or two of results.
    job.detached = true;
    job.work = [this, edits, committed, place = std::move(place)](TJobControl& control) {
        for (PageEdit& begun : *edits) {
            control.CheckCancelled();
            auto edit = std::make_shared<PageEdit>(std::move(begun));
            if (place && !place(*edit))
                continue;
            pages_.ComputeEdit(*edit);
            control.CheckCancelled();
            control.Post([this, edit, committed] {
                const int entry = edit->Input.Entry;
                if (pages_.CommitEdit(std::move(*edit)))
                    committed->push_back(entry);
            });
        }
    };
    job.finished = [this, step, committed, done = std::move(done)](std::exception_ptr error,
                                                                   bool cancelled) {
        // A group is done whole or not at all.
        if (error || cancelled) {
            pages_.RollBackEdits(*committed);
            if (error)
                std::rethrow_exception(error);
            done(false);
            return;
        }
        pages_.RecordEdits(step, *committed);
        done(!committed->empty());
    };
    return job;
}

bool TPageJobs::CanUndo() const {
    return pages_.CanUndo();
}

bool TPageJobs::CanRedo() const {
    return pages_.CanRedo();
}

TJob TPageJobs::Render(PageSnapshot page, ImageSize least,
                       std::function<void(BitmapCache::Bitmap, bool, ImageSize)> shown) {
    TJob job;
    job.detached = true;
    job.urgent = true;
    job.work = [this, page = std::move(page), least,
                shown = std::move(shown)](TJobControl& control) {
        const PageImageOperations& ops = pages_.Operations();
        BitmapCache& cache = pages_.Store().Cache();
        DecodeStopScope stop(control.StopToken());
        try {
            BitmapCache::Bitmap bitmap;
            if (page.Steps.empty() && ops.LoadReduced && least.width > 0 && least.height > 0) {
                ReducedBitmap quick = ops.LoadReduced(page.Source, least);
                const ImageSize full = quick.FullSize;
                auto picture = std::make_shared<const TBGRABitmap>(std::move(quick.Bitmap));
                // A format without a smaller decode gave the page's own pixels.
                if (full == ImageSize{picture->Width(), picture->Height()})
                    bitmap = picture;
                else
                    control.Post([shown, picture, full] { shown(picture, false, full); });
            }
            control.CheckCancelled();
            // Not kept here: a render the user has moved on from must not push the pages in
            // use out of the cache.
            if (!bitmap)
                bitmap = RenderPage(page, ops, cache, false);
            control.CheckCancelled();
            control.Post([shown, bitmap, &cache, key = page.Key()] {
                cache.Insert(key, bitmap);
                shown(bitmap, true, {bitmap->Width(), bitmap->Height()});
            });
        } catch (const EDecodeStopped&) {
            throw EJobCancelled{};
        }
    };
    job.finished = [](std::exception_ptr, bool) {};
    return job;
}

// --- export

TJob TPageJobs::Export(TExportRequest request, std::function<void(int)> writing,
                       std::function<void(const TExportReport&, std::exception_ptr, bool)> done) {
    // The snapshot holds what the pages are made of; the commands that would change the
    // settings or the pages stay disabled until the export has ended, so that what the
    // status reports is what the file holds.
    auto pages = std::make_shared<PagesSnapshot>(pages_.Snapshot());
    auto report = std::make_shared<TExportReport>();
    TJob job;
    job.work = [request = std::move(request), pages, report, writing = std::move(writing),
                before = beforeExportPage, workers = threads](TJobControl& control) {
        PageExportSettings settings;
        settings.Geometry = request.geometry;
        settings.PaperIndex = request.paperIndex;
        settings.PageNumbers = request.pageNumbers;
        settings.FileName = request.fileName;
        settings.Output = request.output;
        settings.Threads = workers;
        settings.Text = request.text;
        settings.Turned = [&report](int page, int turns) {
            report->turned.emplace_back(page, turns);
        };
        try {
            report->written = ExportPages(
                *pages, settings,
                [&control, &writing, &before](int page, int count) {
                    if (before)
                        before(page);
                    control.Post([writing, page] { writing(page); });
                    control.Progress(page, count);
                },
                control.StopToken());
        } catch (const EExportCancelled&) {
            control.CheckCancelled();
            throw;
        }
    };
    job.finished = [report, done = std::move(done)](std::exception_ptr error, bool cancelled) {
        done(*report, error, cancelled);
    };
    return job;
}

} // namespace qv
