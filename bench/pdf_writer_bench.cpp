// A 1024-page document with one 1 MB JPEG per page, built and saved to a file, against
// writing the same JPEG bytes to a file with plain write() calls in the same run.
// Targets: writer time at most 1.5 x the plain writes; peak memory at most 1.2 x the JPEG
// bytes the document holds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#if __has_include(<turbojpeg.h>)
#include <turbojpeg.h>
#define QV_HAVE_TURBOJPEG 1
#endif

#include "pdf/document.h"
#include "saving/safe_file.h"

namespace {

constexpr int kPages = 1024;
constexpr std::size_t kTargetBytes = 1 << 20;

using Clock = std::chrono::steady_clock;

// A real baseline JPEG of about 1 MiB: noise compresses badly, so its size follows its area.
std::vector<std::uint8_t> MakeJpeg(int& width, int& height) {
    std::mt19937 random(42);
#ifdef QV_HAVE_TURBOJPEG
    std::vector<std::uint8_t> jpeg;
    int side = 600;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::uint8_t> rgb(std::size_t(side) * side * 3);
        for (auto& v : rgb)
            v = std::uint8_t(random());
        tjhandle handle = tjInitCompress();
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, rgb.data(), side, 0, side, TJPF_RGB, &buffer, &size, TJSAMP_444, 90,
                        0) != 0) {
            std::fprintf(stderr, "JPEG encoding failed: %s\n", tjGetErrorStr2(handle));
            std::exit(1);
        }
        jpeg.assign(buffer, buffer + size);
        tjFree(buffer);
        tjDestroy(handle);
        width = height = side;
        side = int(side * std::sqrt(double(kTargetBytes) / double(size)));
    }
    return jpeg;
#else
    std::vector<std::uint8_t> bytes(kTargetBytes);
    for (auto& v : bytes)
        v = std::uint8_t(random());
    bytes[0] = 0xFF, bytes[1] = 0xD8;
    width = height = 1000;
    return bytes;
#endif
}

// The peak resident memory since the last ResetPeakMemory(), in bytes.
double PeakMemory() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    double kilobytes = 0;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf kB", &kilobytes) == 1)
            break;
    if (status)
        std::fclose(status);
    return kilobytes * 1024.0;
}

