// The model's export: a page that cannot be encoded is named by its number and file, and a
// cancelled export writes nothing; either way an existing file keeps its bytes. The output
// settings reach every page as the batch mode applies them.
#include "pages/pageexport.h"
#include "tests/pages/environment.h"
#include "tests/pages/page_edits.h"

#include "imaging/jpeg_encode.h"
#include "pages/sizeestimate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stop_token>

namespace qv {
namespace {

namespace fs = std::filesystem;

const fs::path Data = fs::path(QV_TEST_DATA_DIR) / "app";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ExportFixture {
    explicit ExportFixture(const std::string& name) : folder(fs::path(QV_TEST_WORK_DIR) / name) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        target = folder / "out.pdf";
        std::ofstream(target) << "previous document";
        settings.FileName = target.string();
    }
    fs::path folder;
    fs::path target;
    PageExportSettings settings;
    PageStore store;
    PageList list{store};
};

TEST(PageExport, PageThatCannotBeEncodedIsNamed) {
    ExportFixture f("export_page_error");
    const std::string wide = (Data / "too-wide-65501x1.png").string();
    f.list.AddImageFiles({(Data / "blue-30x40.jpg").string(), (Data / "green-20x20.gif").string(),
                          wide, (Data / "corner-red-40x30.png").string()});
    f.list.SelectRow(1);
    f.list.MoveToBottom(); // the wide page is now page 2
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        f.settings.Threads = threads;
        try {
            ExportPages(f.list.Snapshot(), f.settings);
            ADD_FAILURE() << "the export went through";
        } catch (const EExportPageError& e) {
            EXPECT_EQ(e.PageNumber(), 2);
            EXPECT_EQ(e.ImageFile(), wide);
            EXPECT_EQ(std::string(e.what()), "Cannot write \"" + f.target.string() +
                                                 "\": page 2 (\"" + wide + "\"): JPEG error");
        }
        EXPECT_EQ(ReadFile(f.target), "previous document");
    }
}

TEST(PageExport, CancelWritesNothing) {
    ExportFixture f("export_cancel");
    std::vector<std::string> names(6, (Data / "blue-30x40.jpg").string());
    f.list.AddImageFiles(names);
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        f.settings.Threads = threads;
        std::stop_source cancel;
        int last = 0;
        EXPECT_THROW(ExportPages(
                         f.list.Snapshot(), f.settings,
                         [&](int page, int count) {
                             EXPECT_EQ(count, 6);
                             last = page;
                             if (page == 3)
                                 cancel.request_stop();
                         },
                         cancel.get_token()),
                     EExportCancelled);
        EXPECT_EQ(last, 3);
        EXPECT_EQ(ReadFile(f.target), "previous document");
        EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
}

// The numbers after each "/Width" and "/Height" of the file's image objects, in file order.
std::vector<int> ImageNumbers(const std::string& pdf, const std::string& key) {
    std::vector<int> numbers;
    const std::regex entry("/" + key + " (\\d+)");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), entry);
         it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A photo-like JPEG of width x height: smooth gradients with some texture, so that its size
// tells a quality from another.
fs::path WritePhoto(const fs::path& path, int width, int height) {
    TBGRABitmap bitmap(width, height, BGRAWhite);
    for (int y = 0; y < height; ++y) {
        TBGRAPixel* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[x].red = static_cast<std::uint8_t>(x * 255 / width);
            row[x].green = static_cast<std::uint8_t>(y * 255 / height);
            row[x].blue = static_cast<std::uint8_t>((x * 7 + y * 13) % 97 + 80);
        }
    }
    std::vector<std::uint8_t> jpeg;
    JpegEncoder().Encode(bitmap, jpeg, 90);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    return path;
}

