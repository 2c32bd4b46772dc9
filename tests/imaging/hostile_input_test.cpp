// Small files that declare huge images, or demand endless work: each is refused or read
// within bounded memory, and a shortage of memory is named as such. Memory is measured in
// a child process, whose peak figures start from its own state at the fork.

#include "imaging/decoders.h"
#include "imaging/loader.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <jpeglib.h>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

namespace qv {
namespace {

using testing_util::WriteFile;

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& d, std::initializer_list<unsigned> bytes) {
    for (unsigned b : bytes)
        d.push_back(static_cast<std::uint8_t>(b));
}
void PutBE32(Bytes& d, std::uint32_t v) {
    Append(d, {v >> 24 & 0xFF, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF});
}
void PutBE16(Bytes& d, unsigned v) {
    Append(d, {v >> 8 & 0xFF, v & 0xFF});
}
void PutLE32(Bytes& d, std::uint32_t v) {
    Append(d, {v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24 & 0xFF});
}
void PutLE16(Bytes& d, unsigned v) {
    Append(d, {v & 0xFF, v >> 8 & 0xFF});
}

// Peak resident and peak virtual size of this process, in KiB.
std::pair<long long, long long> Peaks() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long long rss = 0, vm = 0;
    while (status >> key) {
        if (key == "VmHWM:")
            status >> rss;
        else if (key == "VmPeak:")
            status >> vm;
        status.ignore(1 << 10, '\n');
    }
    return {rss, vm};
}

struct ChildRun {
    std::string result;         // what the body returned, or how the child died
    long long rssGrowthMb = -1; // peak resident memory over the child's start
    long long vmGrowthMb = -1;  // peak address space over the child's start
};

