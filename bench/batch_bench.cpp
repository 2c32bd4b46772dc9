// The batch command line on a folder of photos (decode every file, then export the PDF)
// against the floor: libjpeg-turbo decoding and re-encoding the same files with the export's
// settings in one process, its buffers reused from photo to photo. The floor runs twice: with
// glibc's own settings for keeping and reusing freed memory, and with glibc's defaults, which
// take most large blocks afresh from the kernel (a fault per page on first touch). Every run
// is a process of its own, so that its processor time, page faults, wall time and peak memory
// are its own; the batch runs are the program itself, set up as it sets itself up.
//
// Usage: batch_bench PHOTO_FOLDER [MAX_FILES [RUNS]]   (the folder made by bench/photos.sh:
// .../set). With RUNS the jobs take turns RUNS times and the run of least processor time of
// each counts, so that a burst of other work on a shared machine weighs on all of them alike.
// QV_BATCH_PROGRAM names another batch program to measure (an older build, say).

#include "bench/bench_common.h"
#include "imaging/threads.h"

#include <turbojpeg.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// glibc keeps every freed block in its heap and backs the heap with huge pages.
constexpr const char* ReusingTunables =
    "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=4294967295:"
    "glibc.malloc.trim_threshold=4294967295";

struct Measure {
    double seconds = 0;
    double user = 0;
    double system = 0;
    long minorFaults = 0;
    long peakMegabytes = 0;
    bool ok = false;

    double Cpu() const { return user + system; }
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `argv` with `environment` as a process of its own, on one processor when `oneCore`.
Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            bool oneCore) {
    std::vector<char*> args, env;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (oneCore) {
            cpu_set_t set;
            CPU_ZERO(&set);
            sched_getaffinity(0, sizeof set, &set);
            int first = 0;
            while (first < CPU_SETSIZE && !CPU_ISSET(first, &set))
                ++first;
            CPU_ZERO(&set);
            CPU_SET(first, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        execve(args[0], args.data(), env.data());
        std::_Exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.user = Seconds(usage.ru_utime);
    m.system = Seconds(usage.ru_stime);
    m.minorFaults = usage.ru_minflt;
    m.peakMegabytes = usage.ru_maxrss / 1024;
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

// The floor: decode to BGRA and encode at quality 75, 4:2:0, accurate DCT, with the file,
// pixel and JPEG buffers reused from file to file.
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

// The environment of the runs without GLIBC_TUNABLES, so that the caller's cannot blur the
// comparison.
std::vector<std::string> PlainEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0)
            env.emplace_back(*e);
    return env;
}

std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--floor") == 0)
        return TurboDecodeEncode(std::vector<std::string>(argv + 2, argv + argc));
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
    const char* program = std::getenv("QV_BATCH_PROGRAM");
    const std::string batch = program != nullptr && *program != '\0' ? program : QV_BATCH_PROGRAM;
    const fs::path out = fs::temp_directory_path() / ("batch_bench_" + std::to_string(getpid()));
    fs::create_directories(out);

    // Read every file once so that all runs find them in the page cache.
    std::vector<unsigned char> data;
    for (const std::string& file : files) {
        ReadInto(file, data);
    }
    const std::vector<std::string> plain = PlainEnvironment();
    std::vector<std::string> reusing = plain;
    reusing.emplace_back(ReusingTunables);
    std::vector<std::string> floorArgs{SelfPath(), "--floor"};
    floorArgs.insert(floorArgs.end(), files.begin(), files.end());
    const auto batchArgs = [&](const char* name) {
        std::vector<std::string> args{batch, "--quiet", "--output", (out / name).string()};
        args.insert(args.end(), files.begin(), files.end());
        return args;
    };

    struct Job {
        const char* name;
        std::vector<std::string> argv;
        const std::vector<std::string>* env;
        bool oneCore;
        Measure best;
    };
    std::vector<Job> jobs{
        {"floor, glibc set to reuse", floorArgs, &reusing, true, {}},
        {"floor, glibc's defaults", floorArgs, &plain, true, {}},
        {"batch, one core", batchArgs("one.pdf"), &plain, true, {}},
        {"batch, all cores", batchArgs("all.pdf"), &plain, false, {}},
    };
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    bool ok = true;
    for (int run = 0; run < runs; ++run) {
        for (Job& job : jobs) {
            const Measure m = Run(job.argv, *job.env, job.oneCore);
            ok = ok && m.ok;
            if (run == 0 || m.Cpu() < job.best.Cpu())
                job.best = m;
        }
    }
    fs::remove_all(out);

    // Processor time is the cost that other work on a shared machine does not change much;
    // system time is mostly page faults. Ratios are against the reusing floor.
    const Measure& base = jobs[0].best;
    std::printf("%zu photos, %d cores, least processor time of %d runs\n", files.size(),
                qv::UsableProcessors(), runs);
    std::printf("%-27s %8s %8s %8s %6s %9s %8s %6s %8s\n", "", "user s", "sys s", "cpu s", "ratio",
                "minflt", "wall s", "ratio", "peak MB");
    for (const Job& job : jobs) {
        const Measure& m = job.best;
        std::printf("%-27s %8.2f %8.2f %8.2f %6.2f %9ld %8.2f %6.2f %8ld\n", job.name, m.user,
                    m.system, m.Cpu(), m.Cpu() / base.Cpu(), m.minorFaults, m.seconds,
                    m.seconds / base.seconds, m.peakMegabytes);
    }
    std::printf("targets: batch on one core cpu <= 1.1 x floor; on 2 cores wall <= 0.6 x floor\n");
    if (!ok)
        std::printf("some runs FAILED\n");
    return ok ? 0 : 1;
}