TPDFClock FixedClock() {
    TPDFClock clock;
    clock.Now = [] { return EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    clock.UtcOffsetMinutes = [] { return 0; };
    return clock;
}

// With the default settings the window's export writes the bytes the general encoder writes
// for the same pixels, page after page: the settings change nothing until asked.
TEST(PageExport, DefaultSettingsWriteTheUsualBytes) {
    ExportFixture f("export_default_bytes");
    const std::vector<std::string> files = {(Data / "blue-30x40.jpg").string(),
                                            (Data / "corner-red-40x30.png").string()};
    f.list.AddImageFiles(files);
    f.list.SelectRow(2);
    test::EditSelected(f.list, RecipeStep::TurnClockwise);
    f.settings.Clock = FixedClock();
    f.settings.Geometry.ApplyPaperSize(4);
    ASSERT_EQ(ExportPages(f.list.Snapshot(), f.settings), 2);
    // The reference: each page's pixels through the encoder every setting goes through.
    ExportOptions options;
    options.clock = FixedClock();
    const fs::path expected = f.folder / "expected.pdf";
    PdfExportSession session(f.settings.Geometry, 4, false, expected.string(), {}, options);
    std::vector<std::uint8_t> bytes;
    for (int row = 1; row <= 2; ++row) {
        bytes.clear();
        const EncodedImage image =
            EncodePageImage(*f.list.PageBitmap(row), f.settings.Geometry, {}, bytes);
        session.AddEncodedPage(image.format, bytes, image.size.width, image.size.height);
    }
    session.Finish();
    EXPECT_EQ(ReadFile(f.target), ReadFile(expected));
}

// The pages' JPEG files wait for the save in the cache folder, on the disk, not in $TMPDIR
// (often memory), and in $TMPDIR only where the cache folder cannot be made. The save copies
// them through the system or, into a stream of the caller's, through the program: the same
// bytes every way.
TEST(PageExport, ImagesWaitInTheCacheFolder) {
    ExportFixture f("export_image_folder");
    f.list.AddImageFiles({(Data / "blue-30x40.jpg").string(),
                          WritePhoto(f.folder / "photo.jpg", 300, 200).string()});
    f.settings.Clock = FixedClock();
    const test::SavedVariable cache("XDG_CACHE_HOME"), tmp("TMPDIR");
    std::ofstream(f.folder / "a-file") << "not a folder";
    // A stream of the caller's between the writer and the file, as the tests' failing ones.
    class PassOn : public ByteStream {
    public:
        explicit PassOn(ByteStream& to) : to_(to) {}
        void Write(const void* data, std::size_t count) override { to_.Write(data, count); }
        std::int64_t Position() const override { return to_.Position(); }
        void SetPosition(std::int64_t position) override { to_.SetPosition(position); }

    private:
        ByteStream& to_;
    };
    struct Case {
        const char* what;
        fs::path cacheHome;
        fs::path tmp;
        bool passOn;
    };
    const Case cases[] = {
        {"the cache folder, made for it", f.folder / "cache", f.folder / "no-such-tmp", false},
        {"$TMPDIR, the cache folder unmakeable", f.folder / "a-file", f.folder, false},
        {"through a stream of the caller's", f.folder / "cache", f.folder / "no-such-tmp", true},
    };
    std::string first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setenv("XDG_CACHE_HOME", c.cacheHome.c_str(), 1);
        setenv("TMPDIR", c.tmp.c_str(), 1);
        f.settings.WrapOutput = {};
        if (c.passOn)
            f.settings.WrapOutput = [](ByteStream& file) -> std::unique_ptr<ByteStream> {
                return std::make_unique<PassOn>(file);
            };
        ASSERT_EQ(ExportPages(f.list.Snapshot(), f.settings), 2);
        const std::string written = ReadFile(f.target);
        EXPECT_EQ(Occurrences(written, "/Subtype /Image"), 2);
        if (first.empty())
            first = written;
        EXPECT_EQ(written, first);
    }
    EXPECT_TRUE(fs::is_directory(f.folder / "cache" / "quireon-varu"));
}

