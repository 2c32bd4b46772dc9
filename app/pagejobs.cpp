#include "app/pagejobs.h"

#include "app/decodeahead.h"
#include "layout/export.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace qv {

namespace {

int BothCores() {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

std::string AddReportText(const TAddReport& report) {
    std::string text = AddStatusText(report.added, report.failed);
    if (report.skipped > 0)
        text += ", " + std::to_string(report.skipped) +
                (report.skipped > 1 ? " files are not added" : " file is not added") +
                ": the page list is full";
    return text;
}

TPageJobs::TPageJobs(PageList& pages, PageStore& store, PageImageOperations operations)
    : pages_(pages), store_(store), operations_(std::move(operations)), history_(MaxPageEntries) {}

// --- adding

TJob TPageJobs::Add(std::vector<std::string> paths, std::function<void(const TAddReport&)> done) {
    auto report = std::make_shared<TAddReport>();
    const int first = pages_.RowCount();
    const int room = MaxPageEntries - store_.EntryCount();
    const int threads = decodeThreads > 0 ? decodeThreads : BothCores();
    TJob job;
    // The work reads only the paths and its own loader: a cancel ends the add at once, and
    // the files still being decoded are dropped.
    job.detached = true;
    job.work = [this, paths = std::move(paths), report, room, threads,
                load = operations_.Load](TJobControl& control) {
        const int total = static_cast<int>(paths.size());
        DecodeAhead ahead(paths, threads, load);
        int taken = 0;
        for (int i = 0; i < total; ++i) {
            control.CheckCancelled();
            const std::string& path = paths[static_cast<std::size_t>(i)];
            if (taken == room) {
                // The store takes no more: the rest are neither tried nor failures.
                control.Post([report, skipped = total - i] { report->skipped = skipped; });
                break;
            }
            try {
                auto bitmap = std::make_shared<TBGRABitmap>(ahead.Take(path));
                ++taken;
                control.Post([this, report, path, bitmap] {
                    const int row = pages_.RowCount();
                    const int number = store_.Append(path, std::move(*bitmap));
                    pages_.InsertRow(row, PageRow{std::to_string(row), ImageNameOfPath(path),
                                                  std::to_string(number)});
                    ++report->added;
                    if (pages_.Selected() == row)
                        pages_.RequestPreviewRedraw();
                });
            } catch (const std::exception& error) {
                control.Post([report, path, reason = std::string(error.what())] {
                    ++report->failed;
                    report->failures.push_back({path, reason});
                });
            }
            control.Progress(i + 1, total);
        }
    };
    job.finished = [this, report, first, done = std::move(done)](std::exception_ptr, bool) {
        // An add that added nothing keeps the selection where it was.
        if (report->added > 0)
            pages_.SelectRow(first);
        pages_.RequestPreviewRedraw();
        done(*report);
    };
    return job;
}

// --- turns, cleaning, undo

int TPageJobs::SelectedEntry() const {
    const int row = pages_.Selected();
    return row >= 1 ? pages_.StoreIndexOf(row) : 0;
}

TJob TPageJobs::TurnSelected(bool clockwise, std::function<void(bool)> done) {
    return Change(clockwise ? TStep::Clockwise : TStep::CounterClockwise, false, std::move(done));
}

TJob TPageJobs::CleanSelected(std::function<void(bool)> done) {
    return Change(TStep::Clean, false, std::move(done));
}

// The new pixels are made on the worker from the store's bitmap, which no command can change
// or release while the job runs; the store takes them on the window's thread.
TJob TPageJobs::Change(TStep step, bool redo, std::function<void(bool)> done) {
    const int entry = SelectedEntry();
    const TBGRABitmap* source = entry > 0 ? store_.Bitmap(entry) : nullptr;
    auto changed = std::make_shared<bool>(false);
    TJob job;
    job.work = [this, step, redo, entry, source, changed](TJobControl& control) {
        if (source == nullptr)
            return;
        auto result = std::make_shared<TBGRABitmap>();
        std::shared_ptr<TBGRABitmap> before;
        if (step == TStep::Clean) {
            before = std::make_shared<TBGRABitmap>(source->Clone());
            control.ReleaseWindowData();
            *result = before->Clone();
            operations_.Clean(*result);
        } else {
            *result = step == TStep::Clockwise ? operations_.RotateClockwise(*source)
                                               : operations_.RotateCounterClockwise(*source);
            control.ReleaseWindowData();
        }
        control.CheckCancelled();
        control.Post([this, step, redo, entry, result, before, changed] {
            THistory& history = history_[static_cast<std::size_t>(entry - 1)];
            store_.ReplaceBitmap(entry, std::move(*result));
            history.done.emplace_back(step, before);
            if (redo)
                history.undone.pop_back();
            else
                history.undone.clear();
            *changed = true;
            pages_.RequestPreviewRedraw();
        });
    };
    job.finished = [changed, done = std::move(done)](std::exception_ptr, bool) { done(*changed); };
    return job;
}

bool TPageJobs::CanUndo() const {
    const int entry = SelectedEntry();
    return entry > 0 && !history_[static_cast<std::size_t>(entry - 1)].done.empty();
}

bool TPageJobs::CanRedo() const {
    const int entry = SelectedEntry();
    return entry > 0 && !history_[static_cast<std::size_t>(entry - 1)].undone.empty();
}

TJob TPageJobs::Undo(std::function<void(bool)> done) {
    return Revert(std::move(done));
}

TJob TPageJobs::Redo(std::function<void(bool)> done) {
    if (!CanRedo())
        return Nothing(std::move(done));
    const THistory& history = history_[static_cast<std::size_t>(SelectedEntry() - 1)];
    return Change(history.undone.back().first, true, std::move(done));
}

// A quarter turn is taken back by the opposite turn, which gives the very pixels from before;
// a cleaning by the pixels it kept.
TJob TPageJobs::Revert(std::function<void(bool)> done) {
    if (!CanUndo())
        return Nothing(std::move(done));
    const int entry = SelectedEntry();
    auto changed = std::make_shared<bool>(false);
    TJob job;
    job.finished = [changed, done = std::move(done)](std::exception_ptr, bool) { done(*changed); };
    const auto& [step, before] = history_[static_cast<std::size_t>(entry - 1)].done.back();
    const TBGRABitmap* source = store_.Bitmap(entry);
    job.work = [this, step, before, entry, source, changed](TJobControl& control) {
        auto result = std::make_shared<TBGRABitmap>();
        if (step == TStep::Clockwise)
            *result = operations_.RotateCounterClockwise(*source);
        else if (step == TStep::CounterClockwise)
            *result = operations_.RotateClockwise(*source);
        control.ReleaseWindowData();
        control.CheckCancelled();
        control.Post([this, step, before, entry, result, changed] {
            THistory& history = history_[static_cast<std::size_t>(entry - 1)];
            store_.ReplaceBitmap(entry, std::move(step == TStep::Clean ? *before : *result));
            history.done.pop_back();
            history.undone.emplace_back(step, nullptr);
            *changed = true;
            pages_.RequestPreviewRedraw();
        });
    };
    return job;
}

TJob TPageJobs::Nothing(std::function<void(bool)> done) {
    TJob job;
    job.detached = true;
    job.work = [](TJobControl&) {};
    job.finished = [done = std::move(done)](std::exception_ptr, bool) { done(false); };
    return job;
}

void TPageJobs::Forget(int entry) {
    if (entry >= 1 && entry <= MaxPageEntries)
        history_[static_cast<std::size_t>(entry - 1)] = THistory{};
}

// --- export

TJob TPageJobs::Export(TExportRequest request, std::function<void(int)> writing,
                       std::function<void(const TExportReport&, std::exception_ptr, bool)> done) {
    // The bitmaps stay where they are: no command that changes or releases them can run
    // until the export has ended.
    auto bitmaps = std::make_shared<std::vector<const TBGRABitmap*>>(pages_.PageBitmaps());
    auto report = std::make_shared<TExportReport>();
    TJob job;
    job.work = [request = std::move(request), bitmaps, report, writing = std::move(writing),
                before = beforeExportPage, options = exportOptions](TJobControl& control) {
        const int total = static_cast<int>(bitmaps->size());
        PdfExportSession session(
            request.geometry, request.paperIndex, request.pageNumbers, request.fileName,
            [&control, writing, total](int page) {
                control.CheckCancelled();
                control.Post([writing, page] { writing(page); });
                control.Progress(page, total);
            },
            options);
        int page = 0;
        for (const TBGRABitmap* bitmap : *bitmaps) {
            if (before)
                before(++page);
            control.CheckCancelled();
            session.AddPage(*bitmap);
        }
        control.CheckCancelled();
        report->written = session.Finish();
    };
    job.finished = [report, done = std::move(done)](std::exception_ptr error, bool cancelled) {
        done(*report, error, cancelled);
    };
    return job;
}

} // namespace qv
