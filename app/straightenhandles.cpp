/*
 * Lets the user drag four corners over a displayed page and turns them into a straighten step.
 * Corners are kept in page pixels, so they survive a resize of the preview. Paint records where
 * the page lies on screen, and Press and Move use that rectangle to convert the pointer, so a
 * paint must come first.
 */
#include "app/straightenhandles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// Radius of a handle in logical pixels; a press within twice that takes it.
constexpr double HandleRadius = 7.0;

} // namespace

void TStraightenHandles::Begin(PageEdit edit, BitmapCache::Bitmap pixels,
                               const SheetCorners& corners) {
    edit_ = std::move(edit);
    pixels_ = std::move(pixels);
    corners_ = corners;
    held_ = -1;
}

void TStraightenHandles::End() {
    edit_.reset();
    pixels_.reset();
    imageRect_ = QRect();
    held_ = -1;
}

// Call only between Begin and End, since edit_ is dereferenced unchecked. The result is a copy;
// edit_ keeps the step it began with.
PageEdit TStraightenHandles::Placed() const {
    PageEdit edit = *edit_;
    edit.Step = PageStep(corners_);
    return edit;
}

// For a 2000 pixel wide page shown 500 wide from left 10, X 1000 lands at 10 + 250 = 260; ToPage
// reverses this.
QPointF TStraightenHandles::ToScreen(const SheetPoint& p) const {
    return {imageRect_.left() + p.X * imageRect_.width() / pixels_->Width(),
            imageRect_.top() + p.Y * imageRect_.height() / pixels_->Height()};
}

// Divides by the rectangle's size, so callers rule out an empty one first.
SheetPoint TStraightenHandles::ToPage(QPointF p) const {
    return {(p.x() - imageRect_.left()) * pixels_->Width() / imageRect_.width(),
            (p.y() - imageRect_.top()) * pixels_->Height() / imageRect_.height()};
}

void TStraightenHandles::Paint(QImage& bitmap, const QRect& imageRect, double canvasScale) {
    // Stored before the early return, so that Press and Move also see an empty rectangle and
    // decline.
    imageRect_ = imageRect;
    canvasScale_ = canvasScale;
    if (!Active() || imageRect.isEmpty())
        return;
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPolygonF outline;
    for (const SheetPoint& corner : corners_)
        outline << ToScreen(corner);
    // What the straighten leaves out is dimmed, so that the page to be is what stands out.
    QPainterPath outside;
    outside.addRect(QRectF(imageRect));
    QPainterPath inside;
    inside.addPolygon(outline);
    painter.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 90));
    painter.setPen(QPen(QColor(0, 120, 215), 2 * canvasScale));
    painter.drawPolygon(outline);
    const double radius = HandleRadius * canvasScale;
    for (int i = 0; i < 4; ++i) {
        painter.setBrush(i == held_ ? QColor(255, 200, 0) : QColor(255, 255, 255));
        painter.drawEllipse(outline[i], radius, radius);
    }
}

bool TStraightenHandles::Press(QPointF point) {
    if (!Active() || imageRect_.isEmpty())
        return false;
    // At scale 1.5 the reach is 2 * 7 * 1.5 = 21 device pixels. It shrinks to each closer handle
    // found, so the nearest wins where reaches overlap, and the later one on a tie.
    double nearest = 2 * HandleRadius * canvasScale_;
    held_ = -1;
    for (int i = 0; i < 4; ++i) {
        const QPointF d = ToScreen(corners_[std::size_t(i)]) - point;
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= nearest)
            nearest = distance, held_ = i;
    }
    return held_ >= 0;
}

bool TStraightenHandles::Move(QPointF point) {
    // End clears both held_ and the rectangle, so a late move stops here before pixels_ is used.
    if (held_ < 0 || imageRect_.isEmpty())
        return false;
    SheetPoint p = ToPage(point);
    // A little beyond the page, where a scan's level corners lie.
    const double w = pixels_->Width(), h = pixels_->Height();
    // A 2000 pixel wide page allows X from -500 to 2500.
    p.X = std::clamp(p.X, -0.25 * w, 1.25 * w);
    p.Y = std::clamp(p.Y, -0.25 * h, 1.25 * h);
    corners_[std::size_t(held_)] = p;
    return true;
}

} // namespace qv
