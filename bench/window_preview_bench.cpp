// The window's preview of pages it has not shown before (the program under the offscreen
// platform, with the program's own decoders):
// - one 12-megapixel photo selected: the time until a first picture is painted, and until the
//   page's own pixels are;
// - Down held over 30 photos (a selection every 33 ms, as a key's auto-repeat gives): the most
//   decodes under way at once, and the peak memory above the window idle with its pages.
// Prints wall time beside processor time (user + system) and peak memory.
// Usage: window_preview_bench [--full-only] [PHOTO_12MP [PHOTO_DIR]]
//   (default build/photos/photo_4000x3000.jpg build/photos/set); --full-only shows the page
//   only once its full decode is ready, as the window did before pictures decoded small.

#include "app/uMain.h"
#include "imaging/threads.h"
#include "ui_uMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double MemoryMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Decodes under way now, and the most there were.
std::atomic<int> inFlight = 0;
std::atomic<int> mostInFlight = 0;

struct TCounted {
    TCounted() {
        const int now = ++inFlight;
        int most = mostInFlight;
        while (now > most && !mostInFlight.compare_exchange_weak(most, now)) {
        }
    }
    ~TCounted() { --inFlight; }
};

qv::PageImageOperations CountingOperations(bool fullOnly) {
    qv::PageImageOperations ops = qv::DefaultPageImageOperations();
    ops.Load = [load = ops.Load](const qv::PageSource& source) {
        TCounted counted;
        return load(source);
    };
    ops.LoadReduced = [load = ops.LoadReduced](const qv::PageSource& source, qv::ImageSize least) {
        TCounted counted;
        return load(source, least);
    };
    if (fullOnly)
        ops.LoadReduced = {};
    return ops;
}

bool WaitIdle(qv::TfmMain& window) {
    QElapsedTimer timer;
    timer.start();
    while (window.Busy() && timer.elapsed() < 600000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return !window.Busy();
}

QColor Centre(qv::TfmMain& window) {
    const QImage& preview = window.PreviewBitmap();
    return preview.pixelColor(preview.rect().center());
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const bool fullOnly = argc > 1 && std::string(argv[1]) == "--full-only";
    const int arg = fullOnly ? 2 : 1;
    const std::string photo = argc > arg ? argv[arg] : "build/photos/photo_4000x3000.jpg";
    const std::string folder = argc > arg + 1 ? argv[arg + 1] : "build/photos/set";
    std::vector<QString> photos;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        photos.push_back(QString::fromStdString(entry.path().string()));
    std::sort(photos.begin(), photos.end());
    if (photos.size() < 31 || !std::filesystem::exists(photo)) {
        std::fprintf(stderr, "needs %s and 31 photos in %s (run bench/photos.sh)\n", photo.c_str(),
                     folder.c_str());
        return 2;
    }
    qv::TfmMain window(CountingOperations(fullOnly));
    window.resize(1000, 700);
    window.show();
    // Page 1 is shown when the add ends; Down goes over pages 2 to 31; page 32 is the 12 MP
    // photo.
    QStringList names;
    for (int i = 0; i < 31; ++i)
        names << photos[static_cast<std::size_t>(i)];
    names << QString::fromStdString(photo);
    window.AddImageFiles(names);
    if (!WaitIdle(window) || window.Pages().PageCount() != 32) {
        std::fprintf(stderr, "the photos were not added\n");
        return 1;
    }
    QTableWidget* grid = window.Controls().sgPages;
    QElapsedTimer timer;
    timer.start();
    while (window.Store().Cache().Find({1, ""}) == nullptr && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    window.PreviewBitmap();

    // Down held.
    const double idle = MemoryMiB("VmRSS:");
    ResetPeak();
    mostInFlight = inFlight.load();
    double cpu = ProcessorSeconds();
    timer.restart();
    for (int row = 1; row <= 30; ++row) {
        grid->selectRow(row);
        QElapsedTimer repeat;
        repeat.start();
        while (repeat.elapsed() < 33)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    const double held = static_cast<double>(timer.elapsed()) / 1000.0;
    while (window.Store().Cache().Find({31, ""}) == nullptr && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("Down held over 30 pages (%.1f s): at most %d decodes at once (target at most "
                "%u), last page exact after %.2f s, user+sys %.2f s, peak %.0f MiB above idle "
                "%.0f MiB (target at most 300)\n",
                held, mostInFlight.load(), qv::UsableProcessors() + 2,
                static_cast<double>(timer.elapsed()) / 1000.0, ProcessorSeconds() - cpu,
                MemoryMiB("VmHWM:") - idle, idle);

    // The 12 MP photo, not shown before.
    window.PreviewBitmap();
    const QColor before = Centre(window);
    cpu = ProcessorSeconds();
    timer.restart();
    grid->selectRow(31);
    double first = -1, exact = -1;
    while (exact < 0 && timer.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
        // Looking repaints the preview: only until the first picture is there.
        if (first < 0) {
            const QColor now = Centre(window);
            if (now != QColor(Qt::white) && now != before)
                first = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        }
        if (window.Store().Cache().Find({32, ""}) != nullptr) {
            window.PreviewBitmap();
            exact = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        }
    }
    std::printf("12 MP page not shown before: first picture %.0f ms, exact picture %.0f ms, "
                "user+sys %.2f s (target: first within 60 ms)\n",
                first, exact, ProcessorSeconds() - cpu);
    return 0;
}
