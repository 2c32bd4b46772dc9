// Opening image files: only regular files are read, nothing blocks on a pipe, nothing reads
// past a file's size, and a large file is not copied into memory to be decoded.

#include "imaging/image_file.h"
#include "imaging/loader.h"
#include "imaging/orientation.h"
#include "imaging_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing_util::ErrorOf;

fs::path Folder(const std::string& name) {
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "image_file" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs `work` on a thread; a reader blocked on the pipe is released by opening the pipe's
// writing end, so a hang fails the test instead of stopping the run.
template <typename Work> auto WithinSeconds(const fs::path& fifo, Work work) {
    auto result = std::async(std::launch::async, work);
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << fifo << " blocked";
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return result.get();
}

TEST(ImageFile, NamedPipeIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = Folder("fifo") / "x.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string error = WithinSeconds(fifo, [&] { return ErrorOf(fifo.string()); });
    EXPECT_NE(error.find("\"" + fifo.string() + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("named pipe"), std::string::npos) << error;
    const ExifOrientation orientation =
        WithinSeconds(fifo, [&] { return ReadJpegOrientation(fifo.string()); });
    EXPECT_EQ(orientation, ExifOrientation::TopLeft);
}

TEST(ImageFile, DeviceUnderAnImageNameIsRefused) {
    const fs::path folder = Folder("device");
    for (const char* ext : {".bmp", ".ico", ".cur", ".pcx", ".psd", ".tga", ".xwd", ".xpm", ".ppm",
                            ".pgm", ".pbm", ".webp", ".jpg", ".png", ".gif"}) {
        const fs::path link = folder / (std::string("z") + ext);
        fs::create_symlink("/dev/zero", link);
        const std::string error = ErrorOf(link.string());
        EXPECT_EQ(error, "Unable to open file \"" + link.string() +
                             "\": it is a device, not an image file");
    }
}

TEST(ImageFile, MissingFileAndFolderKeepThePlainText) {
    const fs::path folder = Folder("plain");
    for (const fs::path& path : {folder / "missing.png", folder})
        EXPECT_EQ(ErrorOf(path.string()), "Unable to open file \"" + path.string() + "\"");
}

// A 16 x 16 RGB Photoshop image, raw, in which pixel (x, y) is (16 x, 16 y, x + y): the
// header (signature, version 1, 3 channels, 16 rows of 16, 8 bits, RGB mode), empty colour
// data, resources and layers, compression 0, then the planes.
std::vector<char> SmallPsd() {
    std::vector<char> b{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    for (const int value : {16, 16})
        b.insert(b.end(), {0, 0, 0, static_cast<char>(value)});
    b.insert(b.end(), {0, 8, 0, 3});
    b.insert(b.end(), 3 * 4 + 2, 0);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                b.push_back(static_cast<char>(c == 0 ? 16 * x : c == 1 ? 16 * y : x + y));
    return b;
}

std::uint64_t PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

TEST(ImageFile, HugeFileIsNotReadWhole) {
    const fs::path path = Folder("sparse") / "big.psd";
    {
        const std::vector<char> psd = SmallPsd();
        std::ofstream(path, std::ios::binary).write(psd.data(), std::ssize(psd));
    }
    fs::resize_file(path, std::uint64_t{2} << 30); // zeros that take no disk space
    // The peak is reset so that it measures this load alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = PeakResidentKiB();
    const TBGRABitmap bitmap = LoadBitmapFromFile(path.string());
    const std::uint64_t grown = PeakResidentKiB() - before;
    fs::remove(path);
    ASSERT_EQ(bitmap.Width(), 16);
    ASSERT_EQ(bitmap.Height(), 16);
    EXPECT_EQ(bitmap.At(3, 5), (TBGRAPixel{8, 80, 48, 255}));
    EXPECT_LT(grown, 64u * 1024) << "peak resident memory grew by " << grown << " KiB";
}

TEST(ImageFile, ReadsTheFileAsItWasWhenOpened) {
    const fs::path path = Folder("growing") / "a.ppm";
    std::ofstream(path, std::ios::binary) << "P6\n2 1\n255\n";
    ImageFile file(path.string());
    std::ofstream(path, std::ios::binary | std::ios::app) << "abcdef";
    EXPECT_EQ(file.Size(), 11u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.Bytes()), 11), "P6\n2 1\n255\n");
}

// A large file (mapped, not read) that another program cuts short while it is read: the
// bytes beyond the new end read as zeros instead of killing the program with SIGBUS, and the
// file is reported as cut short, with its name.
TEST(ImageFile, FileCutShortWhileMappedIsReportedNotFatal) {
    const fs::path path = Folder("cut") / "big.ppm";
    const std::uint64_t size = ImageFileReadLimit + 4 * 4096;
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    ImageFile file(path.string());
    const std::uint8_t* bytes = file.Bytes();
    EXPECT_FALSE(file.CutShort());
    fs::resize_file(path, 8192);
    std::size_t zeros = 0;
    for (std::uint64_t i = 0; i < size; ++i)
        zeros += bytes[i] == 0;
    EXPECT_EQ(bytes[0], 'x');
    EXPECT_EQ(zeros, size - 8192);
    EXPECT_TRUE(file.CutShort());
    try {
        file.ThrowIfCutShort();
        ADD_FAILURE() << "no error";
    } catch (const EImageError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to read file \"" + path.string() +
                                             "\": it was cut short while being read");
    }
}

} // namespace
} // namespace qv
