// The batch command line on a folder of photos (decode every file, then export the PDF)
// against libjpeg-turbo decoding and re-encoding the same files with the export's settings
// in one loop with reused buffers. Each run is a child process of its own, so that its wall
// time and peak memory are its own.
//
// Usage: batch_bench PHOTO_FOLDER [MAX_FILES [RUNS]]   (the folder made by bench/photos.sh:
// .../set). With RUNS the three jobs take turns RUNS times and the fastest run of each counts,
// so that a burst of other work on a shared machine weighs on all of them alike.

#include "bench/bench_common.h"
#include "cli/batch.h"
#include "imaging/bitmap.h"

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

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user + system, all threads
    long peakMegabytes = 0;
    bool ok = false;
};

// Runs `job` in a child process; its exit status 0 means success.
Measure RunChild(const std::function<int()>& job) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::_Exit(job());
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakMegabytes = usage.ru_maxrss / 1024;
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

// Reads the whole file into `data`, reusing its memory.
void ReadInto(const std::string& path, std::vector<unsigned char>& data) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    data.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::vector<unsigned char> data;
    ReadInto(path, data);
    return data;
}

// libjpeg-turbo alone: decode to BGRA and encode at quality 75, 4:2:0, accurate DCT, with the
// file, pixel and JPEG buffers reused from file to file.
int TurboDecodeEncode(const std::vector<std::string>& files) {
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> data;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    unsigned long total = 0;
    for (const std::string& file : files) {
        ReadInto(file, data);
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(decoder, data.data(), data.size(), &width, &height, &subsampling,
                                &colourspace) != 0) {
            return 1;
        }
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        if (pixels.size() < bytes) {
            pixels.resize(bytes);
        }
        if (tjDecompress2(decoder, data.data(), data.size(), pixels.data(), width, 0, height,
                          TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0 ||
            tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_BGRA, &jpeg, &jpegSize,
                        TJSAMP_420, 75, TJFLAG_ACCURATEDCT) != 0) {
            return 1;
        }
        total += jpegSize;
    }
    tjFree(jpeg);
    tjDestroy(decoder);
    tjDestroy(encoder);
    return total > 0 ? 0 : 1;
}

int Batch(const std::vector<std::string>& files, const std::string& output, int threads) {
    qv::BatchOptions options;
    options.Files = files;
    options.Output = output;
    options.Quiet = true;
    options.Threads = threads;
    // A fixed time, so that both runs must write the same bytes.
    options.Clock.Now = [] { return qv::EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    options.Clock.UtcOffsetMinutes = [] { return 0; };
    std::ostringstream log;
    const int status = qv::RunBatchJob(options, log);
    if (status != qv::BatchExitOk) {
        std::cerr << log.str();
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    qv::ReturnLargeBlocksToSystem(); // as the program runs
    if (argc < 2) {
        std::cerr << "Usage: batch_bench PHOTO_FOLDER [MAX_FILES [RUNS]]\n";
        return 2;
    }
    std::vector<std::string> files = qv::bench::JpegFilesIn(argv[1]);
    if (argc > 2) {
        files.resize(std::min(files.size(), static_cast<std::size_t>(std::atoi(argv[2]))));
    }
    if (files.empty()) {
        std::cerr << "no JPEG files in " << argv[1] << '\n';
        return 2;
    }
    const fs::path out = fs::temp_directory_path() / ("batch_bench_" + std::to_string(getpid()));
    fs::create_directories(out);

    // Read every file once so that all runs find them in the page cache.
    for (const std::string& file : files) {
        ReadFile(file);
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    Measure base, one, two;
    // Any failed run fails the job.
    const auto keepFastest = [](Measure& best, const Measure& m) {
        const bool ok = (best.seconds == 0 || best.ok) && m.ok;
        if (best.seconds == 0 || m.seconds < best.seconds) {
            best = m;
        }
        best.ok = ok;
    };
    for (int run = 0; run < runs; ++run) {
        keepFastest(base, RunChild([&] { return TurboDecodeEncode(files); }));
        keepFastest(one, RunChild([&] { return Batch(files, (out / "one.pdf").string(), 1); }));
        keepFastest(two, RunChild([&] { return Batch(files, (out / "two.pdf").string(), 2); }));
    }
    const bool same = ReadFile((out / "one.pdf").string()) == ReadFile((out / "two.pdf").string());
    fs::remove_all(out);

    // Wall time is what the targets are about; CPU time shows the work when the machine is
    // shared with other jobs.
    std::printf("%zu photos, %d cores, fastest of %d runs\n", files.size(),
                static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), runs);
    const auto line = [&](const char* name, const Measure& m, const char* target) {
        std::printf("%-30s wall %6.2f s (ratio %.2f%s)  cpu %6.2f s (ratio %.2f)  peak %5ld MB\n",
                    name, m.seconds, m.seconds / base.seconds, target, m.cpuSeconds,
                    m.cpuSeconds / base.cpuSeconds, m.peakMegabytes);
    };
    line("libjpeg-turbo decode+encode", base, "");
    line("batch, one thread", one, ", target <= 1.1");
    line("batch, two threads", two, "");
    std::printf("PDF files of both batch runs %s\n", same ? "identical" : "DIFFER");
    return base.ok && one.ok && two.ok && same ? 0 : 1;
}