// Runs `body` in a child process whose decodes may hold at most `memoryLimit` bytes.
ChildRun InChild(std::uint64_t memoryLimit, const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {"(no pipe)"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        SetMemoryBudget(memoryLimit);
        const auto before = Peaks();
        std::string result;
        try {
            result = body();
        } catch (const std::exception& e) {
            result = e.what();
        }
        const auto after = Peaks();
        std::ostringstream out;
        out << (after.first - before.first) / 1024 << ' ' << (after.second - before.second) / 1024
            << ' ' << result;
        const std::string text = out.str();
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun run;
    std::istringstream in(text);
    if (!WIFEXITED(status) || !(in >> run.rssGrowthMb >> run.vmGrowthMb)) {
        run.result = "(child died, status " + std::to_string(status) + ")";
        return run;
    }
    in.get();
    std::getline(in, run.result, '\0');
    return run;
}

// For a child: the error text comes back through InChild's catch.
std::string Attempt(const std::string& path) {
    LoadBitmapFromFile(path);
    return "(no error)";
}

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// ThreadSanitizer's allocator writes the large blocks it hands out, so untouched pages are
// resident there: memory figures mean nothing under it.
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitized = true;
#else
constexpr bool ThreadSanitized = false;
#endif

// ---- PNG -------------------------------------------------------------------------------

void PutChunk(Bytes& d, const char* type, const Bytes& body) {
    PutBE32(d, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = d.size();
    d.insert(d.end(), type, type + 4);
    d.insert(d.end(), body.begin(), body.end());
    PutBE32(d, static_cast<std::uint32_t>(crc32(0, d.data() + start, d.size() - start)));
}

// A PNG of the given header and one short IDAT: about 70 bytes whatever its size.
Bytes TinyPng(std::uint32_t width, std::uint32_t height, int depth, int colourType) {
    Bytes d{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBE32(ihdr, width);
    PutBE32(ihdr, height);
    Append(ihdr, {static_cast<unsigned>(depth), static_cast<unsigned>(colourType), 0, 0, 0});
    PutChunk(d, "IHDR", ihdr);
    const Bytes zeros(64, 0);
    Bytes idat(compressBound(zeros.size()));
    uLongf size = idat.size();
    compress(idat.data(), &size, zeros.data(), zeros.size());
    idat.resize(size);
    PutChunk(d, "IDAT", idat);
    PutChunk(d, "IEND", {});
    return d;
}

TEST(HostileInput, WidePngIsRefusedBeforeLibpngTakesItsRows) {
    // libpng sizes its row buffers for the widest pixel (up to 8 bytes) when the
    // transformations are set up; the image must be refused before that.
    const std::pair<const char*, Bytes> cases[] = {
        {"wide-rgb.png", TinyPng(2147483647, 1, 8, 2)},
        {"wide-1bit.png", TinyPng(1u << 30, 1, 1, 0)},
    };
    for (const auto& [name, data] : cases) {
        const std::string path = WriteFile(name, data);
        const ChildRun run = InChild(GiB, [&] { return Attempt(path); });
        EXPECT_EQ(run.result.rfind("Not enough memory for the image (", 0), 0u)
            << name << ": " << run.result;
        EXPECT_LT(run.vmGrowthMb, 256) << name;
    }
}

TEST(HostileInput, PngChunkLongerThanTheFileTakesNoMemoryForIt) {
    // A few dozen bytes whose text chunk says it holds 2 GB: libpng would take the 2 GB for
    // the chunk before finding the file at its end.
    Bytes png = TinyPng(13, 9, 8, 2);
    png.resize(33); // the signature and the header chunk
    PutBE32(png, 0x7A000025);
    Append(png, {'t', 'E', 'X', 't', 'd', 'a', 't', 'e', 0, '2', '0'});
    const std::string path = WriteFile("long-text-chunk.png", png);
    const ChildRun run = InChild(4 * GiB, [&] { return Attempt(path); });
    EXPECT_EQ(run.result.rfind("PNG error: ", 0), 0u) << run.result;
    EXPECT_LT(run.vmGrowthMb, 256) << run.result;
}

TEST(HostileInput, ShortageUnderAnAddressSpaceLimitIsNamed) {
    if (Sanitized)
        GTEST_SKIP() << "the sanitizer's allocator aborts under an address-space limit";
    // 12000 x 12000: 550 MB of pixels, with 256 MB of address space left to the child.
    const std::string path = WriteFile("limited.png", TinyPng(12000, 12000, 8, 2));
    const ChildRun run = InChild(0, [&] {
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256 << 20);
        const rlimit as{limit, limit};
        setrlimit(RLIMIT_AS, &as);
        return Attempt(path);
    });
    const std::string prefix = "Not enough memory for the image (550 MB needed, ";
    ASSERT_EQ(run.result.rfind(prefix, 0), 0u) << run.result;
    // What is named is the limit's room (blocks kept for reuse may add to it), not the
    // machine's free memory.
    EXPECT_LT(std::stoll(run.result.substr(prefix.size())), 550) << run.result;
}

// ---- GIF -------------------------------------------------------------------------------

// A GIF of a screen with a two-colour table (black, red) and one image whose LZW data is
// `data` (code size 2), in one sub-block.
Bytes Gif(unsigned screenW, unsigned screenH, unsigned left, unsigned top, unsigned w, unsigned h,
          const Bytes& data) {
    Bytes d{'G', 'I', 'F', '8', '9', 'a'};
    PutLE16(d, screenW);
    PutLE16(d, screenH);
    Append(d, {0x80, 0, 0, 0, 0, 0, 0xFF, 0, 0}); // table of 2 entries: black, red
    Append(d, {0x2C});
    PutLE16(d, left);
    PutLE16(d, top);
    PutLE16(d, w);
    PutLE16(d, h);
    Append(d, {0, 2, static_cast<unsigned>(data.size())});
    d.insert(d.end(), data.begin(), data.end());
    Append(d, {0, 0x3B});
    return d;
}

// Clear, index 1, end: three 3-bit codes.
const Bytes OneRedPixel{0x4C, 0x01};

// Pages of [data, data + bytes) that the process has touched, written or read. Kernels
// differ on a read of an untouched page: some map their one shared zero page, which
// resident memory does not count; others (seen on 6.18) give it a page of its own, which it
// does. Either way the page is mapped, and mincore counts it: this measures what the
// program touched, the same on every kernel.
std::size_t TouchedPages(const void* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    std::vector<unsigned char> mapped((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, mapped.data()) != 0)
        return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(
        std::count_if(mapped.begin(), mapped.end(), [](unsigned char c) { return c & 1; }));
}

TEST(HostileInput, ReadingUntouchedMemoryMapsItOnEveryKernel) {
    // What the test below relies on: a read maps a page on every kernel, whether or not the
    // kernel then counts it as resident. The resident figure is recorded for the log: about
    // 0 MB with a shared zero page, 64 MB without one.
    constexpr std::size_t Size = std::size_t{64} << 20;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const ChildRun run = InChild(0, [&] {
        void* p = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return std::string("(no mapping)");
        const std::size_t before = TouchedPages(p, Size);
        unsigned sum = 0;
        for (std::size_t i = 0; i < Size; i += page)
            sum += static_cast<const volatile unsigned char*>(p)[i];
        const std::size_t after = TouchedPages(p, Size);
        munmap(p, Size);
        return std::to_string(before) + " " + std::to_string(after) + " " + std::to_string(sum);
    });
    EXPECT_EQ(run.result, "0 " + std::to_string(Size / page) + " 0");
    RecordProperty("ResidentMbAfterReadingUntouched", static_cast<int>(run.rssGrowthMb));
}

TEST(HostileInput, TinyFilesWithHugeCanvasesTakeOnlyWhatTheyDraw) {
    if (ThreadSanitized)
        GTEST_SKIP() << "untouched pages are written by ThreadSanitizer's allocator";
    constexpr unsigned Side = 12000; // 576 MB of pixels
    Bytes rleBmp{'B', 'M'};
    PutLE32(rleBmp, 14 + 40 + 8 + 2);
    PutLE32(rleBmp, 0);
    PutLE32(rleBmp, 14 + 40 + 8);
    for (std::uint32_t v : {40u, Side, Side})
        PutLE32(rleBmp, v);
    PutLE16(rleBmp, 1);
    PutLE16(rleBmp, 8);
    for (std::uint32_t v : {1u, 0u, 0u, 0u, 2u, 0u}) // RLE8, two colours
        PutLE32(rleBmp, v);
    Append(rleBmp, {0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 1}); // palette; then end of bitmap

    // A GIF whose colour table has a transparent entry, used for its one pixel.
    Bytes transparentGif = Gif(Side, Side, 100, 200, 1, 1, OneRedPixel);
    const Bytes control{0x21, 0xF9, 4, 1, 0, 0, 1, 0}; // index 1 is transparent
    transparentGif.insert(transparentGif.begin() + 13 + 6, control.begin(), control.end());

    struct Case {
        const char* name;
        Bytes data;
        TBGRAPixel drawn; // the pixel at (100, 200)
    };
    const Case cases[] = {
        {"screen.gif", Gif(Side, Side, 100, 200, 1, 1, OneRedPixel), {0, 0, 255, 255}},
        {"transparent-screen.gif", transparentGif, BGRATransparent},
        {"rle-ends-at-once.bmp", rleBmp, BGRATransparent},
    };
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const Case& c : cases) {
        const std::string path = WriteFile(c.name, c.data);
        const ChildRun run = InChild(GiB, [&] {
            const TBGRABitmap bitmap = LoadBitmapFromFile(path);
            // Measured before the checks below, which read pages of their own.
            const std::size_t touched =
                TouchedPages(bitmap.Data(), bitmap.PixelCount() * sizeof(TBGRAPixel));
            std::string found =
                std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height());
            if (touched * page >= (std::size_t{1} << 20))
                found += " touched " + std::to_string(touched * page >> 20) + " MB";
            for (std::size_t i = 0; i < bitmap.PixelCount(); i += 7919)
                if (bitmap.Data()[i] != BGRATransparent && i != 200u * Side + 100)
                    found += " stray pixel at " + std::to_string(i);
            if (bitmap.At(100, 200) != c.drawn)
                found += " wrong pixel at (100, 200)";
            return found;
        });
        if (Sanitized)
            EXPECT_EQ(run.result.substr(0, 11), "12000x12000") << c.name;
        else
            EXPECT_EQ(run.result, "12000x12000") << c.name;
    }
}

