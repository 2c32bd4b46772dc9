// --straighten in the batch mode: photos of paper become flat pages, and a page with nothing
// to straighten goes into the PDF exactly as it would without the option.
#include "cli/batch.h"
#include "synthetic_photos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteJpeg(const TBGRABitmap& bitmap, const fs::path& path) {
    std::vector<std::uint8_t> bytes;
    EncodeJpeg(bitmap, bytes);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Width and height of each page image, in page order.
std::vector<std::pair<int, int>> ImageSizes(const std::string& pdf) {
    std::vector<std::pair<int, int>> sizes;
    for (std::size_t p = pdf.find("/Width "); p != std::string::npos;
         p = pdf.find("/Width ", p + 1)) {
        const std::size_t h = pdf.find("/Height ", p);
        sizes.emplace_back(std::stoi(pdf.substr(p + 7, 8)), std::stoi(pdf.substr(h + 8, 8)));
    }
    return sizes;
}

class BatchStraighten : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder per test: CTest runs them side by side, and each starts by emptying its own.
        folder_ = fs::path(QV_TEST_WORK_DIR) /
                  ("batch_straighten_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        sheet_ = (folder_ / "letter-on-desk.jpg").string();
        landscape_ = (folder_ / "hills.jpg").string();
        WriteJpeg(synthetic::PhotoOfSheet({15, 6, 0.5}, 1200, 1600).Photo, sheet_);
        WriteJpeg(synthetic::Landscape(1200, 800), landscape_);
        options_.Quiet = true;
        options_.Threads = 2;
        options_.Clock.Now = [] { return EncodeDateTime(2026, 1, 2, 3, 4, 5); };
        options_.Clock.UtcOffsetMinutes = [] { return 0; };
    }

    std::string Run(const std::string& name) {
        options_.Output = (folder_ / name).string();
        std::ostringstream log;
        EXPECT_EQ(RunBatchJob(options_, log), BatchExitOk) << log.str();
        return ReadText(options_.Output);
    }

    fs::path folder_;
    std::string sheet_, landscape_;
    BatchOptions options_;
};

TEST_F(BatchStraighten, FlattensTheSheetAndLeavesTheLandscape) {
    options_.Files = {sheet_, landscape_};
    options_.Straighten = true;
    const std::vector<std::pair<int, int>> sizes = ImageSizes(Run("straightened.pdf"));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NEAR(double(sizes[0].first) / sizes[0].second, 850.0 / 1100, 0.03 * 850 / 1100);
    EXPECT_LT(sizes[0].first, 1200) << "the desk is cut away";
    EXPECT_EQ(sizes[1], std::make_pair(1200, 800));
}

// A photo with nothing to straighten gives the file it gives without the option, byte for
// byte, also when its JPEG would be kept as it is.
TEST_F(BatchStraighten, NothingToStraightenChangesNoByte) {
    options_.Files = {landscape_};
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        options_.Settings.keepJpeg = keep;
        options_.Straighten = false;
        const std::string plain = Run("plain.pdf");
        options_.Straighten = true;
        EXPECT_TRUE(Run("straighten.pdf") == plain);
    }
}

TEST(BatchStraightenOption, IsParsedAndOffByDefault) {
    EXPECT_FALSE(ParseBatchArguments({"--output", "o.pdf", "a.jpg"}).Straighten);
    EXPECT_TRUE(ParseBatchArguments({"--straighten", "--output", "o.pdf", "a.jpg"}).Straighten);
    EXPECT_THROW(ParseBatchArguments({"--straighten=yes", "--output", "o.pdf", "a.jpg"}),
                 EBatchUsage);
}

} // namespace
} // namespace qv
