#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>

#include "pages/pagelist.h"
#include "straighten/corners.h"

#include <optional>

namespace qv {

// The four corners of a straighten as handles over the preview: the page's pixels before the
// straighten, the corners on them, and which one the pointer holds. The preview places the
// page's pixels in a rectangle of its own pixels; the handles follow it.
class TStraightenHandles {
public:
    bool Active() const noexcept { return edit_.has_value(); }
    // Shows `corners` over `pixels`, the pixels of `edit.Input`.
    void Begin(PageEdit edit, BitmapCache::Bitmap pixels, const SheetCorners& corners);
    void End();
    // The edit with the corners as placed now.
    PageEdit Placed() const;
    const TBGRABitmap* Pixels() const { return pixels_.get(); }
    int Row() const noexcept { return edit_ ? edit_->Row : 0; }
    const SheetCorners& Corners() const noexcept { return corners_; }

    // Draws the outline and the handles over the page's pixels, shown in `imageRect` of
    // `bitmap` (device pixels).
    void Paint(QImage& bitmap, const QRect& imageRect, double canvasScale);
    // The pointer at a device pixel of the preview: pressed near a handle takes it, moving
    // drags it (to a quarter of the page beyond its edges), releasing lets it go. Press and Move
    // say whether the preview must be drawn again.
    bool Press(QPointF point);
    bool Move(QPointF point);
    void Release() noexcept { held_ = -1; }

private:
    QPointF ToScreen(const SheetPoint& p) const;
    SheetPoint ToPage(QPointF p) const;

    std::optional<PageEdit> edit_;
    BitmapCache::Bitmap pixels_;
    SheetCorners corners_{};
    QRect imageRect_;
    double canvasScale_ = 1;
    int held_ = -1;
};

} // namespace qv
