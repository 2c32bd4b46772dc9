/*
 * Remembers one converted page and remakes it when the page, colour mode or scaled size changes.
 * Look answers at once: with the page, with the finished look, or with null while a background job
 * runs. The job's finished callback stores the look and emits Ready, after which the same call to
 * Look returns it.
 */
#include "app/previewlook.h"

#include "app/jobrunner.h"
#include "imaging/page_color.h"

namespace qv {

TPreviewLook::TPreviewLook(QObject* parent)
    : QObject(parent), runner_(std::make_unique<TJobRunner>()) {}

TPreviewLook::~TPreviewLook() = default;

BitmapCache::Bitmap TPreviewLook::Look(const BitmapCache::Bitmap& page,
                                       const PageGeometry& geometry, const OutputSettings& output) {
    if (!page || output.color == ColorMode::Color)
        return page;
    // The key takes the scaled pixel size, not the dpi, so limits that give the same size share
    // one look.
    const TKey key{page.get(), output.color,
                   SizeForDpi(geometry, page->Width(), page->Height(), output.dpi)};
    if (key == key_ && page == page_)
        return making_ ? nullptr : look_;
    // A cancelled job's finished callback returns early, so it leaves making_ alone, which by then
    // belongs to the new request.
    runner_->Cancel();
    key_ = key;
    page_ = page;
    look_ = nullptr;
    making_ = true;
    auto result = std::make_shared<BitmapCache::Bitmap>();
    TJob job;
    job.detached = true;
    // The captured shared pointer keeps the page alive if another is selected meanwhile.
    job.work = [page, geometry, output, result](TJobControl& control) {
        // As the export: made smaller to the limit first, then the mode chosen and applied.
        const std::optional<TBGRABitmap> scaled = ScaledForDpi(*page, geometry, output.dpi);
        control.CheckCancelled();
        const TBGRABitmap& pixels = scaled ? *scaled : *page;
        const ColorMode mode = ResolveColorMode(pixels, output.color);
        BitmapCache::Bitmap look = page;
        if (mode != ColorMode::Color)
            look = std::make_shared<const TBGRABitmap>(PreviewInColorMode(pixels, mode));
        control.Post([result, look] { *result = look; });
    };
    job.finished = [this, result](std::exception_ptr error, bool cancelled) {
        if (cancelled)
            return;
        making_ = false;
        // A page the conversion fails on is shown as it is.
        look_ = error || !*result ? page_ : *result;
        emit Ready();
    };
    runner_->Start(std::move(job));
    return nullptr;
}

} // namespace qv
