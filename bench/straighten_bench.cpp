// --straighten on 12-megapixel photos of paper: the batch export with it, against the same
// export without it plus a plain OpenCV program that decodes each photo, warps it with its
// known corners and encodes it. The photos are made here (a printed page on a desk, seen
// from a known pose), so the known corners are the true ones. Each job runs in a child
// process of its own, so that its processor time (user + system) and peak memory are its own.
//
// Usage: straighten_bench [PHOTOS [RUNS]]   (default 4 photos, best of 2 runs)

#include "bench/bench_common.h"
#include "cli/batch.h"
#include "imaging/loader.h"
#include "straighten/straighten.h"
#include "tests/straighten/synthetic_photos.h"

#include <turbojpeg.h>

#include <opencv2/imgproc.hpp>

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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qv;

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0; // user + system, all threads
    long peakMegabytes = 0;
    bool ok = false;
};

Measure RunChild(const std::function<int()>& job) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        std::_Exit(job());
    const qv::bench::ChildRun run = qv::bench::WaitForChild(pid, start);
    Measure m;
    m.seconds = run.seconds;
    m.cpuSeconds = run.cpuSeconds;
    m.peakMegabytes = run.peakMegabytes;
    m.ok = run.status == 0;
    return m;
}

struct Photo {
    std::string Path;
    SheetCorners Corners;
};

std::vector<Photo> MakePhotos(const fs::path& folder, int count) {
    const synthetic::Pose poses[] = {
        {15, 5, 0.5, 10}, {-12, -8, 0.45, 0}, {8, 3, 0.55, -12}, {18, -4, 0.4, 6}};
    std::vector<Photo> photos;
    for (int i = 0; i < count; ++i) {
        // 3000 x 4000, the page printed at 300 dots per inch, brought nearer only as far as
        // it stays whole in the photo.
        synthetic::Pose pose = poses[i % 4];
        synthetic::SheetPhoto photo;
        for (;; pose.Coverage -= 0.05) {
            try {
                photo = synthetic::PhotoOfSheet(pose, 3000, 4000, 2550, 3300);
                break;
            } catch (const std::invalid_argument&) {
            }
        }
        std::vector<std::uint8_t> bytes;
        EncodeJpeg(photo.Photo, bytes);
        const std::string path = (folder / ("sheet-" + std::to_string(i) + ".jpg")).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        photos.push_back({path, photo.Truth});
    }
    return photos;
}

int Batch(const std::vector<Photo>& photos, const fs::path& output, bool straighten) {
    BatchOptions options;
    for (const Photo& photo : photos)
        options.Files.push_back(photo.Path);
    options.Output = output.string();
    options.Quiet = true;
    options.Straighten = straighten;
    std::ostringstream log;
    return RunBatchJob(options, log);
}

// OpenCV with libjpeg-turbo and nothing of ours: decode, one warp of the whole photo onto the
// flat page's rectangle (OpenCV's own threads), encode at the export's quality.
int PlainOpenCv(const std::vector<Photo>& photos) {
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    for (const Photo& photo : photos) {
        std::ifstream in(photo.Path, std::ios::binary);
        const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), {});
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        if (tjDecompressHeader3(decoder, file.data(), file.size(), &width, &height, &subsampling,
                                &colourspace) != 0)
            return 1;
        cv::Mat source(height, width, CV_8UC4);
        tjDecompress2(decoder, file.data(), file.size(), source.data, width, width * 4, height,
                      TJPF_BGRA, TJFLAG_ACCURATEDCT);
        const SheetCorners& c = photo.Corners;
        const float w = float(std::max(std::hypot(c[1].X - c[0].X, c[1].Y - c[0].Y),
                                       std::hypot(c[2].X - c[3].X, c[2].Y - c[3].Y)));
        const float h = float(std::max(std::hypot(c[3].X - c[0].X, c[3].Y - c[0].Y),
                                       std::hypot(c[2].X - c[1].X, c[2].Y - c[1].Y)));
        const cv::Point2f from[4] = {{float(c[0].X), float(c[0].Y)},
                                     {float(c[1].X), float(c[1].Y)},
                                     {float(c[2].X), float(c[2].Y)},
                                     {float(c[3].X), float(c[3].Y)}};
        const cv::Point2f to[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        cv::Mat flat;
        cv::warpPerspective(source, flat, cv::getPerspectiveTransform(from, to),
                            cv::Size(int(w), int(h)), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(255, 255, 255, 255));
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder, flat.data, flat.cols, int(flat.step), flat.rows, TJPF_BGRA, &jpeg,
                        &size, TJSAMP_420, 75, TJFLAG_ACCURATEDCT) != 0)
            return 1;
        tjFree(jpeg);
    }
    tjDestroy(decoder);
    tjDestroy(encoder);
    return 0;
}

