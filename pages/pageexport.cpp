#include "pages/pageexport.h"

#include "pages/pageoutput.h"
#include "pages/spool.h"

#include <filesystem>
#include <system_error>

namespace qv {

int ExportPageJob(const PageExportJob& job, const PageExportSettings& settings,
                  const std::function<void(int page)>& progress, std::stop_token cancel) {
    ExportOptions options;
    options.clock = settings.Clock;
    options.wrapOutput = settings.WrapOutput;
    options.output = settings.Output;
    // On the disk, beside the pages' spool copies: $TMPDIR is often memory, which the JPEG
    // files of a thousand photos would fill.
    options.imageFolder = Spool::DefaultRoot();
    std::error_code ignored; // where it cannot be made, the export finds $TMPDIR instead
    std::filesystem::create_directories(options.imageFolder, ignored);
    PdfExportSession session(settings.Geometry, settings.PaperIndex, settings.PageNumbers,
                             settings.FileName, progress, options);
    // After the session, whose failure is the one to report when both would fail.
    const std::unique_ptr<PageTextReader> reader = job.Reader ? job.Reader() : nullptr;
    if (job.Prepared)
        job.Prepared();
    const PageImageOperations& ops = job.Operations;
    const OutputSettings& output = settings.Output;
    const PagePlan standard{output.dpi, output.quality, output.color};
    const auto produce = [&](std::size_t i, PipelinePage& page) {
        PageOutputChoice choice{job.Plan ? job.Plan(i) : standard, output.keepJpeg};
        choice.needsPixels = job.NeedsPixels || reader != nullptr;
        BitmapCache::Bitmap bitmap;
        TBGRABitmap turned;
        ProduceOutputPage(
            job.Source(i), job.Steps(i), settings.Geometry, choice,
            [&](bool& changed) -> const TBGRABitmap* {
                bitmap = job.Make(i, page, changed);
                if (!bitmap || !reader)
                    return bitmap.get();
                // The turn is a step like a user's: a page turned is no longer its file.
                page.UprightTurns = reader->UprightTurns(*bitmap);
                if (page.UprightTurns == 0)
                    return bitmap.get();
                turned = TurnedUpright(ops, *bitmap, page.UprightTurns);
                changed = true;
                return &turned;
            },
            ops.Encode, page,
            reader ? WrittenPixelsSink([&](const WrittenPixels& pixels) {
                page.Text = reader->Read(
                    pixels, static_cast<int>(PlacedPpi(settings.Geometry, page.Width, page.Height)),
                    cancel);
            })
                   : WrittenPixelsSink());
    };
    int placed = 0;
    const auto consume = [&](std::size_t i, PipelinePage& page) {
        if (job.Placing && !job.Placing(i, page))
            return;
        const int number = ++placed;
        if (page.Error) {
            try {
                std::rethrow_exception(page.Error);
            } catch (const std::exception& e) {
                throw EExportPageError(settings.FileName, number, job.Source(i).FileName, e.what());
            }
        }
        if (page.UprightTurns != 0 && settings.Turned)
            settings.Turned(static_cast<int>(i), page.UprightTurns);
        session.AddEncodedPage(page.Format, page.Jpeg, page.Width, page.Height,
                               std::move(page.Text));
    };
    // Four pages ahead per worker: a page waiting to be placed holds only its encoded image,
    // and with fewer the other workers ran out of pages while the consumer waited for a large
    // photo.
    PagePipeline pipeline(settings.Threads, 4);
    pipeline.BeginCostliestFirst([&](std::size_t i) { return PageCost(job.Source(i)); });
    if (!pipeline.Run(job.Count, produce, consume, cancel))
        throw EExportCancelled();
    if (job.Placed)
        job.Placed();
    return session.Finish();
}

int ExportPages(const PagesSnapshot& pages, const PageExportSettings& settings,
                const std::function<void(int page, int count)>& progress, std::stop_token cancel) {
    const int count = static_cast<int>(pages.Pages.size());
    if (count == 0)
        return 0;
    const std::shared_ptr<BitmapCache> cache =
        pages.Cache ? pages.Cache : std::make_shared<BitmapCache>(0);
    PageExportJob job;
    job.Count = pages.Pages.size();
    job.Operations = pages.Operations;
    job.Source = [&](std::size_t i) -> const PageSource& { return pages.Pages[i].Source; };
    job.Steps = [&](std::size_t i) -> const Recipe& { return pages.Pages[i].Steps; };
    // Pages the cache does not hold are made for the export alone: a long export must not
    // push the pages the user works on out of the cache.
    job.Make = [&](std::size_t i, PipelinePage&, bool&) {
        return RenderPage(pages.Pages[i], pages.Operations, *cache, false);
    };
    if (settings.Text.Any()) {
        job.Reader = [&] {
            try {
                return std::make_unique<PageTextReader>(settings.Text);
            } catch (const std::exception& e) {
                throw EExportError(settings.FileName, e.what());
            }
        };
    }
    // Each worker holds a page being made (a progressive JPEG's decoder needs about one and a
    // half times its bitmap besides); half the cache makes room for them, so that exporting
    // does not take the program past its budget.
    job.Prepared = [&] { cache->Trim(cache->Budget() / 2); };
    return ExportPageJob(
        job, settings,
        [&](int page) {
            if (progress)
                progress(page, count);
        },
        cancel);
}

} // namespace qv
