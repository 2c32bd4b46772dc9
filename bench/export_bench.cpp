// Exporting 50 photos of 12 megapixels against libjpeg-turbo encoding the same bitmaps with
// the export's settings (quality 75, 4:2:0, accurate DCT, one reused output buffer), both
// in this process. The window's export is run on one thread and with its pipeline spread over
// every core; the file is written (and flushed to the disk) as the program does.
//
// Usage: export_bench PHOTO_FOLDER [OUT.pdf]   (the folder made by bench/photos.sh: .../set)

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "export/export.h"
#include "imaging/threads.h"
#include "pages/pageexport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int PageCount = 50;
constexpr int PhotoWidth = 4000;
constexpr int PhotoHeight = 3000;

// Resident memory now and its peak since the last ResetPeak(), from /proc/self/status.
long StatusMegabytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1)) / 1024;
    return -1;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool Decode(tjhandle tj, const fs::path& file, std::vector<unsigned char>& pixels, int& width,
            int& height) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
    int subsampling = 0, colourspace = 0;
    if (data.empty() || tjDecompressHeader3(tj, data.data(), data.size(), &width, &height,
                                            &subsampling, &colourspace) != 0)
        return false;
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    return tjDecompress2(tj, data.data(), data.size(), pixels.data(), width, 0, height, TJPF_BGRA,
                         0) == 0;
}

// 12-megapixel pages cut from the real photos (repeated where a photo is smaller), so that
// every page has a photo's detail and its own content.
std::vector<qv::TBGRABitmap> MakePages(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    tjhandle tj = tjInitDecompress();
    std::vector<qv::TBGRABitmap> pages;
    std::vector<unsigned char> pixels;
    for (std::size_t i = 0; pages.size() < PageCount && !files.empty(); ++i) {
        int width = 0, height = 0;
        if (!Decode(tj, files[i % files.size()], pixels, width, height))
            continue;
        qv::TBGRABitmap page(PhotoWidth, PhotoHeight);
        const int shift = static_cast<int>(i / files.size()) * 97; // later rounds differ
        for (int y = 0; y < PhotoHeight; ++y) {
            const unsigned char* row =
                pixels.data() + static_cast<std::size_t>((y + shift) % height) * width * 4;
            auto* out = reinterpret_cast<unsigned char*>(page.ScanLine(y));
            for (int x = 0; x < PhotoWidth; x += width)
                std::copy_n(row, std::min(width, PhotoWidth - x) * 4, out + x * 4);
        }
        pages.push_back(std::move(page));
    }
    tjDestroy(tj);
    return pages;
}

// Encodes pages first, first + step, ... and returns the bytes made.
unsigned long TurboEncode(const std::vector<qv::TBGRABitmap>& pages, std::size_t first,
                          std::size_t step) {
    tjhandle tj = tjInitCompress();
    unsigned long capacity = tjBufSize(PhotoWidth, PhotoHeight, TJSAMP_420);
    unsigned char* jpeg = tjAlloc(static_cast<int>(capacity));
    unsigned long total = 0;
    for (std::size_t i = first; i < pages.size(); i += step) {
        const qv::TBGRABitmap& page = pages[i];
        unsigned long size = capacity;
        tjCompress2(tj, reinterpret_cast<const unsigned char*>(page.Data()), page.Width(), 0,
                    page.Height(), TJPF_BGRA, &jpeg, &size, TJSAMP_420, 75, TJFLAG_NOREALLOC);
        total += size;
    }
    tjFree(jpeg);
    tjDestroy(tj);
    return total;
}

double TurboEncodeAll(const std::vector<qv::TBGRABitmap>& pages, unsigned long& totalBytes) {
    const auto start = Clock::now();
    totalBytes = TurboEncode(pages, 0, 1);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same work split over `threads` threads: what the machine can give at best.
double TurboEncodeSpread(const std::vector<qv::TBGRABitmap>& pages, int threads) {
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&pages, t, threads] { TurboEncode(pages, t, threads); });
    for (std::thread& worker : workers)
        worker.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The window's export of pages already in memory (as from the cache): the page pipeline
// encodes them on `threads` workers and the session places them.
double Export(const std::vector<qv::TBGRABitmap>& pages, const std::string& out, int threads) {
    const qv::PageSource source;
    const qv::Recipe steps;
    qv::PageExportJob job;
    job.Count = pages.size();
    job.Operations = qv::DefaultPageImageOperations();
    job.Source = [&](std::size_t) -> const qv::PageSource& { return source; };
    job.Steps = [&](std::size_t) -> const qv::Recipe& { return steps; };
    // Lent, not owned: the pages outlive the export.
    job.Make = [&](std::size_t i, qv::PipelinePage&, bool&) {
        return qv::BitmapCache::Bitmap(std::shared_ptr<void>(), &pages[i]);
    };
    qv::PageExportSettings settings;
    settings.PaperIndex = qv::InitialPaperIndex;
    settings.PageNumbers = true;
    settings.FileName = out;
    settings.Threads = threads;
    const auto start = Clock::now();
    qv::ExportPageJob(job, settings, {});
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: export_bench PHOTO_FOLDER [OUT.pdf]\n");
        return 2;
    }
    const std::string out = argc > 2 ? argv[2] : "export_bench.pdf";
    const std::vector<qv::TBGRABitmap> pages = MakePages(argv[1]);
    if (pages.size() != PageCount) {
        std::fprintf(stderr, "could not make %d pages from %s\n", PageCount, argv[1]);
        return 2;
    }
    const long pagesMemory = StatusMegabytes("VmRSS");
    const int cores = qv::UsableProcessors();

    // Best of two runs each, alternated, so that a busy moment of the machine does not
    // decide a ratio.
    unsigned long jpegBytes = 0;
    double turbo = 1e9, turboSpread = 1e9, single = 1e9, spread = 1e9;
    long singlePeak = 0, spreadPeak = 0;
    for (int round = 0; round < 2; ++round) {
        turbo = std::min(turbo, TurboEncodeAll(pages, jpegBytes));
        turboSpread = std::min(turboSpread, TurboEncodeSpread(pages, cores));
        ResetPeak();
        single = std::min(single, Export(pages, out, 1));
        singlePeak = std::max(singlePeak, StatusMegabytes("VmHWM"));
        ResetPeak();
        spread = std::min(spread, Export(pages, out, cores));
        spreadPeak = std::max(spreadPeak, StatusMegabytes("VmHWM"));
    }
    const long fileMegabytes = static_cast<long>(fs::file_size(out) >> 20);
    fs::remove(out);

    std::printf("pages: %d x %d x %d, JPEG %.1f MB, PDF %ld MB\n", PageCount, PhotoWidth,
                PhotoHeight, jpegBytes / 1048576.0, fileMegabytes);
    std::printf("libjpeg-turbo encoding         %7.3f s   1.00\n", turbo);
    std::printf("libjpeg-turbo on %d threads     %7.3f s   %.2f   (the machine's limit)\n", cores,
                turboSpread, turboSpread / turbo);
    std::printf("export, one thread             %7.3f s   %.2f   (target 1.10)\n", single,
                single / turbo);
    std::printf("export, encoding on %d threads  %7.3f s   %.2f\n", cores, spread, spread / turbo);
    std::printf("memory: pages %ld MB; peak during the export +%ld MB on one thread, +%ld MB "
                "on %d threads\n",
                pagesMemory, singlePeak - pagesMemory, spreadPeak - pagesMemory, cores);
    return 0;
}
