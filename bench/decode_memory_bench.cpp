// Peak memory and time of loading very large and hostile files, each in a child process of
// its own, against a baseline measured in the same run: a child that only allocates and
// writes a bitmap of the same size. Target for files that are read: peak resident memory
// at most 1.2 x the bitmap + 64 MB.
// Usage: decode_memory_bench [SIDE] [WORK_DIR] (default 32768 and build/bench-work).
// The fixtures are written first (about a minute at the default size).

#include "imaging/loader.h"

#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Writes large JPEG and PNG fixtures, loads each in a forked child, and prints time and peak
// memory beside those of a child that only fills a bitmap. InChild turns a child's resource usage
// and its outcome text into a Run, and Report sets that against the baseline Run and the target.
// Separate processes are needed because peak resident memory is a high-water mark that never
// falls, so one load would hide the next. Each baseline has to run before the reports that divide
// by it, and must have the same dimensions as the picture loaded.
struct Run {
    double wall = 0;
    double cpu = 0; // user + system of the child
    double peakMb = 0;
    std::string outcome;
};

// Runs `body` in a child; the child reports its outcome through a pipe.
Run InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(2);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string outcome;
        try {
            outcome = body();
        } catch (const std::exception& e) {
            // A file the loader refuses becomes an outcome to print, not a crash.
            outcome = std::string("error: ") + e.what();
        }
        const ssize_t n = write(fds[1], outcome.data(), outcome.size());
        // _exit skips the flushing of stdio, so text still buffered by the parent at the fork is
        // not printed a second time by the child.
        _exit(n < 0 ? 1 : 0);
    }
    // While the parent holds its own write end open, read would never report the end of the data
    // and the loop below would hang.
    close(fds[1]);
    Run run;
    char buffer[512];
    // The pipe is drained before waiting: a child blocked on a full pipe could not exit, and the
    // parent would wait forever.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        run.outcome.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this child alone, so earlier children do not raise its peak.
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    // Linux gives ru_maxrss in kilobytes.
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A child ended by a signal, such as when memory runs out, replaces whatever text it sent.
    if (!WIFEXITED(status))
        run.outcome = "child died";
    return run;
}

std::uint8_t Sample(int x, int y, int c) {
    // A slow gradient that wraps at 256, shifted by 40 per channel: x = 30, y = 10, c = 1 gives 10
    // + 2 + 40 = 52.
    return static_cast<std::uint8_t>((x / 3 + y / 5 + 40 * c) & 0xFF);
}

void WriteJpeg(const std::string& path, int side, bool progressive, int components,
               bool flat = false) {
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = cinfo.image_height = static_cast<JDIMENSION>(side);
    cinfo.input_components = components;
    // Must be set before jpeg_set_defaults, which chooses the file's colour space from it. Any
    // count other than 3 is taken as grey, so callers pass 1 or 3.
    cinfo.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    // Quality and progression come after jpeg_set_defaults, which would overwrite them.
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // One row is reused for the whole picture: at side 32768 with 3 components it takes 98,304
    // bytes, where the full image would take 3 GB.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(side) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        // A flat value of 128 becomes 0 after JPEG's level shift, so every coefficient is zero and
        // the scans hold next to nothing.
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < components; ++c)
                row[static_cast<std::size_t>(x) * components + c] = flat ? 128 : Sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

void WritePng(const std::string& path, int side) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(side) * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c)
                row[static_cast<std::size_t>(x) * 3 + c] = Sample(x, y, c);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A flat grey progressive file whose last scan (a few dozen bytes: one run of empty
// blocks) is present `times` times.
void WriteManyScans(const std::string& path, int side, int times) {
    const std::string plain = path + ".one";
    WriteJpeg(plain, side, true, 1, true);
    FILE* in = std::fopen(plain.c_str(), "rb");
    std::vector<unsigned char> data;
    for (int c; (c = std::fgetc(in)) != EOF;)
        data.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    std::size_t sos = 0;
    // Keeps the last start-of-scan marker. Within compressed data a 0xFF byte is followed by a
    // stuffed zero or a restart marker, so the pair does not turn up there by chance.
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xDA)
            sos = i;
    // The file ends with the two-byte end-of-image marker, so the bytes from sos to eoi are the
    // last scan with its header.
    const std::size_t eoi = data.size() - 2;
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, eoi, out);
    // Starts at 1 because the write above already holds the scan once: 20000 times means 19,999
    // copies. The end marker must follow the last of them.
    for (int i = 1; i < times; ++i)
        std::fwrite(data.data() + sos, 1, eoi - sos, out);
    std::fwrite(data.data() + eoi, 1, 2, out);
    std::fclose(out);
    std::filesystem::remove(plain);
}

