#include "app/sizeestimate.h"

#include "app/jobrunner.h"
#include "pages/sizeestimate.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <cmath>

namespace qv {

namespace {

// Long enough for a spin box held down or a burst of pages arriving to ask once.
constexpr int DelayMilliseconds = 300;
// Pages made for one estimate: a second or two of work off the window's thread.
constexpr std::size_t EstimateSamplePages = 6;

bool SameSize(const OutputSettings& a, const OutputSettings& b) {
    return a.dpi == b.dpi && a.color == b.color && a.quality == b.quality &&
           a.keepJpeg == b.keepJpeg;
}

bool SameGeometry(const PageGeometry& a, const PageGeometry& b) {
    return a.PaperWidthMm == b.PaperWidthMm && a.PaperHeightMm == b.PaperHeightMm &&
           a.MarginLeft == b.MarginLeft && a.MarginRight == b.MarginRight &&
           a.MarginTop == b.MarginTop && a.MarginBottom == b.MarginBottom;
}

// The document information changes a file by a few bytes: no new estimate for it.
bool SameEstimate(const TEstimateInput& a, const TEstimateInput& b) {
    return a.keys == b.keys && SameGeometry(a.settings.Geometry, b.settings.Geometry) &&
           a.settings.PageNumbers == b.settings.PageNumbers &&
           SameSize(a.settings.Output, b.settings.Output);
}

} // namespace

QString ApproximateSizeText(std::uint64_t bytes) {
    struct Unit {
        double size;
        const char* name;
    };
    static constexpr Unit Units[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "KB"}};
    for (const Unit& unit : Units) {
        const double value = double(bytes) / unit.size;
        if (value >= 1 || unit.size == 1e3) {
            // Two figures at least: "4.2 MB", "42 MB", "420 MB"; never "0 KB".
            const int decimals = value < 10 ? 1 : 0;
            return QStringLiteral(" about %1 %2")
                .arg(std::max(value, 0.1), 0, 'f', decimals)
                .arg(QLatin1String(unit.name));
        }
    }
    return {};
}

TSizeEstimator::TSizeEstimator(QStatusBar* bar)
    : QObject(bar), runner_(std::make_unique<TJobRunner>()) {
    label_ = new QLabel(bar);
    label_->setObjectName(QStringLiteral("lbSizeEstimate"));
    label_->setToolTip(QStringLiteral("The PDF's size with these settings, estimated from a "
                                      "sample of the pages"));
    label_->hide();
    bar->addPermanentWidget(label_);
    delay_ = new QTimer(this);
    delay_->setSingleShot(true);
    delay_->setInterval(DelayMilliseconds);
    connect(delay_, &QTimer::timeout, this, &TSizeEstimator::Start);
}

// Waits for a running estimate's thread: it reads the pages' cache.
TSizeEstimator::~TSizeEstimator() = default;

void TSizeEstimator::Schedule() {
    delay_->start();
}

QString TSizeEstimator::Text() const {
    return label_->isHidden() ? QString() : label_->text();
}

void TSizeEstimator::Start() {
    std::optional<TEstimateInput> input = Input ? Input() : std::nullopt;
    if (!input)
        return;
    if (input->pages.Pages.empty()) {
        runner_->Cancel();
        last_.reset();
        label_->hide();
        emit Estimated();
        return;
    }
    if (last_ && SameEstimate(*last_, *input))
        return;
    runner_->Cancel();
    last_ = input;
    label_->setText(QStringLiteral(" File size: estimating…"));
    label_->show();
    auto result = std::make_shared<std::optional<std::uint64_t>>();
    auto shared = std::make_shared<TEstimateInput>(std::move(*input));
    TJob job;
    // The snapshot holds what the pages are made of: the work reads nothing of the window.
    job.detached = true;
    job.work = [shared, result](TJobControl& control) {
        const std::optional<std::uint64_t> bytes =
            EstimateExportSize(shared->pages, shared->settings, control.StopToken(),
                               EstimateSamplePages, shared->sizes);
        control.Post([result, bytes] { *result = bytes; });
    };
    job.finished = [this, result](std::exception_ptr error, bool cancelled) {
        if (cancelled)
            return;
        if (error || !*result) {
            // A page that cannot be made shows when the file is saved; no size to tell.
            label_->hide();
            return;
        }
        label_->setText(QStringLiteral(" File size:") + ApproximateSizeText(**result));
        emit Estimated();
    };
    runner_->Start(std::move(job));
}

} // namespace qv