// Each setting changes what it names, on every page: the images' sizes and kinds, the file
// kept as it is, the document information.
TEST(PageExport, OutputSettingsReachThePages) {
    ExportFixture f("export_output_settings");
    // 1200 px across 196 mm of Letter's printable width: about 155 pixels per inch.
    const std::string photo = WritePhoto(f.folder / "photo-1200x1500.jpg", 1200, 1500).string();
    f.list.AddImageFiles({photo, photo});
    f.list.SelectRow(2);
    test::EditSelected(f.list, RecipeStep::TurnClockwise); // an edited page is never kept as it is
    f.settings.Geometry.ApplyPaperSize(4);
    const auto write = [&](const OutputSettings& output) {
        f.settings.Output = output;
        EXPECT_EQ(ExportPages(f.list.Snapshot(), f.settings), 2);
        return ReadFile(f.target);
    };
    const std::string standard = write({});
    EXPECT_EQ(ImageNumbers(standard, "Width"), (std::vector<int>{1200, 1500}));

    OutputSettings smaller;
    smaller.dpi = 100;
    smaller.quality = 70;
    const std::string small = write(smaller);
    const std::vector<int> widths = ImageNumbers(small, "Width");
    const std::vector<int> heights = ImageNumbers(small, "Height");
    ASSERT_EQ(widths.size(), 2u);
    ASSERT_EQ(heights.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_LE(PlacedPpi(f.settings.Geometry, widths[i], heights[i]), 100.0);
        EXPECT_GT(PlacedPpi(f.settings.Geometry, widths[i], heights[i]), 99.0);
    }
    EXPECT_LT(small.size() * 3, standard.size());

    OutputSettings grey;
    grey.color = ColorMode::Gray;
    const std::string greyPdf = write(grey);
    EXPECT_EQ(ImageNumbers(greyPdf, "Width"), (std::vector<int>{1200, 1500}));
    EXPECT_EQ(Occurrences(greyPdf, "/DeviceGray"), 2);
    EXPECT_EQ(greyPdf.find("/DeviceRGB"), std::string::npos);

    OutputSettings bits;
    bits.color = ColorMode::Bw;
    bits.dpi = 150;
    const std::string bitsPdf = write(bits);
    EXPECT_EQ(ImageNumbers(bitsPdf, "BitsPerComponent"), (std::vector<int>{1, 1}));

    OutputSettings keep;
    keep.keepJpeg = true;
    keep.title = "Holiday";
    keep.author = "Ana Lima";
    keep.subject = "Photos";
    keep.keywords = "beach, sea";
    const std::string kept = write(keep);
    const std::string original = ReadFile(photo);
    EXPECT_EQ(Occurrences(kept, original), 1)
        << "the unedited page is the file itself, the turned one is encoded anew";
    for (const char* text :
         {"/Title (Holiday)", "/Author (Ana Lima)", "/Subject (Photos)", "/Keywords (beach, sea)"})
        EXPECT_NE(kept.find(text), std::string::npos) << text;
}

// The estimate, made from strips of a sample of the pages, comes near the size the export
// then writes, for each kind of setting; it costs no write.
TEST(PageExport, EstimateIsNearTheWrittenSize) {
    ExportFixture f("export_estimate");
    const std::string photo = WritePhoto(f.folder / "photo-1200x1500.jpg", 1200, 1500).string();
    const std::string grey = (Data / "grey-page-64x48.png").string();
    f.list.AddImageFiles({photo, grey, photo, photo});
    f.list.SelectRow(3);
    test::EditSelected(f.list, RecipeStep::TurnClockwise);
    f.settings.Geometry.ApplyPaperSize(4);
    struct Case {
        const char* name;
        OutputSettings output;
    };
    std::vector<Case> cases(5);
    cases[0].name = "standard";
    cases[1].name = "smaller";
    cases[1].output.dpi = 100;
    cases[1].output.quality = 70;
    cases[2].name = "grey";
    cases[2].output.color = ColorMode::Gray;
    cases[3].name = "black and white";
    cases[3].output.color = ColorMode::Bw;
    cases[3].output.dpi = 120;
    cases[4].name = "kept";
    cases[4].output.keepJpeg = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.settings.Output = c.output;
        // Every page sampled, then one in two: the estimate stays near.
        for (const std::size_t sample : {4u, 2u}) {
            SCOPED_TRACE(sample);
            fs::remove(f.target);
            const std::optional<std::uint64_t> estimate =
                EstimateExportSize(f.list.Snapshot(), f.settings, {}, sample);
            EXPECT_FALSE(fs::exists(f.target));
            ASSERT_TRUE(estimate);
            ExportPages(f.list.Snapshot(), f.settings);
            const double written = double(fs::file_size(f.target));
            EXPECT_NEAR(double(*estimate) / written, 1.0, sample == 4 ? 0.15 : 0.6)
                << *estimate << " estimated, " << written << " written";
        }
    }
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_FALSE(EstimateExportSize(f.list.Snapshot(), f.settings, cancel.get_token()));
}

} // namespace
} // namespace qv
