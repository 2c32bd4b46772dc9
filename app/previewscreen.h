#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>

namespace qv {

// A paint box with an off-screen picture in device pixels. The picture is redrawn whole, by
// OnRedraw, only when it was marked out of date or the control's size changed; other paints
// copy the stored picture.
class TPreviewScreen : public QWidget {
    Q_OBJECT

public:
    explicit TPreviewScreen(QWidget* parent = nullptr);

    // Fills the freshly sized picture before OnRedraw draws on it.
    QColor Color = Qt::white;
    // Receives the picture (Format_ARGB32_Premultiplied, device pixels) and the scale factor.
    std::function<void(QImage& bitmap, double canvasScale)> OnRedraw;
    std::function<void()> OnResize;
    // The pointer pressed, moved (with a button down) and released over the picture, at a
    // point in device pixels.
    std::function<void(QPointF point)> OnPress;
    std::function<void(QPointF point)> OnDrag;
    std::function<void()> OnRelease;

    // Marks the picture out of date and asks for a paint.
    void RedrawBitmap();
    // Device pixels per logical pixel.
    double CanvasScale() const;
    // The picture as last drawn (brings it up to date first).
    const QImage& Bitmap();
    // How many times the picture has been redrawn: lets tests tell a redraw from a copy.
    int RedrawCount() const noexcept { return redrawCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void UpdateBitmap();

    QImage bitmap_;
    bool outOfDate_ = true;
    int redrawCount_ = 0;
};

} // namespace qv
