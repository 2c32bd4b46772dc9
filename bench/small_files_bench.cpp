// The batch mode's small-file options on a folder of photos: file size, the loss against the
// default's pages (PSNR of the pages rendered by pdftoppm at 100 dpi) and the cost. Each run
// is a child process of its own, so that its wall time, processor time (user + system) and
// peak memory are its own. Ratios are against baselines measured in the same run: the default
// export for --dpi and --target-size, and for --keep-jpeg the inherent work of reading every
// photo and writing its bytes once (a copy of the photos into one file).
//
// Usage: small_files_bench PHOTO_FOLDER [TARGET_BYTES [RUNS]]   (the folder made by
// bench/photos.sh: .../set; TARGET_BYTES default 3800000). With RUNS every job runs RUNS
// times and the fastest run counts.

#include "bench/bench_common.h"
#include "cli/batch.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// Fields are filled by position in RunChild, so their order matters there. Status starts at -1, so
// a job that was never run doesn't read as a success.
struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user + system, all threads
    long peakMegabytes = 0;
    int status = -1;
};

// The clock starts before fork(), so the wall time includes creating the child. The job's return
// value becomes the child's exit status and comes back in Measure::status.
Measure RunChild(const std::function<int()>& job) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // _Exit runs no exit handlers or static destructors and doesn't flush stdio, so output the
        // parent still had buffered at the fork isn't written a second time.
        std::_Exit(job());
    }
    const qv::bench::ChildRun run = qv::bench::WaitForChild(pid, start);
    return {run.seconds, run.cpuSeconds, run.peakMegabytes, run.status};
}

// Keeps the whole measure of the run with the least wall time, so the processor time, peak memory
// and status all belong to one run rather than being the best of each.
Measure Fastest(int runs, const std::function<int()>& job) {
    Measure best;
    for (int i = 0; i < runs; ++i) {
        const Measure m = RunChild(job);
        // The first run is taken unconditionally: best starts at 0 seconds, which no real run
        // could beat.
        if (i == 0 || m.seconds < best.seconds) {
            best = m;
        }
    }
    return best;
}

// Every photo read and its bytes written once into one file.
int CopyPhotos(const std::vector<std::string>& files, const std::string& output) {
    std::ofstream out(output, std::ios::binary);
    std::vector<char> data;
    for (const std::string& file : files) {
        // Opened at the end so that tellg() gives the file's size; the seek back to 0 must come
        // before the read.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        data.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // A failed write leaves the stream in a failed state, so one test after the loop also covers
    // earlier photos.
    return out ? 0 : 1;
}

int Batch(const std::vector<std::string>& files, const std::string& output,
          const qv::OutputSettings& settings) {
    qv::BatchOptions options;
    options.Files = files;
    options.Output = output;
    options.Quiet = true;
    options.Settings = settings;
    // A fixed time and a zero UTC offset give each run the same clock, whenever and wherever the
    // benchmark is started.
    options.Clock.Now = [] { return qv::EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    options.Clock.UtcOffsetMinutes = [] { return 0; };
    std::ostringstream log;
    const int status = qv::RunBatchJob(options, log);
    // The log is shown only on failure, which keeps the report readable.
    if (status != qv::BatchExitOk) {
        std::cerr << log.str();
    }
    return status;
}

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

// A binary PPM as pdftoppm writes it.
Image ReadPpm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Image image;
    in >> magic >> image.width >> image.height >> maxValue;
    // Extraction stops right after the maximum value; this drops the one whitespace byte before
    // the pixels. Left in, it would shift each sample by one byte.
    in.get();
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    in.read(reinterpret_cast<char*>(image.rgb.data()),
            static_cast<std::streamsize>(image.rgb.size()));
    return image;
}

// Every entry in the folder is returned as a page, so each PDF needs a folder of its own.
std::vector<fs::path> Render(const fs::path& pdf, const fs::path& folder) {
    fs::create_directories(folder);
    const std::string command =
        "pdftoppm -r 100 '" + pdf.string() + "' '" + (folder / "p").string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::cerr << "pdftoppm fails on " << pdf << '\n';
    }
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(folder)) {
        pages.push_back(entry.path());
    }
    // Directory order is unspecified. pdftoppm pads its page numbers with zeros, so sorting by
    // name gives page order, which Compare relies on to pair pages by index.
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Both values are in decibels, higher meaning closer to the reference; zeros mean that the pages
// could not be compared.
struct Loss {
    double psnr = 0;  // over all pages
    double least = 0; // the worst page's
};

