// HEIC/HEIF, AVIF, TIFF (several pages per file) and JPEG XL, read through libheif, libtiff
// and libjxl. The fixtures and their reference pixels come from make_fixtures.py in the data
// folder: crop, rotation and mirroring stored in the HEIF container are checked against the
// source pixels turned by ImageMagick, lossy files against the libraries' own tools.

#include "imaging/decoders.h"
#include "imaging/loader.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing_util::ErrorOf;
using testing_util::ReadFile;
using testing_util::WriteFile;

const std::string DataDir = std::string(QV_TEST_DATA_DIR) + "/imaging/formats/";

// One line of fixtures.txt.
struct Fixture {
    std::string file;
    int frame = 0;
    int width = 0;
    int height = 0;
    int tolerance = 0;
    std::string reference;
};

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> rows;
    std::ifstream list(DataDir + "fixtures.txt");
    Fixture f;
    while (list >> f.file >> f.frame >> f.width >> f.height >> f.tolerance >> f.reference)
        rows.push_back(f);
    return rows;
}

void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.file << " frame " << f.frame;
}

// Same size, every channel within the tolerance of the raw RGBA reference.
void ExpectPixels(const TBGRABitmap& bitmap, const Fixture& f) {
    ASSERT_EQ(bitmap.Width(), f.width);
    ASSERT_EQ(bitmap.Height(), f.height);
    const std::vector<std::uint8_t> ref = ReadFile(DataDir + f.reference);
    ASSERT_EQ(ref.size(), bitmap.PixelCount() * 4);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* r = &ref[(static_cast<std::size_t>(y) * f.width + x) * 4];
            const TBGRAPixel p = bitmap.At(x, y);
            const int got[4] = {p.red, p.green, p.blue, p.alpha};
            for (int k = 0; k < 4; ++k)
                ASSERT_LE(std::abs(got[k] - r[k]), f.tolerance)
                    << "pixel (" << x << ", " << y << ") channel "
                    << "RGBA"[k];
        }
}

class FormatsTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(FormatsTest, DecodesToTheReferencePixels) {
    const Fixture& f = GetParam();
    ExpectPixels(LoadBitmapFromFile(DataDir + f.file, f.frame), f);
    if (f.frame == 0) {
        ExpectPixels(LoadBitmapFromFile(DataDir + f.file), f);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatsTest, ::testing::ValuesIn(Fixtures()),
                         [](const ::testing::TestParamInfo<Fixture>& row) {
                             std::string name =
                                 row.param.file + "_" + std::to_string(row.param.frame);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(Formats, FixturesArePresent) {
    std::set<std::string> extensions;
    for (const Fixture& f : Fixtures())
        extensions.insert(std::filesystem::path(f.file).extension().string());
    EXPECT_EQ(extensions, (std::set<std::string>{".avif", ".heic", ".jxl", ".tif"}));
}

TEST(Formats, EveryTiffPageIsAFrame) {
    EXPECT_EQ(CountImageFrames(DataDir + "tiff-3-pages.tif"), 3);
    EXPECT_EQ(CountImageFrames(DataDir + "tiff-3-pages-middle-broken.tif"), 3);
    EXPECT_EQ(CountImageFrames(DataDir + "tiff-cmyk.tif"), 1);
    EXPECT_EQ(CountImageFrames(DataDir + "heic-lossless.heic"), 1);
    EXPECT_EQ(CountImageFrames(DataDir + "no such file.tif"), 1);
    EXPECT_EQ(CountImageFrames(std::string(QV_TEST_DATA_DIR) + "/imaging/png-rgb-8.png"), 1);
    const std::string path = DataDir + "tiff-3-pages.tif";
    for (const int frame : {-1, 3}) {
        try {
            LoadBitmapFromFile(path, frame);
            ADD_FAILURE() << frame;
        } catch (const EImageError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

// A page that cannot be read fails alone: the pages around it still load.
TEST(Formats, BrokenTiffPageFailsAlone) {
    const std::string path = DataDir + "tiff-3-pages-middle-broken.tif";
    for (const Fixture& f : Fixtures())
        if (f.file == "tiff-3-pages.tif" && f.frame != 1) {
            ExpectPixels(LoadBitmapFromFile(path, f.frame), f);
        }
    try {
        LoadBitmapFromFile(path, 1);
        ADD_FAILURE() << "the broken page loaded";
    } catch (const EImageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Damaged image file \"" + path + "\": TIFF", 0), 0u)
            << e.what();
    }
}

// A cut file either fails with the file's name in the error or, when the image it reads lies
// wholly before the cut (the first frame of an animation, the first pages of a TIFF), gives
// that image's pixels; a cut to half or less always fails. Flipped bytes never crash (the
// sanitizer build checks), and no load leaves a file open.
TEST(Formats, TruncatedAndDamagedFilesNameTheFile) {
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = openFiles();
    const std::vector<Fixture> fixtures = Fixtures();
    std::set<std::string> done;
    for (const Fixture& f : fixtures) {
        if (!done.insert(f.file).second)
            continue;
        const std::vector<std::uint8_t> data = ReadFile(DataDir + f.file);
        const std::string name = "cut" + std::filesystem::path(f.file).extension().string();
        const int frames = CountImageFrames(DataDir + f.file);
        for (const std::size_t n : {data.size() / 4, data.size() / 2, data.size() * 3 / 4}) {
            SCOPED_TRACE(f.file + " cut to " + std::to_string(n));
            const std::string path =
                WriteFile(name, std::vector<std::uint8_t>(data.begin(), data.begin() + n));
            int failed = 0;
            for (const Fixture& page : fixtures) {
                if (page.file != f.file)
                    continue;
                try {
                    ExpectPixels(LoadBitmapFromFile(path, page.frame), page);
                } catch (const EImageError& e) {
                    ++failed;
                    EXPECT_EQ(std::string(e.what()).rfind("Damaged image file \"" + path + "\"", 0),
                              0u)
                        << e.what();
                }
            }
            if (n <= data.size() / 2) {
                EXPECT_GT(failed, 0);
            }
        }
        std::vector<std::uint8_t> flipped = data;
        for (std::size_t i = 0; i < flipped.size();
             i += std::max<std::size_t>(1, flipped.size() / 50)) {
            flipped[i] ^= 0x5A;
            const std::string path = WriteFile(name, flipped);
            for (int frame = 0; frame < frames; ++frame) {
                try {
                    LoadBitmapFromFile(path, frame);
                } catch (const EImageError&) {
                }
            }
        }
    }
    EXPECT_EQ(openFiles(), before);
}

// Sizes are checked before any pixel memory is taken: the same limit holds as for the
// other formats.
TEST(Formats, PixelLimitHoldsBeforeDecoding) {
    struct Restore {
        ~Restore() { SetDecodePixelLimit(2147483647); }
    } restore;
    SetDecodePixelLimit(16 * 24 - 1);
    for (const char* file :
         {"heic-lossless.heic", "avif-alpha-rotate.avif", "tiff-cmyk.tif", "jxl-lossy.jxl"})
        EXPECT_EQ(ErrorOf(DataDir + file), "Image too big") << file;
    SetDecodePixelLimit(16 * 24);
    EXPECT_EQ(ErrorOf(DataDir + "heic-lossless.heic"), "(no error)");
    // The codecs' working memory is checked the same way as the bitmap's.
    EXPECT_THROW(CheckDecodeSize(16, 24, std::uint64_t{1} << 60), EImageError);
    EXPECT_NO_THROW(CheckDecodeSize(16, 24, std::uint64_t{8} << 20));
}

} // namespace
} // namespace qv
