#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

class QWidget;

namespace qv {

// Our own pictures, drawn as SVG and kept in the program's resources.
inline const QString SplashArtwork = QStringLiteral(":/splash.svg");
inline const QString ProductArtwork = QStringLiteral(":/product.svg");
inline const QString WindowIconArtwork = QStringLiteral(":/appicon.svg");

// Renders an SVG resource at exactly `size` device-independent pixels, sharp on scaled screens.
QPixmap RenderArtwork(const QString& resource, QSize size);

// The program's window icon.
QIcon WindowIcon();

// Puts a top-level window in the middle of the screen it is on.
void CentreOnScreen(QWidget& window);

// The windows' typeface: "Malgun Gothic", 12 pixels high (a near font where it is missing).
QFont WindowFont();

} // namespace qv
