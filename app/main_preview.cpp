// The main window's preview: the selected page drawn on its sheet as the PDF will show it,
// with its pixels made off the window's thread when the cache no longer has them.
#include "app/preview.h"
#include "app/previewlook.h"
#include "app/uMain.h"
#include "ui_uMain.h"

#include <QImage>
#include <QRect>

#include <algorithm>
#include <utility>

namespace qv {

void TfmMain::RequestPreviewRedraw() {
    ui_->BGRAVirtualScreen1->RedrawBitmap();
}

const QImage& TfmMain::PreviewBitmap() {
    return ui_->BGRAVirtualScreen1->Bitmap();
}

void TfmMain::BGRAVirtualScreen1Resize() {
    RequestPreviewRedraw();
}

// A page whose pixels left the cache is decoded and replayed off the window's thread; the
// preview shows the sheet without it until a first picture arrives (a photo decoded at about
// the size shown), and that picture until the page's own pixels do. A newer request cancels
// the one under way, whose pictures are then dropped.
BitmapCache::Bitmap TfmMain::PreviewImage(int row, ImageSize& placed, ImageSize shown) {
    const PageSnapshot snapshot = pages_.SnapshotOf(row);
    const BitmapCache::Key key = snapshot.Key();
    // A render of another page is of no more use.
    if (previewRunner_->Busy() && renderingKey_ != key)
        previewRunner_->Cancel();
    if (previewImage_ && previewKey_ == key)
        return previewImage_;
    if (BitmapCache::Bitmap cached = store_.Cache().Find(key)) {
        previewKey_ = key;
        previewImage_ = cached;
        return cached;
    }
    if (!previewRunner_->Busy()) {
        renderingKey_ = key;
        previewRunner_->Start(jobs_->Render(
            snapshot, shown, [this, key](BitmapCache::Bitmap bitmap, bool exact, ImageSize full) {
                if (exact) {
                    previewKey_ = key;
                    previewImage_ = std::move(bitmap);
                    quickImage_.reset();
                } else {
                    quickKey_ = key;
                    quickImage_ = std::move(bitmap);
                    quickPlaced_ = full;
                }
                RequestPreviewRedraw();
            }));
    }
    if (!quickImage_ || quickKey_ != key)
        return nullptr;
    placed = quickPlaced_;
    return quickImage_;
}

void TfmMain::BGRAVirtualScreen1Redraw(QImage& bitmap, double canvasScale) {
    PreviewPage page;
    page.selectedRow = pages_.Selected();
    page.pageCount = pages_.PageCount();
    page.pageNumbers = ui_->chkPageNo->isChecked();
    BitmapCache::Bitmap image;
    if (page.selectedRow >= 1 && !straighten_.Active()) {
        // The page's size as its bitmap will have it: the source's, turned by the steps.
        const PageEntry& entry = store_.Entry(pages_.StoreIndexOf(page.selectedRow));
        const bool across =
            std::count_if(entry.Steps.begin(), entry.Steps.end(),
                          [](char step) { return step != static_cast<char>(RecipeStep::Clean); }) %
                2 ==
            1;
        const QRect target = ComputePreviewLayout(bitmap.width(), bitmap.height(), geometry_,
                                                  across ? entry.Height : entry.Width,
                                                  across ? entry.Width : entry.Height)
                                 .image;
        ImageSize placed;
        image = PreviewImage(page.selectedRow, placed, {target.width(), target.height()});
        page.placedWidth = placed.width;
        page.placedHeight = placed.height;
    }
    // In grey or black and white the page as the PDF will show it.
    const BitmapCache::Bitmap shown = look_ ? look_->Look(image, geometry_, Output()) : image;
    page.image = straighten_.Active() ? straighten_.Pixels() : shown.get();
    PaintPreview(bitmap, canvasScale, geometry_, page);
    if (straighten_.Active())
        straighten_.Paint(
            bitmap,
            ComputePreviewLayout(bitmap.width(), bitmap.height(), geometry_, page.image).image,
            canvasScale);
}

} // namespace qv