void ResetPeakMemory() {
    if (FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

// Wall time and processor time (user + system) of this process; on a shared machine the
// processor time is the steadier of the two.
struct Stamp {
    Clock::time_point wall;
    double cpu;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Stamp Now() {
    return {Clock::now(), CpuSeconds()};
}

struct Times {
    double wall = 1e9;
    double cpu = 1e9;
    void KeepBest(const Times& t) {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

Times Since(const Stamp& start) {
    return {std::chrono::duration<double>(Clock::now() - start.wall).count(),
            CpuSeconds() - start.cpu};
}

using Jpegs = std::vector<std::vector<std::uint8_t>>;

// One JPEG buffer per page, as the page encoder hands them over.
Jpegs MakePages(const std::vector<std::uint8_t>& jpeg) {
    Jpegs pages(kPages);
    for (auto& page : pages)
        page = jpeg;
    return pages;
}

Times PlainWrites(const Jpegs& pages, const std::string& path) {
    const Stamp start = Now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (const auto& jpeg : pages)
        if (::write(fd, jpeg.data(), jpeg.size()) != ssize_t(jpeg.size())) {
            std::perror("write");
            std::exit(1);
        }
    ::close(fd);
    const Times times = Since(start);
    ::unlink(path.c_str());
    return times;
}

// Builds the document as the export does (A4, millimetres, image and page number) and saves
// it. The clock stops once the file is closed: releasing the JPEG bytes afterwards costs the
// same as releasing the plain writes' buffers, which is not timed either. With `pages` the document
// takes the buffers over; otherwise it copies `jpeg` per page through a memory stream.
Times Writer(Jpegs* pages, const std::vector<std::uint8_t>& jpeg, int width, int height,
             const std::string& path) {
    const Stamp start = Now();
    Times times;
    {
        qv::TPDFDocument doc;
        doc.Infos.Title = "Benchmark";
        doc.BeginDocument();
        qv::TPDFSection& section = doc.Sections().AddSection();
        qv::MemoryStream source(jpeg);
        for (int i = 0; i < kPages; ++i) {
            qv::TPDFPage& page = doc.Pages().AddPage();
            page.SetPaperType(qv::ptA4);
            page.SetUnitOfMeasure(qv::uomMillimeters);
            section.AddPage(page);
            source.SetPosition(0);
            const std::int32_t image =
                pages
                    ? doc.Images().AddJpegImage(std::move((*pages)[std::size_t(i)]), width, height)
                    : doc.Images().AddJpegImage(source, width, height);
            page.DrawImage(10, 10, 190, 190, image);
            page.SetFont(doc.AddFont("Helvetica"), 12);
            page.SetColor(0x808080, false);
            page.WriteText(100, 5, std::to_string(i + 1) + " / " + std::to_string(kPages));
        }
        qv::SafeFileStream file(path);
        doc.SaveToStream(file);
        file.Commit();
        times = Since(start);
    }
    ::unlink(path.c_str());
    return times;
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    int width = 0, height = 0;
    const std::vector<std::uint8_t> jpeg = MakeJpeg(width, height);
    const double held = double(jpeg.size()) * kPages;
    std::printf("pdf_writer_bench: %d pages, JPEG %dx%d of %zu bytes, %.0f MB held\n", kPages,
                width, height, jpeg.size(), held / 1e6);

    // Alternate plain writes and the writer so that both meet the same state of the page
    // cache, and keep the best of three: on a virtual machine the first touch of memory the
    // host has not yet backed costs more than the work measured here, whoever touches it.
    const std::string plainPath = folder + "/pdf_writer_bench.plain";
    const std::string pdfPath = folder + "/pdf_writer_bench.pdf";
    Times plain, writer, copying;
    double peak = 0, copyingPeak = 0;
    for (int round = 1; round <= 3; ++round) {
        Jpegs pages = MakePages(jpeg);
        const Times p = PlainWrites(pages, plainPath);
        ResetPeakMemory();
        const Times w = Writer(&pages, jpeg, width, height, pdfPath);
        peak = std::max(peak, PeakMemory());
        pages = Jpegs();
        malloc_trim(0); // else the freed page buffers still count as resident
        ResetPeakMemory();
        const Times c = Writer(nullptr, jpeg, width, height, pdfPath);
        copyingPeak = std::max(copyingPeak, PeakMemory());
        std::printf("round %d (wall / cpu s): plain writes %.3f / %.3f, writer %.3f / %.3f, "
                    "writer copying %.3f / %.3f\n",
                    round, p.wall, p.cpu, w.wall, w.cpu, c.wall, c.cpu);
        plain.KeepBest(p);
        writer.KeepBest(w);
        copying.KeepBest(c);
    }

    std::printf("best of 3 (wall / cpu s): plain writes %.3f / %.3f, writer %.3f / %.3f, "
                "writer copying %.3f / %.3f\n",
                plain.wall, plain.cpu, writer.wall, writer.cpu, copying.wall, copying.cpu);
    // Two ways in: the page encoder's buffer handed over, or copied from a memory stream.
    auto verdict = [](double ratio, double target) { return ratio <= target ? "ok" : "MISSED"; };
    const double handWall = writer.wall / plain.wall, handCpu = writer.cpu / plain.cpu;
    const double copyWall = copying.wall / plain.wall, copyCpu = copying.cpu / plain.cpu;
    std::printf("time ratio, buffers handed over: wall %.2f, cpu %.2f (target <= 1.50) %s\n",
                handWall, handCpu, verdict(handWall, 1.5));
    // Copying a gigabyte costs about as much as writing it to the page cache, so this path
    // cannot meet the target; the export hands its encoder's buffers over.
    std::printf("time ratio, bytes copied:        wall %.2f, cpu %.2f (for information)\n",
                copyWall, copyCpu);
    std::printf("peak memory, buffers handed over: %.0f MB, ratio %.2f (target <= 1.20) %s\n",
                peak / 1e6, peak / held, verdict(peak / held, 1.2));
    std::printf("peak memory, bytes copied:        %.0f MB, ratio %.2f (target <= 1.20) %s\n",
                copyingPeak / 1e6, copyingPeak / held, verdict(copyingPeak / held, 1.2));
    return 0;
}