TEST(HostileInput, HugeImagesWhoseDataCannotFillThemFailBeforeTakingMemory) {
    // A 46340 x 46340 GIF image (8 GB of pixels) with a few bytes of data.
    const Bytes gif = Gif(46340, 46340, 0, 0, 46340, 46340, OneRedPixel);

    // A Photoshop RGB image of 12000 x 12000 whose run-length rows are all empty.
    Bytes psd{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    PutBE16(psd, 3);
    PutBE32(psd, 12000);
    PutBE32(psd, 12000);
    PutBE16(psd, 8);
    PutBE16(psd, 3);
    for (int i = 0; i < 3; ++i)
        PutBE32(psd, 0); // colour data, resources, layers
    PutBE16(psd, 1);
    psd.resize(psd.size() + 3 * 12000 * 2, 0);

    const std::pair<const char*, Bytes> cases[] = {{"cut-huge.gif", gif}, {"empty-rows.psd", psd}};
    for (const auto& [name, data] : cases) {
        const std::string path = WriteFile(name, data);
        const ChildRun run = InChild(GiB, [&] { return Attempt(path); });
        EXPECT_EQ(run.result, name[0] == 'c' ? "Unexpected end of image data"
                                             : "Photoshop run-length row too short")
            << name;
        EXPECT_LT(run.vmGrowthMb, 64) << name;
    }
}

// ---- JPEG ------------------------------------------------------------------------------

// A grey progressive JPEG of flat content.
Bytes ProgressiveJpeg(int width, int height) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        row[static_cast<std::size_t>(x)] = static_cast<JSAMPLE>(x * 7);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes data(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return data;
}

// The file with its last scan (from the last SOS marker to EOI) present `times` times.
Bytes RepeatLastScan(const Bytes& jpeg, int times) {
    std::size_t sos = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            sos = i;
    const std::size_t eoi = jpeg.size() - 2;
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
    for (int i = 1; i < times; ++i)
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(sos),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(eoi));
    Append(out, {0xFF, 0xD9});
    return out;
}

