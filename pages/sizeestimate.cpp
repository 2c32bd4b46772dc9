#include "pages/sizeestimate.h"

#include "layout/size_plan.h"
#include "pages/pageoutput.h"

namespace qv {

namespace {

// One page's image bytes as the export would write them: the file itself where it is kept
// (by the rule ProduceOutputPage follows), else its coding estimated.
std::uint64_t PageBytes(const PageSnapshot& page, const PagesSnapshot& pages, BitmapCache& cache,
                        const PageExportSettings& settings) {
    const OutputSettings& output = settings.Output;
    std::vector<std::uint8_t> file;
    const std::optional<KeptJpeg> kept =
        output.keepJpeg
            ? KeepableSource(page.Source, page.Steps, settings.Geometry, output.dpi, file)
            : std::nullopt;
    if (kept && output.color != ColorMode::Auto && JpegKeepsMode(kept->color, output.color))
        return file.size();
    // Made for the estimate alone: it must not push the pages the user works on out.
    const BitmapCache::Bitmap bitmap = RenderPage(page, pages.Operations, cache, false);
    OutputSettings encoding = output;
    encoding.color = PageColorMode(*bitmap, settings.Geometry, output.dpi, output.color);
    if (kept && JpegKeepsMode(kept->color, encoding.color))
        return file.size();
    return EstimatePageBytes(*bitmap, settings.Geometry, encoding);
}

} // namespace

std::optional<std::uint64_t> EstimateExportSize(const PagesSnapshot& pages,
                                                const PageExportSettings& settings,
                                                const std::atomic<bool>* cancel,
                                                std::size_t samplePages) {
    const std::size_t count = pages.Pages.size();
    if (count == 0)
        return 0;
    const std::shared_ptr<BitmapCache> cache =
        pages.Cache ? pages.Cache : std::make_shared<BitmapCache>(0);
    const std::size_t sampled = std::max<std::size_t>(1, std::min(count, samplePages));
    double images = 0;
    for (std::size_t k = 0; k < sampled; ++k) {
        if (cancel && cancel->load())
            return std::nullopt;
        const std::size_t i = (2 * k + 1) * count / (2 * sampled);
        images += double(PageBytes(pages.Pages[i], pages, *cache, settings));
    }
    if (cancel && cancel->load())
        return std::nullopt;
    return static_cast<std::uint64_t>(images * double(count) / double(sampled)) +
           EstimatedOverhead(count, settings.PageNumbers);
}

} // namespace qv
