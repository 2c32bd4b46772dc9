#include "pages/pageexport.h"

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
    const auto produce = [&](std::size_t i, PipelinePage& page) {
        // Pages the cache does not hold are made for the export alone: a long export must
        // not push the pages the user works on out of the cache.
        const BitmapCache::Bitmap bitmap = RenderPage(pages.Pages[i], ops, *cache, false);
        page.Width = bitmap->Width();
        page.Height = bitmap->Height();
        ops.Encode(*bitmap, page.Jpeg);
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
        session.AddJpegPage(page.Jpeg, page.Width, page.Height);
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
