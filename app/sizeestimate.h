#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pages/pageexport.h"

class QLabel;
class QStatusBar;
class QTimer;

namespace qv {

class TJobRunner;

// " about 4.2 MB": the size in kilobytes, megabytes or gigabytes (thousands, millions and
// billions of bytes, as the batch mode's --target-size counts them), two figures or more.
QString ApproximateSizeText(std::uint64_t bytes);

// What an estimate is made from, taken on the window's thread.
struct TEstimateInput {
    PagesSnapshot pages;
    PageExportSettings settings;
    // What the pages are made of, in list order: equal keys and settings, equal files.
    std::vector<BitmapCache::Key> keys;
    // Each page's pixel size as made, in list order (see EstimateExportSize).
    std::vector<PixelSize> sizes;
};

// The size the PDF would have if saved now, in the status bar beside the status: worked out
// off the window's thread from a sample of the pages (EstimateExportSize), again a moment
// after the pages or the settings last changed. Shows nothing when there is no page.
class TSizeEstimator : public QObject {
    Q_OBJECT

public:
    // The label goes at the right of `bar`.
    explicit TSizeEstimator(QStatusBar* bar);
    ~TSizeEstimator() override;

    // What the window holds now; none while it may not be read (running work changes it:
    // the window asks again when the work ends).
    std::function<std::optional<TEstimateInput>()> Input;

    // Something the estimate depends on may have changed.
    void Schedule();
    QString Text() const;

signals:
    // A new estimate is shown, or none for a list without pages.
    void Estimated();

private:
    void Start();

    QLabel* label_ = nullptr;
    QTimer* delay_ = nullptr;
    std::unique_ptr<TJobRunner> runner_;
    // What the estimate shown (or being made) was made from.
    std::optional<TEstimateInput> last_;
};

} // namespace qv
