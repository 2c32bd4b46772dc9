#include "imaging/decode_damage.h"
#include "imaging/jpeg_encode.h"
#include "imaging/loader.h"
#include "imaging/memory_budget.h"
#include "imaging/thumbnail.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <jpeglib.h>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing_util::ErrorOf;
using testing_util::ReadFile;

const std::string DataDir = std::string(QV_TEST_DATA_DIR) + "/imaging/";

// One line of corpus.txt: a good file and the pixels it must give.
struct CorpusCase {
    std::string file;
    int width = 0;
    int height = 0;
    // Largest difference allowed in any channel; 0 demands exact pixels.
    int tolerance = 0;
    std::string reference;
};

// Reads five fields separated by white space, so file names cannot contain spaces. Reading ends at
// the first entry that does not fit, and a missing list gives an empty vector instead of an error.
std::vector<CorpusCase> Corpus() {
    std::vector<CorpusCase> cases;
    std::ifstream list(DataDir + "corpus.txt");
    CorpusCase c;
    while (list >> c.file >> c.width >> c.height >> c.tolerance >> c.reference)
        cases.push_back(c);
    return cases;
}

class CorpusTest : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusTest, DecodesToTheReferencePixels) {
    const CorpusCase& c = GetParam();
    const TBGRABitmap bitmap = LoadBitmapFromFile(DataDir + c.file);
    ASSERT_EQ(bitmap.Width(), c.width);
    ASSERT_EQ(bitmap.Height(), c.height);
    const std::vector<std::uint8_t> ref = ReadFile(DataDir + c.reference);
    // The reference is bare RGBA, four bytes a pixel, row by row, without a header. This check
    // keeps the indexing below in range and also catches a reference that could not be read, which
    // comes back empty.
    ASSERT_EQ(ref.size(), bitmap.PixelCount() * 4);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t* r = &ref[(static_cast<std::size_t>(y) * c.width + x) * 4];
            const TBGRAPixel p = bitmap.At(x, y);
            // Reordered from the bitmap's channels to the reference's red, green, blue, alpha; int
            // keeps the difference below signed.
            const int got[4] = {p.red, p.green, p.blue, p.alpha};
            for (int k = 0; k < 4; ++k)
                ASSERT_LE(std::abs(got[k] - r[k]), c.tolerance)
                    << "pixel (" << x << ", " << y << ") channel "
                    << "RGBA"[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, CorpusTest, ::testing::ValuesIn(Corpus()),
                         [](const ::testing::TestParamInfo<CorpusCase>& row) {
                             // GoogleTest allows only letters, digits and underscores here:
                             // png-rgba-8.png becomes png_rgba_8_png. Names must stay distinct, so
                             // two files may not differ in punctuation alone.
                             std::string name = row.param.file;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Without this, a missing list, or one that stops being read half way, would just run fewer cases
// and go unnoticed.
TEST(Loader, CorpusIsPresent) {
    EXPECT_GE(Corpus().size(), 60u);
}

// bad.txt: file|exact error text ("*" for any).
TEST(Loader, BadFilesGiveTheirErrors) {
    std::ifstream list(DataDir + "bad.txt");
    std::string line;
    int count = 0;
    while (std::getline(list, line)) {
        // Splits at the first bar, so the expected text may itself contain bars but the file name
        // may not.
        const std::size_t bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        const std::string file = line.substr(0, bar);
        const std::string expected = line.substr(bar + 1);
        const std::string error = ErrorOf(DataDir + file);
        if (expected == "*") {
            EXPECT_NE(error, "(no error)") << file;
        } else {
            EXPECT_EQ(error, expected) << file;
        }
        ++count;
    }
    // The loop does not run at all when the list cannot be opened; the count turns that into a
    // failure.
    EXPECT_GE(count, 8);
}

TEST(Loader, MissingFileCannotBeOpened) {
    const std::string path = DataDir + "no such file.png";
    EXPECT_EQ(ErrorOf(path), "Unable to open file \"" + path + "\"");
    // A folder gives the same text as a missing file.
    EXPECT_EQ(ErrorOf(DataDir), "Unable to open file \"" + DataDir + "\"");
}

// Where the entropy-coded data of a JPEG file begins: after its first start-of-scan segment.
std::size_t ScanDataStart(const std::vector<std::uint8_t>& jpeg) {
    // Starts behind the two bytes of the start-of-image marker, which has no length.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        // The length counts its own two bytes but not the marker, so a segment takes 2 + length
        // bytes. A scan header for three components stores 12, and its data begins 14 bytes after
        // its marker.
        const std::size_t length = static_cast<std::size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        if (jpeg[i + 1] == 0xDA)
            return i + 2 + length;
        i += 2 + length;
    }
    // 0 means that no scan was found; it can't be a real position, since a file starts with its
    // marker.
    return 0;
}

// A JPEG that ends before its picture does is decoded, grey below its data, and the listener
// of the loading thread hears of it; one that lacks only its end marker lost nothing.
TEST(Loader, JpegThatEndsEarlyIsDecodedAndReportedAsDamaged) {
    TBGRABitmap picture(48, 64, TBGRAPixel{0, 0, 255, 255}); // red
    for (int y = 32; y < 64; ++y)
        for (int x = 0; x < 48; ++x)
            picture.At(x, y) = TBGRAPixel{255, 0, 0, 255}; // blue
    std::vector<std::uint8_t> jpeg;
    EncodeJpeg(picture, jpeg);
    const std::size_t scan = ScanDataStart(jpeg);
    ASSERT_GT(scan, 0u);
    // One way of cutting the file, with the damage text expected for it, empty for none, and
    // whether the bottom is lost.
    struct Case {
        const char* what;
        std::size_t size;
        std::string damage;
        bool bottomGrey;
    };
    // Cutting two bytes removes exactly the end marker. Cutting the scan data in half keeps the
    // red top left corner but loses the blue bottom right one, and these are the two places looked
    // at below.
    const Case cases[] = {
        {"whole", jpeg.size(), "", false},
        {"without its end marker", jpeg.size() - 2, "", false},
        {"cut in the first half of its data", scan + (jpeg.size() - scan) / 2, JpegEndsEarly, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = testing_util::WriteFile(
            "ends-early.jpg",
            std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(c.size)));
        // Listeners nest: the later one takes the reports until it is destroyed, and this one must
        // stay silent.
        DecodeDamageListener outer;
        DecodeDamageListener listener;
        const TBGRABitmap bitmap = LoadBitmapFromFile(path);
        EXPECT_EQ(listener.Damage(), c.damage);
        EXPECT_EQ(outer.Damage(), ""); // the innermost listener alone hears
        ASSERT_EQ(bitmap.Width(), 48);
        ASSERT_EQ(bitmap.Height(), 64);
        EXPECT_GT(bitmap.At(2, 2).red, 200);
        // Taken from the last block group of the picture, which is the first to be lost when data
        // is missing.
        const TBGRAPixel bottom = bitmap.At(40, 60);
        if (c.bottomGrey) {
            for (const int channel : {bottom.red, bottom.green, bottom.blue})
                EXPECT_NEAR(channel, 128, 3);
        } else {
            EXPECT_GT(bottom.blue, 200);
            EXPECT_LT(bottom.red, 60);
        }
    }
    // A cut in the header is an error, not a damaged picture.
    const std::string header = testing_util::WriteFile(
        "ends-early.jpg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 100));
    // 100 bytes end inside the second quantisation table: the start marker takes 2, the JFIF
    // segment 18 and the first table 69, together 89. Nothing can be decoded from that, so the
    // load throws and the listener hears nothing.
    DecodeDamageListener listener;
    EXPECT_THROW(LoadBitmapFromFile(header), EImageError);
    EXPECT_EQ(listener.Damage(), "");
}

// A picture decoded small (what an add reads of a file) at libjpeg's smallest scale that
// still covers the size asked for, and with the size of the full decode; formats without a
// cheaper small decode give their full pixels.
TEST(Loader, ReducedDecodeTakesTheSmallestScaleThatCovers) {
    TBGRABitmap picture(161, 120, TBGRAPixel{40, 90, 200, 255});
    std::vector<std::uint8_t> jpeg;
    EncodeJpeg(picture, jpeg);
    const std::string path = testing_util::WriteFile("reduced.jpg", jpeg);
    struct Case {
        ImageSize least;
        ImageSize decoded;
    };
    const Case cases[] = {
        {{1, 1}, {21, 15}},   {{21, 15}, {21, 15}},   {{22, 15}, {41, 30}},
        {{21, 16}, {41, 30}}, {{41, 30}, {41, 30}},   {{42, 30}, {81, 60}},
        {{81, 60}, {81, 60}}, {{82, 60}, {161, 120}}, {{500, 500}, {161, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.least.width) + " x " + std::to_string(c.least.height));
        const ReducedBitmap reduced = LoadReducedBitmapFromFile(path, 0, c.least);
        EXPECT_EQ((ImageSize{reduced.Bitmap.Width(), reduced.Bitmap.Height()}), c.decoded);
        EXPECT_EQ(reduced.FullSize, (ImageSize{161, 120}));
        const TBGRAPixel centre = reduced.Bitmap.At(c.decoded.width / 2, c.decoded.height / 2);
        EXPECT_NEAR(centre.red, 200, 4);
        EXPECT_NEAR(centre.blue, 40, 4);
    }
}

// A PNG is read row by row into the list's picture of its full decode, pixel for pixel, for
// every colour type and with transparency; an interlaced one is decoded in full.
TEST(Loader, ReducedPngIsTheSmallPictureOfItsFullDecode) {
    const std::string files[] = {
        DataDir + "png-rgba-8.png",
        DataDir + "png-palette-2-trns.png",
        DataDir + "png-graya-16.png",
        DataDir + "png-rgb-8-trns.png",
        DataDir + "png-gray-1.png",
        std::string(QV_TEST_DATA_DIR) + "/layout/transparent-border-90x150.png",
    };
    for (const std::string& png : files) {
        const TBGRABitmap full = LoadBitmapFromFile(png);
        for (const int side : {1, 5, 64}) {
            SCOPED_TRACE(png + " within " + std::to_string(side));
            const ReducedBitmap reduced = LoadReducedBitmapFromFile(png, 0, {side, side});
            const TBGRABitmap expected = MakeThumbnail(full, side);
            EXPECT_EQ(reduced.FullSize, (ImageSize{full.Width(), full.Height()}));
            ASSERT_EQ(reduced.Bitmap.Width(), expected.Width());
            ASSERT_EQ(reduced.Bitmap.Height(), expected.Height());
            EXPECT_TRUE(std::equal(expected.Data(), expected.Data() + expected.PixelCount(),
                                   reduced.Bitmap.Data()));
        }
    }
    const std::string interlaced = DataDir + "png-rgba-8-interlaced.png";
    const TBGRABitmap full = LoadBitmapFromFile(interlaced);
    const ReducedBitmap reduced = LoadReducedBitmapFromFile(interlaced, 0, {1, 1});
    ASSERT_EQ(reduced.Bitmap.PixelCount(), full.PixelCount());
    EXPECT_TRUE(std::equal(full.Data(), full.Data() + full.PixelCount(), reduced.Bitmap.Data()));
}

// What decoding a file gave: its error text, or the damage reported and the full size.
std::string LoadOutcome(const std::string& path, bool reduced) {
    DecodeDamageListener damage;
    try {
        // The full load has no separate full size; it is left empty and the bitmap's own size is
        // used below.
        const ReducedBitmap loaded = reduced ? LoadReducedBitmapFromFile(path, 0, {1, 1})
                                             : ReducedBitmap{LoadBitmapFromFile(path), {}};
        const ImageSize size =
            reduced ? loaded.FullSize : ImageSize{loaded.Bitmap.Width(), loaded.Bitmap.Height()};
        return std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
               damage.Damage();
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

TBGRABitmap Pattern(int width, int height) {
    TBGRABitmap picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.At(x, y) =
                TBGRAPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                           static_cast<std::uint8_t>(x ^ y), 255};
    return picture;
}

// libjpeg's own progressive script: DC scans with successive approximation, then AC scans.
std::vector<std::uint8_t> ProgressiveJpeg(const TBGRABitmap& picture, unsigned restartRows) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.Height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = static_cast<int>(restartRows);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(
            const_cast<TBGRAPixel*>(picture.ScanLine(static_cast<int>(cinfo.next_scanline))))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// libjpeg's picture of the whole file at 1/8, with the loader's settings.
TBGRABitmap LibjpegEighth(const std::vector<std::uint8_t>& data) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    jpeg_start_decompress(&cinfo);
    TBGRABitmap bitmap(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {
            reinterpret_cast<JSAMPROW>(bitmap.ScanLine(static_cast<int>(cinfo.output_scanline)))};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return bitmap;
}

// The small decode of a progressive file leaves its AC scans' data unread, which must not
// change a pixel of the picture, with or without restart markers in the data.
TEST(Loader, ReducedProgressiveJpegIsTheWholeFilesEighth) {
    for (const unsigned restartRows : {0u, 1u}) {
        SCOPED_TRACE(restartRows);
        const std::vector<std::uint8_t> data = ProgressiveJpeg(Pattern(203, 157), restartRows);
        const std::string path = testing_util::WriteFile("reduced-progressive.jpg", data);
        const ReducedBitmap reduced = LoadReducedBitmapFromFile(path, 0, {1, 1});
        const TBGRABitmap expected = LibjpegEighth(data);
        EXPECT_EQ(reduced.FullSize, (ImageSize{203, 157}));
        ASSERT_EQ(reduced.Bitmap.Width(), expected.Width());
        ASSERT_EQ(reduced.Bitmap.Height(), expected.Height());
        EXPECT_TRUE(std::equal(expected.Data(), expected.Data() + expected.PixelCount(),
                               reduced.Bitmap.Data()));
    }
}

// The small decode reads all of a JPEG's data, or, of a progressive file, every marker and
// scan header, so a cut or damaged file fails, or is taken as damaged, exactly where the
// full decode does: an add counts the same files as before.
TEST(Loader, ReducedDecodeFindsTheDamageTheFullDecodeFinds) {
    const TBGRABitmap picture = Pattern(200, 150);
    std::vector<std::vector<std::uint8_t>> sources(1);
    EncodeJpeg(picture, sources[0]);
    sources.push_back(ProgressiveJpeg(picture, 0));
    sources.push_back(ProgressiveJpeg(picture, 2));
    for (const CorpusCase& c : Corpus())
        if (c.file.rfind("jpeg", 0) == 0)
            sources.push_back(ReadFile(DataDir + c.file));
    ASSERT_GE(sources.size(), 6u);
    int damaged = 0;
    for (const std::vector<std::uint8_t>& data : sources) {
        std::vector<std::vector<std::uint8_t>> variants;
        for (std::size_t n = 0; n < data.size(); n += std::max<std::size_t>(1, data.size() / 30))
            variants.emplace_back(data.begin(), data.begin() + static_cast<long>(n));
        for (std::size_t i = 2; i < data.size(); i += std::max<std::size_t>(1, data.size() / 30)) {
            variants.push_back(data);
            variants.back()[i] ^= 0x5A;
        }
        for (const std::vector<std::uint8_t>& variant : variants) {
            const std::string path = testing_util::WriteFile("reduced-damaged.jpg", variant);
            const std::string full = LoadOutcome(path, false);
            EXPECT_EQ(LoadOutcome(path, true), full) << variant.size() << " bytes";
            damaged += full.find(JpegEndsEarly) != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_GT(damaged, 0) << "some cut files are read in part";
}

// A PNG or WebP cut short or with a byte changed fails with the full decode's text, or
// reads.
TEST(Loader, ReducedPngAndWebPFailWhereTheFullDecodeFails) {
    const std::string layout = std::string(QV_TEST_DATA_DIR) + "/layout/";
    for (const std::string& source :
         {DataDir + "png-rgba-8.png", layout + "transparent-border-90x150.png",
          DataDir + "webp-lossy.webp", DataDir + "webp-lossless-alpha.webp",
          layout + "gradient-150x100.webp"}) {
        const std::string name = "reduced-damaged" + source.substr(source.rfind('.'));
        int failed = 0;
        for (const std::vector<std::uint8_t>& variant :
             testing_util::CutAndChanged(ReadFile(source), 40)) {
            const std::string path = testing_util::WriteFile(name, variant);
            const std::string full = LoadOutcome(path, false);
            EXPECT_EQ(LoadOutcome(path, true), full) << source << ", " << variant.size();
            failed += full.rfind("error: ", 0) == 0 ? 1 : 0;
        }
        EXPECT_GT(failed, 0) << source;
    }
}

// A picture larger than the list's (the preview's first) of a format that decodes every pixel
// anyway is its full decode, so that the preview can show it as the page's own pixels.
TEST(Loader, ReducedLargerThanTheListsPictureIsTheFullDecodeWhereItCostsAsMuch) {
    const std::string layout = std::string(QV_TEST_DATA_DIR) + "/layout/";
    for (const std::string& path :
         {layout + "transparent-border-90x150.png", layout + "gradient-150x100.webp",
          DataDir + "formats/jxl-groups-alpha.jxl"}) {
        SCOPED_TRACE(path);
        const TBGRABitmap full = LoadBitmapFromFile(path);
        const int side = ThumbnailSide + 16;
        ASSERT_GT(std::max(full.Width(), full.Height()), side);
        const ReducedBitmap reduced = LoadReducedBitmapFromFile(path, 0, {side, side});
        EXPECT_EQ(reduced.FullSize, (ImageSize{full.Width(), full.Height()}));
        testing_util::ExpectSame(reduced.Bitmap, full);
        const ReducedBitmap listPicture =
            LoadReducedBitmapFromFile(path, 0, {ThumbnailSide, ThumbnailSide});
        EXPECT_LE(std::max(listPicture.Bitmap.Width(), listPicture.Bitmap.Height()), ThumbnailSide);
    }
}

// A WebP is decoded straight to the size of the list's picture, close to the picture of its
// full decode; one already that small is its full decode.
TEST(Loader, ReducedWebPIsASmallDecode) {
    const std::string gradient = std::string(QV_TEST_DATA_DIR) + "/layout/gradient-150x100.webp";
    const TBGRABitmap full = LoadBitmapFromFile(gradient);
    const TBGRABitmap expected = MakeThumbnail(full, 64);
    const ReducedBitmap reduced = LoadReducedBitmapFromFile(gradient, 0, {64, 64});
    EXPECT_EQ(reduced.FullSize, (ImageSize{150, 100}));
    ASSERT_EQ(reduced.Bitmap.Width(), expected.Width());
    ASSERT_EQ(reduced.Bitmap.Height(), expected.Height());
    int worst = 0;
    for (std::size_t i = 0; i < expected.PixelCount(); ++i) {
        const TBGRAPixel a = expected.Data()[i], b = reduced.Bitmap.Data()[i];
        worst = std::max({worst, std::abs(a.blue - b.blue), std::abs(a.green - b.green),
                          std::abs(a.red - b.red), std::abs(a.alpha - b.alpha)});
    }
    EXPECT_LE(worst, 12);
    const std::string small = DataDir + "webp-lossless-alpha.webp";
    const TBGRABitmap smallFull = LoadBitmapFromFile(small);
    const ReducedBitmap smallReduced = LoadReducedBitmapFromFile(small, 0, {64, 64});
    ASSERT_EQ(smallReduced.Bitmap.PixelCount(), smallFull.PixelCount());
    EXPECT_TRUE(std::equal(smallFull.Data(), smallFull.Data() + smallFull.PixelCount(),
                           smallReduced.Bitmap.Data()));
}

const std::string FormatsDir = DataDir + "formats/";

// Every HEIC, AVIF and JPEG XL fixture: turned, mirrored and cropped in the container, with
// alpha (one premultiplied), 10 and 12 bits, grey, an animation; and JPEG XL files larger
// than libjxl's groups, whose rows several of libjxl's threads hand over at once.
std::vector<std::string> HeifAndJxlFixtures() {
    std::vector<std::string> files = {FormatsDir + "jxl-groups-alpha.jxl",
                                      FormatsDir + "jxl-groups-orientation-6.jxl"};
    std::ifstream list(FormatsDir + "fixtures.txt");
    for (std::string line; std::getline(list, line);) {
        const std::string file = line.substr(0, line.find(' '));
        if (file.rfind("heic-", 0) == 0 || file.rfind("avif-", 0) == 0 ||
            file.rfind("jxl-", 0) == 0)
            files.push_back(FormatsDir + file);
    }
    return files;
}

// The reduced decode of `path` within `side` against the list's picture of its full decode.
void ExpectTheFullDecodesPicture(const std::string& path, int side) {
    const TBGRABitmap full = LoadBitmapFromFile(path);
    const ReducedBitmap reduced = LoadReducedBitmapFromFile(path, 0, {side, side});
    EXPECT_EQ(reduced.FullSize, (ImageSize{full.Width(), full.Height()}));
    testing_util::ExpectSame(reduced.Bitmap, MakeThumbnail(full, side));
}

// HEIF, AVIF and JPEG XL go into the list's picture of their full decode pixel for pixel:
// the same colours, alpha made straight and transparent pixels cleared, the same rows
// sampled, the image turned the same way; an image within the size asked is its full decode.
TEST(Loader, ReducedHeifAndJxlAreTheSmallPictureOfTheirFullDecode) {
    const std::vector<std::string> files = HeifAndJxlFixtures();
    ASSERT_EQ(files.size(), 15u);
    for (const std::string& path : files)
        for (const int side : {1, 2, 5, 16, 64, 1000}) {
            SCOPED_TRACE(path + " within " + std::to_string(side));
            ExpectTheFullDecodesPicture(path, side);
        }
}

// Cut short or with a byte changed, a HEIF, AVIF or JPEG XL fails with the full decode's
// text, or reads to the picture of what the full decode reads.
TEST(Loader, ReducedHeifAndJxlFailWhereTheFullDecodeFails) {
    for (const std::string& source : HeifAndJxlFixtures()) {
        const std::string name = "reduced-damaged" + source.substr(source.rfind('.'));
        int failed = 0;
        for (const std::vector<std::uint8_t>& variant :
             testing_util::CutAndChanged(ReadFile(source), 30)) {
            SCOPED_TRACE(source + ", " + std::to_string(variant.size()) + " bytes");
            const std::string path = testing_util::WriteFile(name, variant);
            const std::string full = LoadOutcome(path, false);
            EXPECT_EQ(LoadOutcome(path, true), full);
            if (full.rfind("error: ", 0) == 0)
                ++failed;
            else
                ExpectTheFullDecodesPicture(path, 5);
        }
        EXPECT_GT(failed, 0) << source;
    }
}

// A JPEG XL's picture takes libjxl's planes and the rows it samples, not a bitmap of the
// full size: it loads where the budget is too small for the full decode.
TEST(Loader, ReducedJxlFitsWhereTheFullDecodeDoesNot) {
    const std::string path = FormatsDir + "jxl-groups-alpha.jxl";
    const TBGRABitmap full = LoadBitmapFromFile(path);
    const TBGRABitmap expected = MakeThumbnail(full);
    struct Restore {
        ~Restore() { SetMemoryBudget(0); }
    } restore;
    // The float planes (16 bytes a pixel) and three bytes a pixel more: a quarter of the
    // bitmap short of the full decode, far more than the rows a 64-pixel picture samples.
    SetMemoryBudget(full.PixelCount() * 19);
    EXPECT_THROW(LoadBitmapFromFile(path), EImageError);
    const ReducedBitmap reduced = LoadReducedBitmapFromFile(path, 0, {64, 64});
    testing_util::ExpectSame(reduced.Bitmap, expected);
}

// What loading a damaged file gave: the error's text, or the bitmap's size and whether it
// keeps the loader's promise that fully transparent pixels are (0, 0, 0, 0).
struct Outcome {
    std::string error;
    int width = 0;
    int height = 0;
    bool zeroed = true;
};

// Writes the bytes and loads them again. The stream is a temporary, so it is flushed and closed
// before the load begins.
Outcome LoadDamaged(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    Outcome out;
    try {
        const TBGRABitmap bitmap = LoadBitmapFromFile(path);
        out.width = bitmap.Width();
        out.height = bitmap.Height();
        for (std::size_t i = 0; i < bitmap.PixelCount(); ++i)
            out.zeroed =
                out.zeroed && (bitmap.Data()[i].alpha != 0 || bitmap.Data()[i] == BGRATransparent);
    } catch (const std::exception& e) {
        out.error = e.what();
        if (out.error.empty())
            out.error = "(empty message)";
    }
    return out;
}

// Files whose decoders finish a file cut anywhere: JPEG in grey, run-length bitmaps with
// the rest transparent, icons with another of their images or without their AND mask
// (some icons have none), 8-bit PCX without the palette that follows its rows (greys).
bool MayFinishCut(const std::string& file) {
    // Goes by how the corpus files are named; a new file of one of these kinds needs one of these
    // prefixes.
    for (const char* prefix : {"jpeg", "bmp-rle", "ico-", "cur-", "pcx-8bit"})
        if (file.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool IsIcon(const std::string& file) {
    return file.rfind("ico-", 0) == 0 || file.rfind("cur-", 0) == 0;
}

// Every good file cut short fails with a message, or gives the bitmap of the size its
// header declares (an icon, a smaller one of its images); others than those above may
// load only when the cut leaves more than half of the file (a trailer, a last chunk). With
// bytes flipped, a file fails with a message or gives a sound bitmap. Crashes, leaks and
// unwritten pixels are for the sanitizer runs.
TEST(Loader, TruncatedAndCorruptedFilesFailCleanly) {
    const std::string work = std::string(QV_TEST_WORK_DIR) + "/";
    for (const CorpusCase& c : Corpus()) {
        const std::vector<std::uint8_t> data = ReadFile(DataDir + c.file);
        // The extension is kept because detection takes it into account beside the content.
        const std::string path = work + "cut" + c.file.substr(c.file.rfind('.'));
        // Half the file and all but its last byte are always tried, whatever the step of the loop
        // below lands on.
        std::vector<std::size_t> cuts{data.size() / 2, data.size() - 1};
        for (std::size_t n = 0; n < data.size(); n += std::max<std::size_t>(1, data.size() / 40))
            cuts.push_back(n);
        for (std::size_t n : cuts) {
            const Outcome out = LoadDamaged(
                path, std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<long>(n)));
            if (!out.error.empty())
                continue;
            // Exactly half still counts as too short; only a longer remainder may load for the
            // other formats.
            if (n <= data.size() / 2) {
                EXPECT_TRUE(MayFinishCut(c.file)) << c.file << " cut to " << n << " loads";
            }
            if (IsIcon(c.file)) {
                // Compared by area, since a cut icon may give another of its images, but none
                // larger than the one expected from the whole file.
                EXPECT_LE(out.width * out.height, c.width * c.height) << c.file << " cut to " << n;
            } else {
                EXPECT_EQ(out.width, c.width) << c.file << " cut to " << n;
                EXPECT_EQ(out.height, c.height) << c.file << " cut to " << n;
            }
            EXPECT_TRUE(out.zeroed) << c.file << " cut to " << n;
        }
        // The changes add up: the file is not restored between rounds, so at i = 14 the bytes 0, 7
        // and 14 are all altered. A failure message naming i therefore stands for all positions up
        // to it.
        std::vector<std::uint8_t> flipped = data;
        for (std::size_t i = 0; i < flipped.size(); i += 7) {
            flipped[i] ^= 0x5A;
            const Outcome out = LoadDamaged(path, flipped);
            if (!out.error.empty())
                continue;
            // The altered bytes may include the header's size, so only a size above zero can be
            // asked for.
            EXPECT_GT(out.width, 0) << c.file << " flipped up to " << i;
            EXPECT_GT(out.height, 0) << c.file << " flipped up to " << i;
            EXPECT_TRUE(out.zeroed) << c.file << " flipped up to " << i;
        }
    }
}

// Takes ints so that values above 127, such as 0x89, can be listed without a narrowing error.
// Shorter content is filled with zero bytes up to padTo; longer content is never cut.
std::string Bytes(std::initializer_list<int> values, std::size_t padTo = 32) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    if (s.size() < padTo)
        s.resize(padTo, '\0');
    return s;
}

// Same filling for text. Content with zero bytes inside must be passed as an s literal, as a plain
// one would end at the first zero.
std::string Text(std::string s, std::size_t padTo = 32) {
    if (s.size() < padTo)
        s.resize(padTo, '\0');
    return s;
}

struct DetectCase {
    const char* name;
    std::string content;
    std::string extension;
    ImageFormat expected;
};

// Gives 64 bytes: the 8-letter name, 40 zero bytes holding v5 at offset 8 + 4 * 5 = 28, and 16
// filler bytes. The cases below expect 10 to be recognised and 100000 to be refused.
std::string LazPaint(std::uint32_t v5) {
    std::string s = "LazPaint" + std::string(40, '\0');
    std::memcpy(&s[8 + 4 * 5], &v5, 4);
    return s + std::string(16, 'x');
}

// Makes 40 bytes with the file size field at offset 2 set as asked, so 40 agrees with the real
// length and 99 does not.
std::string BmpWithSize(std::uint32_t size) {
    std::string s = Bytes({'B', 'M'}, 40);
    std::memcpy(&s[2], &size, 4);
    return s;
}

// GoogleTest finds these overloads by argument type and prints a readable name for a failing case
// instead of the struct's raw bytes.
void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const CorpusCase& c, std::ostream* os) {
    *os << c.file;
}

// The cases weigh content against extension. Strong content beats a wrong extension, and on a tie
// the outcome depends on the format: a bare JPEG start beats .png, while a bitmap with a wrong
// size field loses to it. Content of fewer than 8 bytes is expected to go by the extension alone.
std::vector<DetectCase> DetectCases() {
    using namespace std::string_literals;
    const std::string png = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    // A complete 18-byte Targa header for a 4 x 2 picture with 24 bits a pixel; the case that
    // drops its last byte must not be recognised.
    const std::string tga = Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0x20});
    // Some literals are split after an escape such as \x18, because the f of ftyp is a hex digit
    // and would become part of it. That first number is the box length: 0x18 = 24 covers length,
    // type, brand, version and two further brands, while 0x1000 is far more than the 32 bytes
    // there are. The TIFF offset of 0x1000 lies past the end in the same way and weakens the match
    // to a tie.
    return {
        {"PngNamedJpgLoadsAsPng", png, ".jpg", ImageFormat::Png},
        {"JfifNamedPngIsJpeg", Bytes({0xFF, 0xD8, 0xFF, 0xE0}), ".png", ImageFormat::Jpeg},
        {"SoiOnlyNamedPngTiesAndJpegWins", Bytes({0xFF, 0xD8, 0, 0}), ".png", ImageFormat::Jpeg},
        {"BmpWithWrongSizeNamedPngTies", BmpWithSize(99), ".png", ImageFormat::Png},
        {"BmpWithRightSizeNamedPng", BmpWithSize(40), ".png", ImageFormat::Bmp},
        {"TextByExtension", Text("hello, world"), ".jpg", ImageFormat::Jpeg},
        {"TextUnknown", Text("hello, world"), ".txt", ImageFormat::Unknown},
        {"ShortFileByExtension", "GIF", ".gif", ImageFormat::Gif},
        {"ShortFileWithoutExtension", "GIF89", "", ImageFormat::Unknown},
        {"CapitalExtension", Text("hello, world"), ".JPEG", ImageFormat::Jpeg},
        {"ExtensionWithoutDot", Text("hello, world"), "tga", ImageFormat::Targa},
        {"NoExtensionPng", png, "", ImageFormat::Png},
        {"Gif87a", Text("GIF87a"), "", ImageFormat::Gif},
        {"RLBitmap", Bytes({'R', 'L', 1, 0}), "", ImageFormat::RLBitmap},
        {"RLBitmapOnePointLosesToExtension", Bytes({'R', 'L', 2, 0}), ".pcx",
         ImageFormat::RLBitmap},
        {"Icon", Bytes({0, 0, 1, 0, 1, 0}), "", ImageFormat::Ico},
        {"Cursor", Bytes({0, 0, 2, 0, 1, 0}), "", ImageFormat::Cur},
        {"IconWithoutImages", Bytes({0, 0, 1, 0, 0, 0}), "", ImageFormat::Unknown},
        {"Pcx", Bytes({0x0A, 5, 1, 8}), "", ImageFormat::Pcx},
        {"PcxBadVersion", Bytes({0x0A, 1, 1, 8}), "", ImageFormat::Unknown},
        {"PaintDotNet", Text("PDN3\x08\0\0<"s), "", ImageFormat::PaintDotNet},
        {"PaintDotNetTooLong", Text("PDN3\xFF\0\0<"s), "", ImageFormat::Unknown},
        {"PhoXo", Bytes({'o', 'X', 'o', ' ', 1, 0, 0, 0}), "", ImageFormat::PhoXo},
        {"LazPaint", LazPaint(10), "", ImageFormat::LazPaint},
        {"LazPaintBadHeader", LazPaint(100000), "", ImageFormat::Unknown},
        {"OpenRaster", Bytes({'P', 'K', 3, 4}), "", ImageFormat::OpenRaster},
        {"Photoshop", Bytes({'8', 'B', 'P', 'S', 0, 1}), "", ImageFormat::Psd},
        {"Targa", tga, "", ImageFormat::Targa},
        {"TargaTooShort", tga.substr(0, 17), "", ImageFormat::Unknown},
        {"TiffIntel", Bytes({'I', 'I', 0x2A, 0}), "", ImageFormat::Tiff},
        {"TiffMotorola", Bytes({'M', 'M', 0, 0x2A}), "", ImageFormat::Tiff},
        {"Xpm3", Text("/* XPM */"), "", ImageFormat::Xpm},
        {"Xpm2", Text("! XPM2\n"), "", ImageFormat::Xpm},
        {"SvgXml", Text("<?xml version"), "", ImageFormat::Svg},
        {"Svg", Text("<svg width"), "", ImageFormat::Svg},
        {"Pnm", Text("P6\n1 1\n255\n"), "", ImageFormat::Pnm},
        {"PnmSpaceAfterMagic", Text("P6 1 1 255\n"), "", ImageFormat::Unknown},
        {"WebP", Text("RIFF\x10\0\0\0WEBPVP8 "s), "", ImageFormat::WebP},
        {"RiffWithoutWebp", Text("RIFF\x10\0\0\0WAVEfmt "s), "", ImageFormat::Unknown},
        {"TiffNamedPngLoadsAsTiff", Text("II*\0\x08\0\0\0"s), ".png", ImageFormat::Tiff},
        {"TiffDirectoryPastTheEndTies", Text("MM\0*\0\0\x10\0"s), ".png", ImageFormat::Png},
        {"TiffDirectoryAtTheLargestOffset", Text("II*\0\xFF\xFF\xFF\xFF"s), ".png",
         ImageFormat::Png},
        {"BigTiff", Text("II+\0\x08\0\0\0"s), ".jpg", ImageFormat::Tiff},
        {"HeicNamedJpg",
         Text("\0\0\0\x18"
              "ftypheic\0\0\0\0mif1heic"s),
         ".jpg", ImageFormat::Heif},
        {"AvifNamedHeic",
         Text("\0\0\0\x18"
              "ftypavif\0\0\0\0mif1miaf"s),
         ".heic", ImageFormat::Avif},
        {"GenericBrandWithAvif",
         Text("\0\0\0\x1C"
              "ftypmif1\0\0\0\0mif1miafavif"s),
         "", ImageFormat::Avif},
        {"GenericBrandAlone",
         Text("\0\0\0\x14"
              "ftypmif1\0\0\0\0mif1"s),
         "", ImageFormat::Heif},
        {"VideoBrandLoadsByExtension",
         Text("\0\0\0\x18"
              "ftypisom\0\0\0\0isomavc1"s),
         ".avif", ImageFormat::Avif},
        {"VideoBrandWithoutExtension",
         Text("\0\0\0\x18"
              "ftypisom\0\0\0\0isomavc1"s),
         "", ImageFormat::Unknown},
        {"FileTypeBoxLongerThanFile",
         Text("\0\0\x10\0"
              "ftypheic\0\0\0\0mif1heic"s),
         "", ImageFormat::Unknown},
        {"JxlCodestreamNamedPng", Bytes({0xFF, 0x0A, 0xFA, 0x1F}), ".png", ImageFormat::Jxl},
        {"JxlContainer", Text("\0\0\0\x0CJXL \x0D\x0A\x87\x0A"s), ".gif", ImageFormat::Jxl},
        {"JxlContainerBroken", Text("\0\0\0\x0CJXL \x0D\x0A\x87\x0B"s), "", ImageFormat::Unknown},
    };
}

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, ScoresContentAndExtension) {
    const DetectCase& c = GetParam();
    // The image starts after a prefix: positions are relative to where the stream stands.
    std::istringstream stream("prefix" + c.content);
    // Skips the 6 letters of the prefix; a detector that sought to the absolute start would see
    // "prefix" and miss the signature.
    stream.seekg(6);
    EXPECT_EQ(DetectImageFormat(stream, c.extension), c.expected);
    // Detection must put the stream back where it stood so that a decoder can start there; for
    // shorter content the position is not checked.
    if (c.content.size() >= 8) {
        EXPECT_EQ(stream.tellg(), 6);
    }
}

INSTANTIATE_TEST_SUITE_P(Loader, DetectTest, ::testing::ValuesIn(DetectCases()),
                         [](const ::testing::TestParamInfo<DetectCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(Loader, FormatFromExtensionIgnoresCase) {
    // The dot is required here: "jpg" is unknown, although detection accepts "tga" without one.
    const std::pair<const char*, ImageFormat> cases[] = {
        {".jpg", ImageFormat::Jpeg},        {".JPEG", ImageFormat::Jpeg},
        {".Png", ImageFormat::Png},         {".gif", ImageFormat::Gif},
        {".bmp", ImageFormat::Bmp},         {".ico", ImageFormat::Ico},
        {".cur", ImageFormat::Cur},         {".pcx", ImageFormat::Pcx},
        {".pdn", ImageFormat::PaintDotNet}, {".lzp", ImageFormat::LazPaint},
        {".ora", ImageFormat::OpenRaster},  {".oxo", ImageFormat::PhoXo},
        {".psd", ImageFormat::Psd},         {".tga", ImageFormat::Targa},
        {".tif", ImageFormat::Tiff},        {".TIFF", ImageFormat::Tiff},
        {".xwd", ImageFormat::Xwd},         {".xpm", ImageFormat::Xpm},
        {".pbm", ImageFormat::Pnm},         {".pgm", ImageFormat::Pnm},
        {".ppm", ImageFormat::Pnm},         {".svg", ImageFormat::Svg},
        {".webp", ImageFormat::WebP},       {"jpg", ImageFormat::Unknown},
        {".heic", ImageFormat::Heif},       {".HEIF", ImageFormat::Heif},
        {".hif", ImageFormat::Heif},        {".avif", ImageFormat::Avif},
        {".jxl", ImageFormat::Jxl},         {"", ImageFormat::Unknown},
        {".rl", ImageFormat::Unknown},      {".pam", ImageFormat::Unknown},
    };
    for (const auto& [ext, format] : cases)
        EXPECT_EQ(FormatFromExtension(ext), format) << ext;
}

TEST(Loader, FormatsWithoutDecoderNameThemselves) {
    const std::pair<ImageFormat, const char*> cases[] = {
        {ImageFormat::Unknown, "The image format is unknown."},
        {ImageFormat::PhoXo, "The image reader is not registered for this image format."},
        {ImageFormat::RLBitmap, "The image reader is not registered for this image format."},
        {ImageFormat::LazPaint, "The image reader is not registered for this image format."},
        {ImageFormat::PaintDotNet,
         "Support for the Paint.NET image format has to be registered first."},
        {ImageFormat::OpenRaster,
         "Support for the OpenRaster image format has to be registered first."},
        {ImageFormat::Svg, "Support for the SVG image format has to be registered first."},
    };
    for (const auto& [format, text] : cases) {
        // The format is passed in, so the content plays no part and filler will do.
        std::istringstream stream(std::string(64, 'x'));
        TBGRABitmap bitmap;
        try {
            DecodeImage(format, stream, bitmap);
            ADD_FAILURE() << text;
        } catch (const EImageError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
}

TEST(Loader, ZeroTransparentPixelsClearsOnlyAlphaZero) {
    // Long enough for whole scan blocks and a tail; transparent pixels at block edges.
    TBGRABitmap bitmap(37, 2, TBGRAPixel{10, 20, 30, 255});
    // The bitmap has 37 * 2 = 74 pixels. 0 and 73 are the first and last, 15 and 16 lie on both
    // sides of a 16-pixel boundary, 31 ends the second such block, 36 ends the first row, and 42
    // is inside the second.
    const int transparent[] = {0, 15, 16, 31, 36, 37 + 5, 73};
    for (int i : transparent)
        bitmap.Data()[i] = TBGRAPixel{10, 20, 30, 0};
    // The lowest alpha that is not fully transparent; this pixel has to keep its colour.
    bitmap.Data()[1].alpha = 1;
    ZeroTransparentPixels(bitmap);
    for (int i = 0; i < 74; ++i) {
        const bool zero =
            std::find(std::begin(transparent), std::end(transparent), i) != std::end(transparent);
        const TBGRAPixel expected =
            zero ? BGRATransparent : TBGRAPixel{10, 20, 30, std::uint8_t(i == 1 ? 1 : 255)};
        EXPECT_EQ(bitmap.Data()[i], expected) << i;
    }
}

TEST(Loader, ZeroTransparentPixelsInAnAreaLeavesTheRestUnread) {
    // Every pixel transparent with a colour; only the area's are cleared, in whole rows
    // (one run) and in a column band (a run per row).
    const TBGRAPixel coloured{10, 20, 30, 0};
    // Left, top, width, height. The first covers rows 1 and 2 whole, the second columns 3 to 21.
    // The third reaches past the 40 x 4 bitmap, so only columns 38 and 39 of rows 2 and 3 may
    // change. The empty one must change nothing.
    const PixelArea areas[] = {{0, 1, 40, 2}, {3, 0, 19, 4}, {38, 2, 10, 10}, {}};
    for (const PixelArea& area : areas) {
        // A fresh bitmap for each area, since pixels cleared in one round would hide mistakes in
        // the next.
        TBGRABitmap bitmap(40, 4, coloured);
        ZeroTransparentPixels(bitmap, area);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool inside = x >= area.left && x < area.left + area.width && y >= area.top &&
                                    y < area.top + area.height;
                ASSERT_EQ(bitmap.At(x, y), inside ? BGRATransparent : coloured)
                    << area.left << "," << area.top << " at " << x << "," << y;
            }
    }
}

} // namespace
} // namespace qv
