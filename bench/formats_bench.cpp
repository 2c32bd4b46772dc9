// Decoding a 12-megapixel HEIC and TIFF with the loader against the libraries' own example
// programs on the same files, measured in this run. Each side runs as a child process, so
// wall time, processor time (user + system) and peak memory are measured the same way.
// The tools write their output to /dev/shm (raw y4m for heif-convert, uncompressed TIFF for
// tiffcp and tiff2rgba); the loader keeps its bitmap in memory, as the program does.
// Usage: formats_bench [PHOTO_DIR] [RUNS] (default build/photos, 3); the inputs are made from
// PHOTO_DIR/photo_4000x3000.png (bench/photos.sh) when missing.

#include "imaging/loader.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Usage {
    double wall = 1e30;
    double cpu = 1e30;
    long peakKiB = 0;
};

// Runs the command as a child and keeps the best wall and processor times and the
// largest peak resident size over the turns.
void RunChild(const std::vector<std::string>& command, Usage& usage) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : command)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command[0].c_str());
        std::exit(2);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    usage.wall = std::min(usage.wall, wall);
    usage.cpu = std::min(usage.cpu, cpu);
    usage.peakKiB = std::max(usage.peakKiB, ru.ru_maxrss);
}

double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Print(const char* name, const Usage& u, const Usage* base) {
    std::printf("  %-34s wall %7.3f s  user+sys %7.3f s  peak %7.1f MiB", name, u.wall, u.cpu,
                static_cast<double>(u.peakKiB) / 1024.0);
    if (base != nullptr)
        std::printf("   ratio wall %.2fx  user+sys %.2fx  peak %.2fx", u.wall / base->wall,
                    u.cpu / base->cpu,
                    static_cast<double>(u.peakKiB) / static_cast<double>(base->peakKiB));
    std::printf("\n");
}

void Make(const std::string& path, const std::string& command) {
    if (std::filesystem::exists(path))
        return;
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(path)) {
        std::fprintf(stderr, "cannot make %s\n", path.c_str());
        std::exit(2);
    }
}

// Turns alternate between the sides so that both see the same machine state.
void Compare(const char* title, const std::string& self, const std::string& file, int runs,
             const std::vector<std::pair<const char*, std::vector<std::string>>>& tools) {
    Usage ours;
    std::vector<Usage> theirs(tools.size());
    for (int i = 0; i < runs; ++i) {
        RunChild({self, "--decode", file}, ours);
        for (std::size_t t = 0; t < tools.size(); ++t)
            RunChild(tools[t].second, theirs[t]);
    }
    std::printf("%s (%s, best of %d)\n", title, file.c_str(), runs);
    for (std::size_t t = 0; t < tools.size(); ++t)
        Print(tools[t].first, theirs[t], nullptr);
    Print("LoadBitmapFromFile", ours, &theirs[0]);
    // The same decode inside this process: without the start of a program that links every
    // codec, which the tools do not pay.
    Usage inside;
    for (int i = 0; i < runs; ++i) {
        const double cpu0 = ProcessSeconds();
        const auto start = std::chrono::steady_clock::now();
        const qv::TBGRABitmap bitmap = qv::LoadBitmapFromFile(file);
        inside.wall = std::min(
            inside.wall,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        inside.cpu = std::min(inside.cpu, ProcessSeconds() - cpu0);
    }
    std::printf("  %-34s wall %7.3f s  user+sys %7.3f s   ratio wall %.2fx  user+sys %.2fx\n",
                "LoadBitmapFromFile, no start-up", inside.wall, inside.cpu,
                inside.wall / theirs[0].wall, inside.cpu / theirs[0].cpu);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") {
        const qv::TBGRABitmap bitmap = qv::LoadBitmapFromFile(argv[2]);
        return bitmap.Width() == 4000 && bitmap.Height() == 3000 ? 0 : 1;
    }
    const std::string dir = argc > 1 ? argv[1] : "build/photos";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string png = dir + "/photo_4000x3000.png";
    if (!std::filesystem::exists(png)) {
        std::fprintf(stderr, "%s missing: run bench/photos.sh\n", png.c_str());
        return 2;
    }
    const std::string heic = dir + "/photo_4000x3000.heic";
    const std::string tiff = dir + "/photo_4000x3000.tif";
    Make(heic, "heif-enc -q 85 -o '" + heic + "' '" + png + "' >/dev/null");
    Make(tiff, "convert '" + png + "' -compress LZW '" + tiff + "'");
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string out = "/dev/shm/qv_formats_bench_" + std::to_string(getpid());

    Compare("HEIC 4000 x 3000", self, heic, runs,
            {{"heif-convert to raw y4m", {"heif-convert", "--quiet", heic, out + ".y4m"}}});
    Compare("TIFF 4000 x 3000, LZW", self, tiff, runs,
            {{"tiffcp -c none", {"tiffcp", "-c", "none", tiff, out + ".tif"}},
             {"tiff2rgba -c none", {"tiff2rgba", "-c", "none", tiff, out + ".rgba.tif"}}});
    for (const char* suffix : {".y4m", ".tif", ".rgba.tif"})
        std::filesystem::remove(out + suffix);
    return 0;
}