TEST(HostileInput, JpegWithThousandsOfScansIsRefused) {
    // Six scans of its own; the limit is 32.
    const Bytes jpeg = ProgressiveJpeg(256, 256);
    const std::pair<int, const char*> cases[] = {
        {27, "(no error)"}, {28, "JPEG error"}, {5000, "JPEG error"}};
    for (const auto& [times, error] : cases)
        EXPECT_EQ(testing_util::ErrorOf(WriteFile("scans.jpg", RepeatLastScan(jpeg, times))), error)
            << 5 + times << " scans";
}

TEST(HostileInput, ProgressiveJpegCountsItsCoefficientsInTheGuard) {
    // 20000 x 20000 grey: 1.6 GB of pixels and 0.8 GB of coefficients, which a baseline
    // file would not need. Only the header and the first scan's start are present.
    Bytes jpeg = ProgressiveJpeg(16, 16);
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) {
            jpeg[i + 5] = jpeg[i + 7] = 20000 >> 8;
            jpeg[i + 6] = jpeg[i + 8] = 20000 & 0xFF;
            break;
        }
    }
    const std::string path = WriteFile("deep-progressive.jpg", jpeg);
    const ChildRun run = InChild(2 * GiB, [&] { return Attempt(path); });
    const std::string prefix = "Not enough memory for the image (";
    ASSERT_EQ(run.result.rfind(prefix, 0), 0u) << run.result;
    EXPECT_GT(std::stoll(run.result.substr(prefix.size())), 2200) << run.result; // not 1526
    EXPECT_LT(run.vmGrowthMb, 64);
}

} // namespace
} // namespace qv