// Squared errors are pooled over all pages before the conversion to decibels, so psnr isn't the
// mean of the page values. Two pages of equal size with mean squared errors 1 and 9 have 48.1 and
// 38.6 dB; the pooled error is 5, which gives 41.1 dB, and least is 38.6.
Loss Compare(const std::vector<fs::path>& reference, const std::vector<fs::path>& pages) {
    if (reference.size() != pages.size() || pages.empty()) {
        return {};
    }
    double total = 0;
    double count = 0;
    double least = 1e9;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const Image a = ReadPpm(reference[i]);
        const Image b = ReadPpm(pages[i]);
        if (a.rgb.size() != b.rgb.size()) {
            return {};
        }
        double sum = 0;
        for (std::size_t k = 0; k < a.rgb.size(); ++k) {
            const double d = double(a.rgb[k]) - double(b.rgb[k]);
            sum += d * d;
        }
        const double mse = sum / double(a.rgb.size());
        // Identical pages have no error and would give an infinite ratio, so 99 dB stands in for
        // it.
        least = std::min(least, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0);
        total += sum;
        count += double(a.rgb.size());
    }
    const double mse = total / count;
    return {mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0, least};
}

} // namespace

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse(); // as the program runs
    if (argc < 2) {
        std::cerr << "Usage: small_files_bench PHOTO_FOLDER [TARGET_BYTES [RUNS]]\n";
        return 2;
    }
    std::vector<std::string> files = qv::bench::JpegFilesIn(argv[1]);
    if (files.empty()) {
        std::cerr << "no JPEG files in " << argv[1] << '\n';
        return 2;
    }
    const std::uint64_t target = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3800000;
    // atoi gives 0 for text that isn't a number; the lower bound of 1 makes sure that each job
    // runs.
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    // The process id keeps benchmarks running at the same time out of each other's files.
    const fs::path out =
        fs::temp_directory_path() / ("small_files_bench_" + std::to_string(getpid()));
    fs::create_directories(out);
    CopyPhotos(files, (out / "warm").string()); // every photo in the page cache

    qv::OutputSettings defaults;
    qv::OutputSettings small;
    small.dpi = 150;
    small.quality = 60;
    qv::OutputSettings keep;
    keep.keepJpeg = true;
    qv::OutputSettings sized;
    sized.targetSize = target;

    struct Job {
        const char* name;
        fs::path pdf;
        Measure measure;
        // Points at a measure held elsewhere in main, either in the jobs array or in copy, so both
        // must stay in place until the report is printed.
        const Measure* base = nullptr;
        const char* baseName = "";
    };
    const Measure copy =
        Fastest(runs, [&] { return CopyPhotos(files, (out / "copy.bin").string()); });
    Job jobs[] = {{"default", out / "default.pdf", {}},
                  {"--dpi 150 --quality 60", out / "dpi150.pdf", {}},
                  {"--keep-jpeg", out / "keep.pdf", {}},
                  {"--target-size", out / "target.pdf", {}}};
    // Parallel to jobs: entry j holds the settings for jobs[j], so the two lists must change
    // together.
    const qv::OutputSettings* settings[] = {&defaults, &small, &keep, &sized};
    for (std::size_t j = 0; j < std::size(jobs); ++j) {
        jobs[j].measure =
            Fastest(runs, [&] { return Batch(files, jobs[j].pdf.string(), *settings[j]); });
    }
    for (Job& job : jobs) {
        job.base = &jobs[0].measure;
        job.baseName = "default";
    }
    // Index 2 is --keep-jpeg, the one job measured against the plain copy.
    jobs[2].base = &copy;
    jobs[2].baseName = "copy";

    // Rendering waits until all jobs are measured, so pdftoppm doesn't compete with them.
    const std::vector<fs::path> reference = Render(jobs[0].pdf, out / "r_default");
    std::printf("%zu photos (%.1f MB), %d cores, fastest of %d runs; target %llu bytes\n",
                files.size(), double(fs::file_size(out / "copy.bin")) / 1e6,
                static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), runs,
                static_cast<unsigned long long>(target));
    std::printf("%-24s wall %6.2f s  cpu %6.2f s  peak %5ld MB\n", "copy of the photos",
                copy.seconds, copy.cpuSeconds, copy.peakMegabytes);
    bool ok = copy.status == 0;
    for (std::size_t j = 0; j < std::size(jobs); ++j) {
        const Job& job = jobs[j];
        const double size = double(fs::file_size(job.pdf));
        // The default is its own reference, so it gets the value for identical pages without being
        // rendered again.
        const Loss loss =
            j == 0 ? Loss{99, 99}
                   : Compare(reference, Render(job.pdf, out / ("r" + std::to_string(j))));
        std::printf("%-24s %8.2f MB (%.3f of default)  PSNR %5.1f dB (worst page %5.1f)  wall "
                    "%6.2f s (%.2f of %s)  cpu %6.2f s (%.2f)  peak %5ld MB%s\n",
                    job.name, size / 1e6, size / double(fs::file_size(jobs[0].pdf)), loss.psnr,
                    loss.least, job.measure.seconds, job.measure.seconds / job.base->seconds,
                    job.baseName, job.measure.cpuSeconds,
                    job.measure.cpuSeconds / job.base->cpuSeconds, job.measure.peakMegabytes,
                    job.measure.status == 0 ? "" : "  FAILED");
        ok = ok && job.measure.status == 0;
    }
    // Compared in exact bytes, with equality allowed: for a target of 3800000, a file of 3800001
    // bytes is above it and makes the benchmark exit with 1 even if every job succeeded.
    const bool within = fs::file_size(jobs[3].pdf) <= target;
    std::printf("--target-size file %s the target\n", within ? "within" : "ABOVE");
    ok = ok && within;
    fs::remove_all(out);
    return ok ? 0 : 1;
}
