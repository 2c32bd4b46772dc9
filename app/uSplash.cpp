#include "app/uSplash.h"

#include "app/artwork.h"
#include "export/release.h"
#include "ui_uSplash.h"

namespace qv {

namespace {
constexpr int SplashMinimumMs = 3000;
}

TfmSplash::TfmSplash(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TfmSplash>()) {
    ui_->setupUi(this);
    setFont(WindowFont());
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setFixedSize(494, 204);
    CentreOnScreen(*this);
    ui_->Image1->setPixmap(RenderArtwork(SplashArtwork, QSize(490, 200)));
    // The design leaves the timer at the toolkit's defaults; FormShow sets the real wait.
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    // A coarse timer may fire up to 5 % early; the splash must stay its full time.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TfmSplash::Timer1Timer);
    FormCreate();
}

TfmSplash::~TfmSplash() = default;

void TfmSplash::FormCreate() {
    ui_->laReleaseDate->setText(QStringLiteral("Release date: %1").arg(ReleaseDate));
}

void TfmSplash::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!showHandled_) {
        showHandled_ = true;
        FormShow();
    }
}

void TfmSplash::FormShow() {
    SplashDone = false;
    Timer1->setInterval(SplashMinimumMs);
    Timer1->start();
}

void TfmSplash::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    Timer1->stop();
    SplashDone = true;
    hide();
}

void TfmSplash::Timer1Timer() {
    Timer1->stop();
    SplashDone = true;
}

} // namespace qv
