// Adding photos as the window adds them (decoded on worker threads, one per core, the pages
// committed in order by the window's thread) against decoding the same files one after the
// other in one thread held to one core, measured in the same run. The photos of PHOTO_DIR are
// repeated to each count. Prints wall time, processor time (user + system) and peak memory of each,
// and the ratio of the wall times. Usage: window_add_bench [--runs N] [PHOTO_DIR] [COUNT...]
// (default build/photos/set 40 300). With --runs the three jobs take turns N times and the
// fastest run of each counts, so that a burst of other work on a shared machine, or memory
// the machine has to find afresh for the first run, weighs on all of them alike.

#include "app/jobrunner.h"
#include "app/pagejobs.h"
#include "imaging/bitmap.h"
#include "imaging/loader.h"
#include "imaging/threads.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TCost {
    double wall = 0;
    double cpu = 0; // user + system, all threads
};

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The peak resident memory since the last ResetPeak() (Linux keeps it in VmHWM).
double PeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

TCost Measure(const std::function<void()>& work) {
    const double cpu = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            ProcessorSeconds() - cpu};
}

// Holds this thread (and the threads it starts) to the first core it may use, or lets it
// use all of them again.
void HoldToOneCore(bool one) {
    static cpu_set_t all = [] {
        cpu_set_t set;
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    cpu_set_t set = all;
    if (one) {
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &set);
                break;
            }
        }
    }
    sched_setaffinity(0, sizeof set, &set);
}

std::vector<std::string> Photos(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".jpg" || extension == ".jpeg" || extension == ".png")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> RepeatedTo(const std::vector<std::string>& photos, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(photos[static_cast<std::size_t>(i) % photos.size()]);
    return paths;
}

// The window's add: its job on its runner, with the window's thread turning an event loop.
qv::TAddReport AddAsTheWindowDoes(const std::vector<std::string>& paths, qv::PageList& pages,
                                  qv::PageStore& store, int threads) {
    qv::TPageJobs jobs(pages, store);
    jobs.threads = threads;
    qv::TJobRunner runner;
    QEventLoop loop;
    qv::TAddReport result;
    runner.Start(jobs.Add(paths, [&](const qv::TAddReport& report, std::exception_ptr) {
        result = report;
        loop.quit();
    }));
    loop.exec();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse(); // as the program runs
    QCoreApplication application(argc, argv);
    int runs = 1;
    int arg = 1;
    if (argc > 2 && std::string(argv[1]) == "--runs") {
        runs = std::max(1, std::atoi(argv[2]));
        arg = 3;
    }
    const std::string folder = argc > arg ? argv[arg] : "build/photos/set";
    std::vector<int> counts;
    for (int i = arg + 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {40, 300};
    const std::vector<std::string> photos = Photos(folder);
    if (photos.empty()) {
        std::fprintf(stderr, "no photos in %s (run bench/photos.sh)\n", folder.c_str());
        return 2;
    }
    std::printf("%zu photos in %s, %d cores, fastest of %d runs\n", photos.size(), folder.c_str(),
                qv::UsableProcessors(), runs);
    int failures = 0;
    for (const int count : counts) {
        const std::vector<std::string> paths = RepeatedTo(photos, count);
        TCost single, windowOne, window;
        double singlePeak = 0, windowPeak = 0;
        qv::TAddReport report;
        std::unique_ptr<qv::PageStore> store;
        std::unique_ptr<qv::PageList> pages;
        const auto keepFastest = [](TCost& best, const TCost& cost) {
            if (best.wall == 0 || cost.wall < best.wall)
                best = cost;
        };
        for (int run = 0; run < runs; ++run) {
            pages.reset();
            store.reset();
            HoldToOneCore(true);
            ResetPeak();
            keepFastest(single, Measure([&] {
                            for (const std::string& path : paths)
                                qv::LoadBitmapFromFile(path);
                        }));
            HoldToOneCore(false);
            singlePeak = std::max(singlePeak, PeakMiB());
            // The same add with its work on the calling thread: what the model costs besides
            // the decoding, and what the second core brings.
            keepFastest(windowOne, Measure([&] {
                            qv::PageStore oneStore;
                            qv::PageList onePages(oneStore);
                            AddAsTheWindowDoes(paths, onePages, oneStore, 1);
                        }));
            ResetPeak();
            store = std::make_unique<qv::PageStore>();
            pages = std::make_unique<qv::PageList>(*store);
            keepFastest(window,
                        Measure([&] { report = AddAsTheWindowDoes(paths, *pages, *store, 0); }));
            windowPeak = std::max(windowPeak, PeakMiB());
        }
        bool inOrder = report.added == count && pages->PageCount() == count;
        for (int row = 1; inOrder && row <= count; ++row)
            inOrder = pages->Row(row).ImageName ==
                      qv::ImageNameOfPath(paths[static_cast<std::size_t>(row - 1)]);
        if (!inOrder) {
            std::printf("%d photos: %d added, pages not in the order given\n", count, report.added);
            ++failures;
            continue;
        }
        std::printf(
            "%4d photos    decoding on one core: wall %6.2f s, user+sys %6.2f s, peak %6.0f "
            "MiB\n"
            "      the window's add, one worker: wall %6.2f s, user+sys %6.2f s\n"
            "   the window's add, one per core: wall %6.2f s, user+sys %6.2f s, peak %6.0f "
            "MiB\n"
            "      wall ratio to one-core decoding %.2f (target at most 0.60), to one "
            "worker %.2f; user+sys ratio %.2f\n",
            count, single.wall, single.cpu, singlePeak, windowOne.wall, windowOne.cpu, window.wall,
            window.cpu, windowPeak, window.wall / single.wall, window.wall / windowOne.wall,
            window.cpu / single.cpu);
    }
    return failures == 0 ? 0 : 1;
}
