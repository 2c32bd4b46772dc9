// The window's page model on many photos, against the batch mode on the same files:
// - adding N photos and exporting them from the model (the window's road, no display), for
//   N = 300 and 1024 by default: wall, user + system, peak memory, and the ratio of the peaks
//   (memory must not grow with the page count);
// - the batch export of the same N files (both decode from the sources): the model's export
//   against it;
// - selecting a page the cache no longer holds, until its preview bitmap is ready (decode and
//   replay of its recipe), and turning and cleaning a selected page against the image
//   operations called directly (what every command cost before pages became recipes).
// Each job is a child process, so that its time and peak memory are its own.
//
// Usage: model_bench PHOTO_FOLDER [COUNTS [THREADS]]   (PHOTO_FOLDER: bench/photos.sh's
// .../set; COUNTS like 300,1024). The photos of 9 to 16 megapixels are used, repeated up to
// each count.

#include "cli/batch.h"
#include "imaging/bitmap.h"
#include "imaging/clean.h"
#include "imaging/rotate.h"
#include "pages/pageexport.h"
#include "pages/pagelist.h"

#include <turbojpeg.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakMegabytes = 0;
    bool ok = false;
};

Measure RunChild(const std::function<int()>& job) {
    std::fflush(stdout); // or the child would print the parent's pending lines again
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        std::_Exit(job());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakMegabytes = usage.ru_maxrss / 1024;
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

qv::TPDFClock FixedClock() {
    qv::TPDFClock clock;
    clock.Now = [] { return qv::EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    clock.UtcOffsetMinutes = [] { return 0; };
    return clock;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Adds the files, then exports them; the export alone is timed and its wall and processor
// seconds are written to `times`.
int ModelJob(const std::vector<std::string>& files, const std::string& output, int threads,
             const std::string& times) {
    qv::PageStore store;
    qv::PageList list(store);
    const qv::AddResult added = list.AddImageFiles(files);
    if (added.Added != static_cast<int>(files.size()))
        return 1;
    qv::PageExportSettings settings;
    settings.Geometry.ApplyPaperSize(4);
    settings.Geometry.MarginLeft = settings.Geometry.MarginTop = settings.Geometry.MarginRight =
        settings.Geometry.MarginBottom = 10;
    settings.PaperIndex = 4;
    settings.FileName = output;
    settings.Clock = FixedClock();
    settings.Threads = threads;
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    // As the window does: the few pages the cache still holds (a few dozen of hundreds) are
    // not decoded again.
    const int written = qv::ExportPages(list.Snapshot(), settings);
    std::ofstream(times) << std::chrono::duration<double>(Clock::now() - start).count() << ' '
                         << CpuSeconds() - cpu;
    return written == added.Added ? 0 : 1;
}

int BatchJob(const std::vector<std::string>& files, const std::string& output, int threads) {
    qv::BatchOptions options;
    options.Files = files;
    options.Output = output;
    options.Quiet = true;
    options.Threads = threads;
    options.Clock = FixedClock();
    std::ostringstream log;
    const int status = qv::RunBatchJob(options, log);
    if (status != qv::BatchExitOk)
        std::cerr << log.str();
    return status;
}

double Seconds(const std::function<void()>& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of three for each figure: selecting an evicted page with the recipes "", "R" and "C",
// and one turn and one cleaning through the model and directly.
int EditJob(const std::string& photo) {
    qv::PageStore store(std::make_shared<qv::BitmapCache>(1)); // nothing stays but the pin
    qv::PageList list(store);
    list.AddImageFiles({photo, photo, photo, photo});
    list.SelectRow(2);
    list.RotateSelectedClockwise();
    list.SelectRow(3);
    list.CleanSelected();
    const char* recipes[] = {"none", "one turn", "one cleaning"};
    for (int row = 1; row <= 3; ++row) {
        double best = 1e30;
        for (int run = 0; run < 3; ++run) {
            list.SelectRow(4); // the page is evicted
            list.SelectRow(row);
            best = std::min(best, Seconds([&] { list.PageBitmap(row); }));
        }
        std::printf("select an evicted page, recipe %-13s until its bitmap is ready: %6.3f s\n",
                    recipes[row - 1], best);
    }
    // Turning and cleaning the selected page with the default budget, as in the window.
    qv::PageStore editStore;
    qv::PageList editList(editStore);
    editList.AddImageFiles({photo});
    const qv::BitmapCache::Bitmap held = editList.PageBitmap(1);
    const qv::TBGRABitmap& pixels = *held;
    double turnModel = 1e30, turnDirect = 1e30, cleanModel = 1e30, cleanDirect = 1e30;
    for (int run = 0; run < 3; ++run) {
        turnDirect = std::min(turnDirect, Seconds([&] { qv::RotateClockwise(pixels); }));
        turnModel = std::min(turnModel, Seconds([&] {
                                 editList.RotateSelectedClockwise();
                                 editList.PageBitmap(1);
                             }));
        editList.Undo();
        qv::TBGRABitmap copy = pixels.Clone();
        cleanDirect = std::min(cleanDirect, Seconds([&] { qv::CleanBitmap(copy); }));
        cleanModel = std::min(cleanModel, Seconds([&] {
                                  editList.CleanSelected();
                                  editList.PageBitmap(1);
                              }));
        editList.Undo();
    }
    std::printf("turn a selected page:  model %6.3f s, directly %6.3f s (ratio %.2f)\n", turnModel,
                turnDirect, turnModel / turnDirect);
    std::printf("clean a selected page: model %6.3f s, directly %6.3f s (ratio %.2f)\n", cleanModel,
                cleanDirect, cleanModel / cleanDirect);
    std::fflush(stdout); // the child ends with _Exit
    return 0;
}

double Megapixels(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    const int status = tjDecompressHeader3(tj, data.data(), data.size(), &w, &h, &sub, &cs);
    tjDestroy(tj);
    return status == 0 ? w * double(h) / 1e6 : 0;
}

} // namespace

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse(); // as the program runs
    if (argc < 2) {
        std::cerr << "Usage: model_bench PHOTO_FOLDER [COUNTS [THREADS]]\n";
        return 2;
    }
    std::vector<std::string> photos;
    double pixels = 0;
    for (const auto& entry : fs::directory_iterator(argv[1])) {
        const double mp = Megapixels(entry.path().string());
        if (mp >= 9 && mp <= 16) {
            photos.push_back(entry.path().string());
            pixels += mp;
        }
    }
    std::sort(photos.begin(), photos.end());
    if (photos.empty()) {
        std::cerr << "no photos of 9 to 16 megapixels in " << argv[1] << '\n';
        return 2;
    }
    std::vector<int> counts;
    std::stringstream list(argc > 2 ? argv[2] : "300,1024");
    for (std::string item; std::getline(list, item, ',');)
        counts.push_back(std::atoi(item.c_str()));
    const int threads = argc > 3 ? std::atoi(argv[3]) : 2;
    const fs::path out = fs::temp_directory_path() / ("model_bench_" + std::to_string(getpid()));
    fs::create_directories(out);
    std::printf("%zu distinct photos of %.1f megapixels on average, %d threads, %ld cores\n",
                photos.size(), pixels / static_cast<double>(photos.size()), threads,
                sysconf(_SC_NPROCESSORS_ONLN));
    bool ok = true;
    std::vector<Measure> models;
    for (const int count : counts) {
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i)
            files.push_back(photos[static_cast<std::size_t>(i) % photos.size()]);
        const std::string times = (out / "times.txt").string();
        const Measure model =
            RunChild([&] { return ModelJob(files, (out / "model.pdf").string(), threads, times); });
        double exportWall = 0, exportCpu = 0;
        std::ifstream(times) >> exportWall >> exportCpu;
        const Measure batch =
            RunChild([&] { return BatchJob(files, (out / "batch.pdf").string(), threads); });
        std::ifstream a(out / "model.pdf", std::ios::binary),
            b(out / "batch.pdf", std::ios::binary);
        const bool same = std::equal(std::istreambuf_iterator<char>(a), {},
                                     std::istreambuf_iterator<char>(b), {});
        std::printf("%5d photos: model add+export  wall %7.1f s  cpu %7.1f s  peak %5ld MB\n",
                    count, model.seconds, model.cpuSeconds, model.peakMegabytes);
        std::printf("             model export      wall %7.1f s  cpu %7.1f s\n", exportWall,
                    exportCpu);
        std::printf("             batch export      wall %7.1f s  cpu %7.1f s  peak %5ld MB\n",
                    batch.seconds, batch.cpuSeconds, batch.peakMegabytes);
        std::printf("             model export / batch export: wall %.2f, cpu %.2f (target <= "
                    "1.10)\n",
                    exportWall / batch.seconds, exportCpu / batch.cpuSeconds);
        std::printf("             PDF size %.0f MB, model and batch files %s\n",
                    static_cast<double>(fs::file_size(out / "batch.pdf")) / 1e6,
                    same ? "identical" : "DIFFER");
        ok = ok && model.ok && batch.ok && same;
        models.push_back(model);
    }
    if (models.size() >= 2)
        std::printf("peak memory %d photos / %d photos: %.2f (target <= 1.10)\n", counts.back(),
                    counts.front(),
                    static_cast<double>(models.back().peakMegabytes) /
                        static_cast<double>(models.front().peakMegabytes));
    const Measure edits = RunChild([&] { return EditJob(photos.front()); });
    fs::remove_all(out);
    return ok && edits.ok ? 0 : 1;
}
