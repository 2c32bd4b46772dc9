#include "app/uAbout.h"

#include "app/artwork.h"
#include "export/release.h"
#include "ui_uAbout.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>

namespace qv {

QUrl ProductPageUrl() {
    // Installed as <prefix>/bin/quireon-varu with the README in <prefix>/share/doc/quireon-varu;
    // a build tree has neither, so the source README stands in.
    const QDir bin(QCoreApplication::applicationDirPath());
    const QStringList candidates = {
        bin.filePath(QStringLiteral("../share/doc/quireon-varu/README.md")),
        bin.filePath(QStringLiteral("README.md")),
        QStringLiteral(QV_SOURCE_README),
    };
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path)) {
            return QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath());
        }
    }
    return QUrl::fromLocalFile(QStringLiteral(QV_SOURCE_README));
}

TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfmAbout>()) {
    ui_->setupUi(this);
    setFont(WindowFont());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(536, 246);
    SetUpTitle();
    ui_->Image1->setPixmap(RenderArtwork(ProductArtwork, QSize(165, 165)));
    ui_->bbnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    connect(ui_->bbnOK, &QPushButton::clicked, this, &QDialog::accept);

    const QUrl page = ProductPageUrl();
    ui_->stHomePage->setText(page.toString());
    ui_->stHomePage->setToolTip(page.toString());
    ui_->stHomePage->setCursor(Qt::PointingHandCursor);
    ui_->stHomePage->installEventFilter(this);
    OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    FormCreate();
}

TfmAbout::~TfmAbout() = default;

void TfmAbout::SetUpTitle() {
    QLabel* title = ui_->Label1;
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, QColor(223, 47, 32));
    title->setPalette(palette);
    // Bold, 16 pixels high; where the window's typeface is missing, a wider stand-in is made
    // smaller until the whole caption fits the label.
    QFont font = WindowFont();
    font.setBold(true);
    for (int pixels = 16; pixels >= 10; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(title->text()) <= title->width())
            break;
    }
    title->setFont(font);
}

void TfmAbout::FormCreate() {
    ui_->laReleaseDate->setText(QStringLiteral("Release date: %1").arg(ReleaseDate));
}

void TfmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Enter right after the window comes up must press OK, whatever had the focus last time.
    ui_->bbnOK->setFocus();
}

bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->stHomePage) {
        switch (event->type()) {
        case QEvent::Enter:
            stHomePageMouseEnter();
            break;
        case QEvent::Leave:
            stHomePageMouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                stHomePageClick();
            }
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfmAbout::stHomePageClick() {
    // A failure to open the page is not reported: the window stays as it is.
    if (OpenUrl) {
        OpenUrl(QUrl(ui_->stHomePage->text()));
    }
}

void TfmAbout::stHomePageMouseEnter() {
    ui_->stHomePage->setCursor(Qt::PointingHandCursor);
    QPalette hover = ui_->stHomePage->palette();
    hover.setColor(QPalette::WindowText, QColor(0, 0, 255));
    ui_->stHomePage->setPalette(hover);
}

void TfmAbout::stHomePageMouseLeave() {
    // An empty palette inherits the window's again: the control's default colour.
    ui_->stHomePage->setPalette(QPalette());
}

} // namespace qv
