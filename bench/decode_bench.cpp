// Decoding speed of the loader against each codec library's own decode of the same file to
// the same BGRA layout, measured in this run. The baselines decode into a buffer that is
// already allocated and touched; the loader pays for opening, detection and a new bitmap,
// as the program does. Usage: decode_bench [PHOTO_DIR] (default build/photos).

#include "imaging/loader.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Decodes each file once with LoadBitmapFromFile and once with the matching library, over several
// rounds, and prints both best times and their ratio. main wraps the two sides in closures,
// Compare runs them in turn, and Report prints the resulting pair, loader first. The library
// functions share the buffer from Scratch, and the JPEG and WebP ones read the file inside the
// timed call. Failures travel as exceptions to main, which turns them into exit code 1.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of `reps` alternating runs, so both sides see the same machine state.
std::pair<double, double> Compare(int reps, const std::function<void()>& ours,
                                  const std::function<void()>& baseline) {
    double bestOurs = 1e9, bestBase = 1e9;
    for (int i = 0; i < reps; ++i) {
        // The baseline goes first, so it alone may meet a file that is not yet in the page cache;
        // later rounds find it there, and the minimum drops the slow one.
        bestBase = std::min(bestBase, Seconds(baseline));
        bestOurs = std::min(bestOurs, Seconds(ours));
    }
    // Report relies on this order: the loader's time first, the library's second.
    return {bestOurs, bestBase};
}

// A destination that is allocated and touched once, before any timing.
std::vector<unsigned char>& Scratch(std::size_t bytes) {
    static std::vector<unsigned char> buffer;
    // The buffer only grows, and growing moves it, so a reference's data pointer must not be kept
    // across calls. Growth falls inside the first timed call that needs the size; later rounds
    // skip it, and the minimum leaves it out.
    if (buffer.size() < bytes)
        buffer.assign(bytes, 1);
    return buffer;
}

void TurboJpeg(const std::string& path) {
    const std::vector<unsigned char> data = ReadFile(path);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data.data(), data.size(), &width, &height, &subsamp,
                            &colorspace) != 0)
        throw std::runtime_error(tjGetErrorStr2(handle));
    // The cast comes first so that the product is not computed in int; 4000 x 3000 x 4 gives
    // 48,000,000 bytes.
    auto& out = Scratch(static_cast<std::size_t>(width) * height * 4);
    // A nonzero result may be a mere warning about damaged data, so only a fatal error throws.
    if (tjDecompress2(handle, data.data(), data.size(), out.data(), width, width * 4, height,
                      TJPF_BGRA, 0) != 0 &&
        tjGetErrorCode(handle) == TJERR_FATAL)
        throw std::runtime_error(tjGetErrorStr2(handle));
    tjDestroy(handle);
}

void LibPng(const std::string& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(image.message);
    // The format must be set before PNG_IMAGE_SIZE, which derives the byte count from it.
    image.format = PNG_FORMAT_BGRA;
    auto& out = Scratch(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
        throw std::runtime_error(image.message);
}

void LibWebP(const std::string& path) {
    const std::vector<unsigned char> data = ReadFile(path);
    int width = 0, height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height))
        throw std::runtime_error("not WebP");
    auto& out = Scratch(static_cast<std::size_t>(width) * height * 4);
    // The stride is this picture's own, while out.size() may be larger, left from an earlier,
    // bigger picture.
    if (!WebPDecodeBGRAInto(data.data(), data.size(), out.data(), out.size(), width * 4))
        throw std::runtime_error("WebP decode failed");
}

void Report(const char* what, std::pair<double, double> t) {
    std::printf("%-34s loader %8.1f ms   library %8.1f ms   ratio %.3f\n", what, t.first * 1e3,
                t.second * 1e3, t.first / t.second);
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "build/photos";
    const std::string jpeg = dir + "/photo_4000x3000.jpg";
    const std::string png = dir + "/photo_4000x3000.png";
    const std::string webp = dir + "/photo_4000x3000.webp";
    try {
        auto load = [](const std::string& path) {
            // The returned bitmap is destroyed within the closure, so releasing it is timed too.
            return [path] { qv::LoadBitmapFromFile(path); };
        };
        auto call = [](void (*f)(const std::string&), const std::string& path) {
            return [f, path] { f(path); };
        };
        Report("JPEG 4000x3000", Compare(5, load(jpeg), call(TurboJpeg, jpeg)));
        Report("PNG 4000x3000", Compare(5, load(png), call(LibPng, png)));
        Report("WebP 4000x3000", Compare(5, load(webp), call(LibWebP, webp)));

        std::vector<std::string> set;
        // Entries are not filtered by extension: one that TurboJpeg cannot read throws and ends
        // the run.
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/set"))
            set.push_back(entry.path().string());
        std::sort(set.begin(), set.end());
        // The whole set, and apart the photos of 12 megapixels or more.
        double ours = 0, base = 0, bigOurs = 0, bigBase = 0;
        int big = 0;
        for (const std::string& path : set) {
            const auto t = Compare(2, load(path), call(TurboJpeg, path));
            ours += t.first;
            base += t.second;
            // An extra decode outside the timing, just to count pixels; 4000 x 3000 is exactly
            // 12,000,000 and counts as big.
            if (qv::LoadBitmapFromFile(path).PixelCount() >= 12'000'000) {
                bigOurs += t.first;
                bigBase += t.second;
                ++big;
            }
        }
        char label[64];
        std::snprintf(label, sizeof label, "JPEG set of %zu photos", set.size());
        Report(label, {ours, base});
        std::snprintf(label, sizeof label, "JPEG set, %d photos >= 12 MP", big);
        // With no big photo both sums are 0 and the ratio would be 0 / 0.
        if (big > 0)
            Report(label, {bigOurs, bigBase});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
