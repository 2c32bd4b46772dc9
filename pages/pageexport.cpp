#include "pages/pageexport.h"

#include "pages/pageoutput.h"

#include <optional>

namespace qv {

int ExportPages(const PagesSnapshot& pages, const PageExportSettings& settings,
                const std::function<void(int page, int count)>& progress, std::stop_token cancel) {
    const int count = static_cast<int>(pages.Pages.size());
    if (count == 0)
        return 0;
    ExportOptions options;
    options.clock = settings.Clock;
    options.encodeThreads = 1; // the pipeline encodes
    options.wrapOutput = settings.WrapOutput;
    options.output = settings.Output;
    PdfExportSession session(
        settings.Geometry, settings.PaperIndex, settings.PageNumbers, settings.FileName,
        [&](int page) {
            if (progress)
                progress(page, count);
        },
        options);
    const PageImageOperations& ops = pages.Operations;
    const std::shared_ptr<BitmapCache> cache =
        pages.Cache ? pages.Cache : std::make_shared<BitmapCache>(0);
    std::optional<PageTextReader> reader;
    if (settings.Text.Any()) {
        try {
            reader.emplace(settings.Text);
        } catch (const std::exception& e) {
            throw EExportError(settings.FileName, e.what());
        }
    }
    const OutputSettings& output = settings.Output;
    PageOutputChoice choice{{output.dpi, output.quality, output.color}, output.keepJpeg};
    choice.needsPixels = reader.has_value();
    const auto produce = [&](std::size_t i, PipelinePage& page) {
        const PageSnapshot& snapshot = pages.Pages[i];
        BitmapCache::Bitmap bitmap;
        TBGRABitmap turned;
        ProduceOutputPage(
            snapshot.Source, snapshot.Steps, settings.Geometry, choice,
            [&](bool& changed) -> const TBGRABitmap* {
                // Pages the cache does not hold are made for the export alone: a long export
                // must not push the pages the user works on out of the cache.
                bitmap = RenderPage(snapshot, ops, *cache, false);
                if (!reader)
                    return bitmap.get();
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
    const auto consume = [&](std::size_t i, PipelinePage& page) {
        if (page.Error) {
            try {
                std::rethrow_exception(page.Error);
            } catch (const std::exception& e) {
                throw EExportPageError(settings.FileName, static_cast<int>(i) + 1,
                                       pages.Pages[i].Source.FileName, e.what());
            }
        }
        if (page.UprightTurns != 0 && settings.Turned)
            settings.Turned(static_cast<int>(i), page.UprightTurns);
        session.AddEncodedPage(page.Format, page.Jpeg, page.Width, page.Height,
                               std::move(page.Text));
    };
    // Each worker holds a page being made (a progressive JPEG's decoder needs about one and a
    // half times its bitmap besides); half the cache makes room for them, so that exporting
    // does not take the program past its budget.
    cache->Trim(cache->Budget() / 2);
    PagePipeline pipeline(settings.Threads);
    if (!pipeline.Run(pages.Pages.size(), produce, consume, cancel))
        throw EExportCancelled();
    return session.Finish();
}

} // namespace qv
