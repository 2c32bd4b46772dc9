#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace qv {

// Our own pictures, drawn as SVG and kept in the program's resources.
inline const QString SplashArtwork = QStringLiteral(":/splash.svg");
inline const QString ProductArtwork = QStringLiteral(":/product.svg");
inline const QString WindowIconArtwork = QStringLiteral(":/appicon.svg");

// Renders an SVG resource at exactly `size` device-independent pixels, sharp on scaled screens.
QPixmap RenderArtwork(const QString& resource, QSize size);

// The program's window icon.
QIcon WindowIcon();

} // namespace qv
