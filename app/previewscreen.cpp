/*
 * Paints from a stored image, which UpdateBitmap rebuilds through OnRedraw when it is stale, and
 * passes left-button input on in device pixels. RedrawBitmap only sets a flag, so several calls
 * before the next paint cost one redraw.
 */
#include "app/previewscreen.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace qv {

TPreviewScreen::TPreviewScreen(QWidget* parent) : QWidget(parent) {
    // paintEvent covers the whole widget, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

double TPreviewScreen::CanvasScale() const {
    return devicePixelRatioF();
}

void TPreviewScreen::RedrawBitmap() {
    outOfDate_ = true;
    update();
}

void TPreviewScreen::UpdateBitmap() {
    const double scale = CanvasScale();
    // A width of 101 at scale 1.5 gives 151.5, rounded to 152.
    const QSize size(static_cast<int>(std::lround(width() * scale)),
                     static_cast<int>(std::lround(height() * scale)));
    if (!outOfDate_ && bitmap_.size() == size)
        return;
    if (bitmap_.size() != size)
        bitmap_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    // A kept image still has the ratio set after its last redraw; at 1.0 OnRedraw draws in device
    // pixels.
    bitmap_.setDevicePixelRatio(1.0);
    bitmap_.fill(Color);
    // Cleared before OnRedraw, so a RedrawBitmap call made while drawing still marks the next
    // paint.
    outOfDate_ = false;
    ++redrawCount_;
    if (OnRedraw && !bitmap_.isNull())
        OnRedraw(bitmap_, scale);
    // With the ratio set, drawing at (0, 0) fills the widget's logical size.
    bitmap_.setDevicePixelRatio(scale);
}

const QImage& TPreviewScreen::Bitmap() {
    UpdateBitmap();
    return bitmap_;
}

void TPreviewScreen::paintEvent(QPaintEvent*) {
    UpdateBitmap();
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), bitmap_);
}

void TPreviewScreen::mousePressEvent(QMouseEvent* event) {
    if (OnPress && event->button() == Qt::LeftButton)
        OnPress(event->position() * CanvasScale());
    QWidget::mousePressEvent(event);
}

void TPreviewScreen::mouseMoveEvent(QMouseEvent* event) {
    // A move event's button() is always NoButton, so the held buttons are tested instead.
    if (OnDrag && (event->buttons() & Qt::LeftButton))
        OnDrag(event->position() * CanvasScale());
    QWidget::mouseMoveEvent(event);
}

void TPreviewScreen::mouseReleaseEvent(QMouseEvent* event) {
    if (OnRelease && event->button() == Qt::LeftButton)
        OnRelease();
    QWidget::mouseReleaseEvent(event);
}

void TPreviewScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize();
}

} // namespace qv
