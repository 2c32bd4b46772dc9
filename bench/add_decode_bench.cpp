// What an add reads of each photo against its full decode, per format, measured in the same
// run: the loader's small decode (the page's size, damage and list picture) and its full
// decode of the same files, each job in a child process so that wall time, processor time
// (user + system) and peak memory are its own. The JPEGs of PHOTO_DIR/set (baseline and
// progressive) and PHOTO_DIR/photo_4000x3000.{jpg,png,webp} (bench/photos.sh).
// Usage: add_decode_bench [PHOTO_DIR] [REPEATS] (default build/photos, 3: each file is read
// that many times in a job).

#include "bench/bench_common.h"
#include "imaging/loader.h"
#include "imaging/thumbnail.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

qv::bench::ChildRun Job(const std::vector<std::string>& files, int repeats, bool reduced) {
    std::fflush(stdout);
    const auto start = qv::bench::Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        long pixels = 0;
        for (int r = 0; r < repeats; ++r)
            for (const std::string& file : files) {
                if (reduced)
                    pixels += static_cast<long>(qv::LoadReducedBitmapFromFile(
                                                    file, 0, {qv::ThumbnailSide, qv::ThumbnailSide})
                                                    .Bitmap.PixelCount());
                else
                    pixels += static_cast<long>(qv::LoadBitmapFromFile(file).PixelCount());
            }
        std::_Exit(pixels > 0 ? 0 : 1);
    }
    return qv::bench::WaitForChild(pid, start);
}

} // namespace

int main(int argc, char** argv) {
    qv::KeepFreedMemoryForReuse(); // as the program runs
    const std::filesystem::path folder = argc > 1 ? argv[1] : "build/photos";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<std::string> set = qv::bench::JpegFilesIn(folder / "set");
    const std::string photo = (folder / "photo_4000x3000").string();
    const std::pair<const char*, std::vector<std::string>> groups[] = {
        {"set JPEGs", set},
        {"JPEG 4000x3000", {photo + ".jpg"}},
        {"PNG 4000x3000", {photo + ".png"}},
        {"WebP 4000x3000", {photo + ".webp"}},
    };
    int failures = 0;
    for (const auto& [name, files] : groups) {
        if (files.empty() || !std::filesystem::exists(files.front())) {
            std::printf("%-15s missing (run bench/photos.sh)\n", name);
            ++failures;
            continue;
        }
        const qv::bench::ChildRun full = Job(files, repeats, false);
        const qv::bench::ChildRun small = Job(files, repeats, true);
        failures += full.status != 0 || small.status != 0;
        std::printf("%-15s %3zu files x %d  full decode: wall %6.2f s, user+sys %6.2f s, peak %4ld "
                    "MB\n"
                    "%-15s                small decode: wall %6.2f s, user+sys %6.2f s, peak %4ld "
                    "MB  user+sys ratio %.2f\n",
                    name, files.size(), repeats, full.seconds, full.cpuSeconds, full.peakMegabytes,
                    "", small.seconds, small.cpuSeconds, small.peakMegabytes,
                    small.cpuSeconds / full.cpuSeconds);
    }
    return failures == 0 ? 0 : 1;
}
