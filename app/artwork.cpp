/*
 * Rasterises SVG pictures from the program's resources and gives windows their icon, font and
 * centred position; both picture functions register the resources before using a path.
 */
#include "app/artwork.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QWidget>

// The resources live in a static library: their registration must be pulled in explicitly.
static void InitArtworkResources() {
    Q_INIT_RESOURCE(resources);
}

namespace qv {

namespace {
void EnsureResources() {
    // The static's initialiser runs the registration once, on the first call.
    static const bool done = (InitArtworkResources(), true);
    (void)done;
}
} // namespace

QPixmap RenderArtwork(const QString& resource, QSize size) {
    EnsureResources();
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // At ratio 2, a 100 x 50 size gives 200 x 100 pixels. The ratio is set on the image only after
    // painting, so the painter works in raw pixels.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    image.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(image);
}

void CentreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame includes the title bar, so the whole decorated window is centred.
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

QFont WindowFont() {
    QFont font(QStringLiteral("Malgun Gothic"));
    font.setPixelSize(12);
    return font;
}

QIcon WindowIcon() {
    EnsureResources();
    return QIcon(WindowIconArtwork);
}

} // namespace qv
