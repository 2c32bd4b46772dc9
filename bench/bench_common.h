// Helpers shared by the single-photo benchmarks: reading the photo with libjpeg-turbo itself
// (so the benchmark does not depend on the code it measures) and best-of-N timing.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace qv::bench {

using Clock = std::chrono::steady_clock;

// The JPEG files of `folder` (by extension, any case), in name order.
inline std::vector<std::string> JpegFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".jpg" || ext == ".jpeg")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline qv::TBGRABitmap LoadPhoto(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (file.empty() || tjDecompressHeader3(tj, file.data(), file.size(), &width, &height,
                                            &subsampling, &colourspace) != 0) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    qv::TBGRABitmap bitmap(width, height);
    tjDecompress2(tj, file.data(), file.size(), reinterpret_cast<unsigned char*>(bitmap.Data()),
                  width, width * 4, height, TJPF_BGRA, TJFLAG_ACCURATEDCT);
    tjDestroy(tj);
    return bitmap;
}

// What a child process took, from its start to its end: wall time, processor time (user +
// system, all threads), peak resident memory, and its exit status (-1 when it did not exit).
struct ChildRun {
    double seconds = 0;
    double cpuSeconds = 0;
    long peakMegabytes = 0;
    int status = -1;
};

inline ChildRun WaitForChild(pid_t pid, std::chrono::steady_clock::time_point start) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMegabytes = usage.ru_maxrss / 1024;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best wall time and best processor time (all threads of the process) over `runs` runs.
// Other programs on the machine stretch the wall time of long runs far more than that of a
// short copy; the processor time shows the cost that does not depend on them.
struct TTiming {
    double wall = 1e30;
    double cpu = 1e30;
};

template <typename Body> TTiming Best(int runs, Body body) {
    TTiming best;
    for (int i = 0; i < runs; ++i) {
        const double cpuStart = ProcessSeconds();
        const auto start = Clock::now();
        body();
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
        best.cpu = std::min(best.cpu, ProcessSeconds() - cpuStart);
    }
    return best;
}

} // namespace qv::bench
