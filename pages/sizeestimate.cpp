#include "pages/sizeestimate.h"

#include <cmath>

#include "export/size_plan.h"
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
                                                std::stop_token cancel, std::size_t samplePages,
                                                std::span<const PixelSize> sizes) {
    const std::size_t count = pages.Pages.size();
    if (count == 0)
        return 0;
    const std::shared_ptr<BitmapCache> cache =
        pages.Cache ? pages.Cache : std::make_shared<BitmapCache>(0);
    const std::size_t sampled = std::max<std::size_t>(1, std::min(count, samplePages));
    // What page i is taken to cost beside the others: its file's bytes at its own size; made
    // smaller, its pixels kept under the resolution limit, times its file's bytes per pixel
    // counted the less the more it loses (the fine detail and noise those bytes pay for
    // go with the lost pixels).
    const bool sized = sizes.size() == count;
    const auto weight = [&](std::size_t i) {
        double bytes = double(pages.Pages[i].Source.ReadBytes());
        if (sized && sizes[i].width > 0 && sizes[i].height > 0) {
            const PixelSize kept =
                SizeForDpi(settings.Geometry, sizes[i].width, sizes[i].height, settings.Output.dpi);
            const double pixels = double(sizes[i].width) * double(sizes[i].height);
            const double share = double(kept.width) * kept.height / pixels;
            bytes = double(kept.width) * kept.height * std::pow(bytes / pixels, share * share);
        }
        return bytes;
    };
    double images = 0;
    double sampledSources = 0;
    for (std::size_t k = 0; k < sampled; ++k) {
        if (cancel.stop_requested())
            return std::nullopt;
        const std::size_t i = (2 * k + 1) * count / (2 * sampled);
        images += double(PageBytes(pages.Pages[i], pages, *cache, settings));
        sampledSources += weight(i);
    }
    if (cancel.stop_requested())
        return std::nullopt;
    // The other pages are taken to be like the sample in proportion to their weights: a
    // photo of twice the bytes has about twice the pixels or the detail. Pages whose files
    // cannot be measured count as the sample's average page.
    double allSources = 0;
    bool measurable = sampledSources > 0;
    for (std::size_t i = 0; measurable && i < count; ++i) {
        const double bytes = weight(i);
        measurable = bytes > 0;
        allSources += bytes;
    }
    const double scale = measurable ? allSources / sampledSources : double(count) / double(sampled);
    return static_cast<std::uint64_t>(images * scale) +
           EstimatedOverhead(count, settings.PageNumbers);
}

} // namespace qv