void Print(const char* name, const Measure& m) {
    std::printf("%-28s wall %7.2f s   cpu (user+sys) %7.2f s   peak %5ld MB%s\n", name, m.seconds,
                m.cpuSeconds, m.peakMegabytes, m.ok ? "" : "   FAILED");
}

Measure Best(const Measure& a, const Measure& b) {
    Measure best = a;
    best.seconds = std::min(a.seconds, b.seconds);
    best.cpuSeconds = std::min(a.cpuSeconds, b.cpuSeconds);
    best.peakMegabytes = std::max(a.peakMegabytes, b.peakMegabytes);
    best.ok = a.ok && b.ok;
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 4;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 2;
    const fs::path folder =
        fs::temp_directory_path() / ("straighten_bench." + std::to_string(getpid()));
    fs::create_directories(folder);
    std::printf("making %d photos of 12 megapixels...\n", count);
    std::fflush(stdout); // not again in every child
    const std::vector<Photo> photos = MakePhotos(folder, count);
    // What the window's Straighten costs before the handles show: finding the corners of one
    // decoded photo (in this process, not a child: the photo is at hand).
    Measure finding = RunChild([&] {
        const TBGRABitmap photo = LoadBitmapFromFile(photos.front().Path);
        const auto start = std::chrono::steady_clock::now();
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const bool found = FindStraightening(photo).has_value();
        getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        std::printf("finding one photo's corners: wall %.3f s, cpu (user+sys) %.3f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    cpu(after) - cpu(before));
        std::fflush(stdout);
        return found ? 0 : 1;
    });
    Measure plain, straightened, opencv;
    for (int run = 0; run < runs; ++run) {
        const Measure p = RunChild([&] { return Batch(photos, folder / "plain.pdf", false); });
        const Measure s = RunChild([&] { return Batch(photos, folder / "straight.pdf", true); });
        const Measure o = RunChild([&] { return PlainOpenCv(photos); });
        plain = run ? Best(plain, p) : p;
        straightened = run ? Best(straightened, s) : s;
        opencv = run ? Best(opencv, o) : o;
    }
    // The proof that the sheets were found: no page keeps the photo's width.
    std::ifstream written(folder / "straight.pdf", std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(written)), {});
    int flattened = 0;
    for (std::size_t at = pdf.find("/Width "); at != std::string::npos;
         at = pdf.find("/Width ", at + 1))
        flattened += std::atoi(pdf.c_str() + at + 7) != 3000 ? 1 : 0;
    std::printf("%d photos, best of %d runs; %d pages flattened\n", count, runs, flattened);
    Print("export", plain);
    Print("export --straighten", straightened);
    Print("OpenCV decode+warp+encode", opencv);
    const double ratio = straightened.cpuSeconds / (plain.cpuSeconds + opencv.cpuSeconds);
    std::printf("cpu: --straighten / (export + OpenCV) = %.2f (target at most 1.5)\n", ratio);
    fs::remove_all(folder);
    return finding.ok && plain.ok && straightened.ok && opencv.ok && flattened == count &&
                   ratio <= 1.5
               ? 0
               : 1;
}