std::string Load(const std::string& path) {
    const qv::TBGRABitmap bitmap = qv::LoadBitmapFromFile(path);
    return "read " + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height());
}

// The baseline: a bitmap of the same size, allocated and every page written.
std::string BitmapOnly(int side) {
    qv::TBGRABitmap bitmap(side, side, qv::BGRAWhite);
    return "bitmap " + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height());
}

void Report(const char* name, const Run& run, const Run& base, double bitmapMb) {
    // For a bitmap of 4096 MB the target is 4915.2 + 64 = 4979.2 MB.
    const double target = 1.2 * bitmapMb + 64;
    std::printf("%-34s wall %7.2f s  user+sys %7.2f s  peak %8.0f MB  peak/baseline %5.3f  "
                "%s  (%s)\n",
                name, run.wall, run.cpu, run.peakMb, run.peakMb / base.peakMb,
                run.peakMb <= target ? "within target" : "OVER TARGET", run.outcome.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 32768;
    const std::string dir = argc > 2 ? argv[2] : "build/bench-work";
    std::filesystem::create_directories(dir);
    const int half = side / 2;
    const std::string jpeg = dir + "/baseline.jpg", png = dir + "/large.png",
                      progressive = dir + "/progressive.jpg", scans = dir + "/many-scans.jpg";
    std::printf("writing fixtures of %d x %d (progressive %d x %d) in %s\n", side, side, half, half,
                dir.c_str());
    WriteJpeg(jpeg, side, false, 3);
    WritePng(png, side);
    WriteJpeg(progressive, half, true, 3);
    // This side is fixed and does not follow SIDE, so its reports below need their own baseline
    // and a bitmap size of 8192 x 8192 x 4 bytes = 256 MB.
    WriteManyScans(scans, 8192, 20000);

    // Starting with 4.0 keeps the product in floating point; in int, 4 x 32768 x 32768 would
    // overflow. The result here is 4096 MB.
    const double bitmapMb = 4.0 * side * side / (1 << 20);
    const Run base = InChild([&] { return BitmapOnly(side); });
    std::printf("bitmap %.0f MB; target peak 1.2 x bitmap + 64 MB = %.0f MB\n", bitmapMb,
                1.2 * bitmapMb + 64);
    Report("baseline: bitmap alone", base, base, bitmapMb);
    Report("baseline JPEG 4:2:0", InChild([&] { return Load(jpeg); }), base, bitmapMb);
    Report("PNG RGB 8-bit", InChild([&] { return Load(png); }), base, bitmapMb);

    // Half the side means a quarter of the pixels: 1024 MB at the default size.
    const double halfMb = bitmapMb / 4;
    const Run halfBase = InChild([&] { return BitmapOnly(half); });
    std::printf("half size: bitmap %.0f MB; target %.0f MB\n", halfMb, 1.2 * halfMb + 64);
    Report("baseline: half-size bitmap alone", halfBase, halfBase, halfMb);
    Report("progressive JPEG 4:2:0, half size", InChild([&] { return Load(progressive); }),
           halfBase, halfMb);

    const Run scanBase = InChild([&] { return BitmapOnly(8192); });
    Report("baseline: 8192 x 8192 bitmap alone", scanBase, scanBase, 256);
    Report("8192 x 8192, 20000 scans", InChild([&] { return Load(scans); }), scanBase, 256);
    return 0;
}
