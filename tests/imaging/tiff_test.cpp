// TIFF pages written here with libtiff, one kind of page per case: the Orientation tag, CMYK
// at 8 and 16 bits, pages that libtiff cannot turn into RGBA, and the list's picture that an
// add reads of each kind.

#include "imaging/bitmap.h"
#include "imaging/cmyk.h"
#include "imaging/loader.h"
#include "imaging/memory_budget.h"
#include "imaging/thumbnail.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tiffio.h>
#include <typeinfo>
#include <vector>

namespace qv {
namespace {

using testing_util::ErrorOf;
using testing_util::ExpectSame;
using testing_util::ReadFile;

struct Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3; // per pixel, extra samples included
    std::uint16_t extraSamples = 0;
    std::uint16_t extraKind = EXTRASAMPLE_UNSPECIFIED; // of every extra sample
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t inkSet = INKSET_CMYK;
    std::uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
    bool bigEndian = false;
    // In stored order: row after row, each pixel's samples together, whatever `planar` says.
    std::vector<std::uint32_t> values;
};

static_assert(std::endian::native == std::endian::little);

// Values of `bits` each, packed from the high bit as TIFF does; 8-, 16- and 32-bit values
// in the machine's order, which libtiff turns into the file's.
void Pack(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& values, int bits) {
    if (bits == 8 || bits == 16 || bits == 32) {
        for (const std::uint32_t v : values) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
            out.insert(out.end(), b, b + bits / 8);
        }
        return;
    }
    std::uint32_t acc = 0;
    int held = 0;
    for (const std::uint32_t v : values) {
        acc = acc << bits | v;
        held += bits;
        while (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> held));
        }
    }
    if (held > 0)
        out.push_back(static_cast<std::uint8_t>(acc << (8 - held)));
}

struct TiffCloser {
    void operator()(TIFF* tif) const noexcept { TIFFClose(tif); }
};

// The values of `n` pixels of stored row `y` from column `x` on: all their samples when
// contiguous, else those of `plane`. Pixels off the page (in a tile that reaches past it)
// are zeros.
std::vector<std::uint32_t> RowValues(const Page& p, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t n, int plane) {
    const bool contig = p.planar == PLANARCONFIG_CONTIG;
    const std::uint32_t per = contig ? p.samples : 1;
    std::vector<std::uint32_t> row(static_cast<std::size_t>(n) * per, 0);
    for (std::uint32_t i = 0; i < n && x + i < p.width && y < p.height; ++i)
        for (std::uint32_t s = 0; s < per; ++s)
            row[i * per + s] =
                p.values[(static_cast<std::size_t>(y) * p.width + x + i) * p.samples +
                         (contig ? s : static_cast<std::uint32_t>(plane))];
    return row;
}

// Writes the page as the current directory of `t`, in strips of two rows or tiles of 16 x 16.
void WritePage(TIFF* t, const Page& p, const std::string& path) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    if (p.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(t, TIFFTAG_INKSET, p.inkSet);
    if (p.extraSamples > 0) {
        const std::vector<std::uint16_t> kinds(p.extraSamples, p.extraKind);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, p.extraSamples, kinds.data());
    }
    const int planes = p.planar == PLANARCONFIG_CONTIG ? 1 : p.samples;
    // A codec that libtiff lacks cannot encode: such pages get their bytes as they are.
    const bool raw = !TIFFIsCODECConfigured(p.compression);
    if (p.tiled) {
        const std::uint32_t side = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, side);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; y += side)
                for (std::uint32_t x = 0; x < p.width; x += side) {
                    std::vector<std::uint8_t> tile;
                    for (std::uint32_t r = 0; r < side; ++r)
                        Pack(tile, RowValues(p, x, y + r, side, plane), p.bits);
                    const ttile_t index =
                        TIFFComputeTile(t, x, y, 0, static_cast<tsample_t>(plane));
                    const tmsize_t size = static_cast<tmsize_t>(tile.size());
                    if ((raw ? TIFFWriteRawTile(t, index, tile.data(), size)
                             : TIFFWriteEncodedTile(t, index, tile.data(), size)) != size)
                        throw std::runtime_error("cannot write a tile of " + path);
                }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
        for (int plane = 0; plane < planes; ++plane)
            for (std::uint32_t y = 0; y < p.height; y += 2) {
                std::vector<std::uint8_t> strip;
                for (std::uint32_t r = y; r < y + 2 && r < p.height; ++r)
                    Pack(strip, RowValues(p, 0, r, p.width, plane), p.bits);
                const tstrip_t index = TIFFComputeStrip(t, y, static_cast<tsample_t>(plane));
                const tmsize_t size = static_cast<tmsize_t>(strip.size());
                if ((raw ? TIFFWriteRawStrip(t, index, strip.data(), size)
                         : TIFFWriteEncodedStrip(t, index, strip.data(), size)) != size)
                    throw std::runtime_error("cannot write a strip of " + path);
            }
    }
}

// Writes the page `pages` times over as `name` in the work folder.
std::string WriteTiff(const std::string& name, const Page& p, int pages = 1) {
    const std::string path = std::string(QV_TEST_WORK_DIR) + "/" + name;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), p.bigEndian ? "wb" : "wl"));
    if (!tif)
        throw std::runtime_error("cannot write " + path);
    for (int page = 0; page < pages; ++page) {
        WritePage(tif.get(), p, path);
        if (page + 1 < pages && !TIFFWriteDirectory(tif.get()))
            throw std::runtime_error("cannot write a page of " + path);
    }
    return path;
}

// --- Orientation

// The upright picture: an "F", which no turn or mirror maps onto itself, on a page taller
// than wide.
constexpr int FWidth = 5;
constexpr int FHeight = 7;
constexpr const char* FRows[FHeight] = {".....", // row 0 at the top
                                        ".###.", //
                                        ".#...", //
                                        ".##..", //
                                        ".#...", //
                                        ".#...", //
                                        "....."};

bool Ink(int x, int y) {
    return FRows[y][x] == '#';
}

// Where stored pixel (x, y) of a page of `width` x `height` stored pixels belongs in the
// upright picture, by the tag's meaning: the value names where the stored row 0 and
// column 0 are seen.
void UprightPosition(int orientation, int x, int y, int width, int height, int& ux, int& uy) {
    switch (orientation) {
    case ORIENTATION_TOPLEFT: // row 0 at the top, column 0 on the left
        ux = x, uy = y;
        break;
    case ORIENTATION_TOPRIGHT: // column 0 on the right
        ux = width - 1 - x, uy = y;
        break;
    case ORIENTATION_BOTRIGHT:
        ux = width - 1 - x, uy = height - 1 - y;
        break;
    case ORIENTATION_BOTLEFT:
        ux = x, uy = height - 1 - y;
        break;
    case ORIENTATION_LEFTTOP: // row 0 on the left, column 0 at the top
        ux = y, uy = x;
        break;
    case ORIENTATION_RIGHTTOP:
        ux = height - 1 - y, uy = x;
        break;
    case ORIENTATION_RIGHTBOT:
        ux = height - 1 - y, uy = width - 1 - x;
        break;
    default: // ORIENTATION_LEFTBOT
        ux = y, uy = width - 1 - x;
        break;
    }
}

// A kind of page and the colours its ink and paper samples decode to.
struct Kind {
    const char* name;
    Page page; // all but the size, orientation and values
    std::vector<std::uint32_t> ink, paper;
    TBGRAPixel inkColour, paperColour;
};

TBGRAPixel CmykColour(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
    TBGRABitmap one(1, 1);
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(one.Data());
    p[0] = c, p[1] = m, p[2] = y, p[3] = k;
    CmykToBgra(one, false);
    return one.At(0, 0);
}

std::vector<Kind> Kinds() {
    Page rgb;
    Page grey;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.samples = 1;
    grey.tiled = true;
    Page cmyk;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.samples = 4;
    cmyk.bits = 16;
    cmyk.planar = PLANARCONFIG_SEPARATE;
    cmyk.bigEndian = true;
    return {
        // 8-bit RGB in strips, decoded straight into the bitmap
        {"RgbStrips",
         rgb,
         {200, 30, 60},
         {250, 245, 240},
         {60, 30, 200, 255},
         {240, 245, 250, 255}},
        // through libtiff's RGBA reader
        {"GreyTiles", grey, {40}, {230}, {40, 40, 40, 255}, {230, 230, 230, 255}},
        // through the CMYK reader
        {"Cmyk16Planar",
         cmyk,
         {10 * 257, 200 * 257, 90 * 257, 30 * 257},
         {0, 0, 20 * 257, 0},
         CmykColour(10, 200, 90, 30),
         CmykColour(0, 0, 20, 0)},
    };
}

struct OrientationCase {
    int orientation;
    Kind kind;
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.kind.name << " orientation " << c.orientation;
}

class TiffOrientation : public ::testing::TestWithParam<OrientationCase> {};

// Every orientation gives the upright picture, as image viewers show the page.
TEST_P(TiffOrientation, PageComesOutUpright) {
    const OrientationCase& c = GetParam();
    Page page = c.kind.page;
    const bool across = c.orientation >= ORIENTATION_LEFTTOP; // stored with rows as columns
    page.width = across ? FHeight : FWidth;
    page.height = across ? FWidth : FHeight;
    page.orientation = static_cast<std::uint16_t>(c.orientation);
    for (int y = 0; y < static_cast<int>(page.height); ++y)
        for (int x = 0; x < static_cast<int>(page.width); ++x) {
            int ux = 0, uy = 0;
            UprightPosition(c.orientation, x, y, static_cast<int>(page.width),
                            static_cast<int>(page.height), ux, uy);
            const auto& v = Ink(ux, uy) ? c.kind.ink : c.kind.paper;
            page.values.insert(page.values.end(), v.begin(), v.end());
        }
    TBGRABitmap upright(FWidth, FHeight);
    for (int y = 0; y < FHeight; ++y)
        for (int x = 0; x < FWidth; ++x)
            upright.At(x, y) = Ink(x, y) ? c.kind.inkColour : c.kind.paperColour;
    const std::string name =
        std::string("orientation-") + c.kind.name + std::to_string(c.orientation) + ".tif";
    ExpectSame(LoadBitmapFromFile(WriteTiff(name, page)), upright);
}

std::vector<OrientationCase> OrientationCases() {
    std::vector<OrientationCase> cases;
    for (const Kind& kind : Kinds())
        for (int orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT;
             ++orientation)
            cases.push_back({orientation, kind});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllEight, TiffOrientation, ::testing::ValuesIn(OrientationCases()),
                         [](const ::testing::TestParamInfo<OrientationCase>& row) {
                             return std::string(row.param.kind.name) +
                                    std::to_string(row.param.orientation);
                         });

// --- CMYK

struct CmykCase {
    const char* name;
    std::uint16_t bits;
    std::uint16_t planar;
    bool tiled;
    bool bigEndian;
    std::uint16_t extraSamples;
    std::uint16_t compression;
};

void PrintTo(const CmykCase& c, std::ostream* os) {
    *os << c.name;
}

// No ink, black alone and every ink full first, then a spread of levels.
std::uint8_t InkLevel(std::size_t pixel, std::size_t sample) {
    switch (pixel) {
    case 0:
        return 0;
    case 1:
        return sample == 3 ? 255 : 0;
    case 2:
        return 255;
    default:
        return static_cast<std::uint8_t>((pixel * 53 + sample * 97 + 11) % 256);
    }
}

class TiffCmyk : public ::testing::TestWithParam<CmykCase> {};

// The inks come out as the CMYK JPEG rule makes them. A page of 19 x 18 has tiles cut at
// its right and bottom edges and a last strip of one row; 16-bit samples are rounded to the
// nearest 8-bit level (each is off its level by 100 of 65535).
TEST_P(TiffCmyk, InksGiveTheColoursOfCmykJpegs) {
    const CmykCase& c = GetParam();
    Page page;
    page.width = 19;
    page.height = 18;
    page.photometric = PHOTOMETRIC_SEPARATED;
    page.bits = c.bits;
    page.samples = static_cast<std::uint16_t>(4 + c.extraSamples);
    page.extraSamples = c.extraSamples;
    page.planar = c.planar;
    page.tiled = c.tiled;
    page.bigEndian = c.bigEndian;
    page.compression = c.compression;
    TBGRABitmap expected(static_cast<int>(page.width), static_cast<int>(page.height));
    auto* inks = reinterpret_cast<std::uint8_t*>(expected.Data());
    const std::size_t pixels = expected.PixelCount();
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t s = 0; s < page.samples; ++s) {
            const std::uint8_t v = InkLevel(i, s);
            if (s < 4)
                inks[i * 4 + s] = v;
            page.values.push_back(c.bits == 8 ? v : v == 0 ? 100 : v * 257u - 100);
        }
    CmykToBgra(expected, false);
    ExpectSame(LoadBitmapFromFile(WriteTiff(std::string("cmyk-") + c.name + ".tif", page)),
               expected);
}

INSTANTIATE_TEST_SUITE_P(
    EightAndSixteenBits, TiffCmyk,
    ::testing::Values(
        CmykCase{"Bits8ContigStrips", 8, PLANARCONFIG_CONTIG, false, false, 0, COMPRESSION_NONE},
        CmykCase{"Bits8PlanarStrips", 8, PLANARCONFIG_SEPARATE, false, true, 0, COMPRESSION_LZW},
        CmykCase{"Bits8ContigTiles", 8, PLANARCONFIG_CONTIG, true, true, 0, COMPRESSION_NONE},
        CmykCase{"Bits8PlanarTiles", 8, PLANARCONFIG_SEPARATE, true, false, 0,
                 COMPRESSION_ADOBE_DEFLATE},
        // a fifth sample beside the inks, which is not alpha here, is skipped
        CmykCase{"Bits8ContigExtraSample", 8, PLANARCONFIG_CONTIG, false, false, 1,
                 COMPRESSION_NONE},
        CmykCase{"Bits16ContigStrips", 16, PLANARCONFIG_CONTIG, false, false, 0, COMPRESSION_NONE},
        CmykCase{"Bits16ContigStripsBigEndian", 16, PLANARCONFIG_CONTIG, false, true, 0,
                 COMPRESSION_NONE},
        CmykCase{"Bits16PlanarStrips", 16, PLANARCONFIG_SEPARATE, false, true, 0, COMPRESSION_LZW},
        CmykCase{"Bits16ContigTiles", 16, PLANARCONFIG_CONTIG, true, true, 0,
                 COMPRESSION_ADOBE_DEFLATE},
        CmykCase{"Bits16PlanarTiles", 16, PLANARCONFIG_SEPARATE, true, false, 0, COMPRESSION_NONE}),
    [](const ::testing::TestParamInfo<CmykCase>& row) { return std::string(row.param.name); });

// --- Pages that are valid but not read

struct UnsupportedCase {
    const char* name;
    Page page;
    std::string error;
};

void PrintTo(const UnsupportedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<UnsupportedCase> UnsupportedCases() {
    Page base;
    base.width = 4;
    base.height = 3;
    Page floats = base; // libtiff's RGBA reader refuses them
    floats.photometric = PHOTOMETRIC_MINISBLACK;
    floats.samples = 1;
    floats.bits = 32;
    floats.sampleFormat = SAMPLEFORMAT_IEEEFP;
    floats.values.assign(12, std::bit_cast<std::uint32_t>(0.5f));
    Page twelve = base; // so it does with other depths than 1, 2, 4, 8 and 16
    twelve.photometric = PHOTOMETRIC_MINISBLACK;
    twelve.samples = 1;
    twelve.bits = 12;
    twelve.values.assign(12, 2000);
    Page cmyk4 = base; // CMYK is read at 8 and 16 bits only
    cmyk4.photometric = PHOTOMETRIC_SEPARATED;
    cmyk4.samples = 4;
    cmyk4.bits = 4;
    cmyk4.values.assign(48, 7);
    Page inks = base; // inks other than cyan, magenta, yellow and black
    inks.photometric = PHOTOMETRIC_SEPARATED;
    inks.inkSet = INKSET_MULTIINK;
    inks.samples = 2;
    inks.values.assign(24, 100);
    Page jpeg2000 = base; // a compression that libtiff does not have
    jpeg2000.compression = 34712;
    jpeg2000.values.assign(36, 9);
    return {
        {"FloatSamples", floats, "Unsupported TIFF pixel format"},
        {"TwelveBitSamples", twelve, "Unsupported TIFF pixel format"},
        {"FourBitCmyk", cmyk4, "Unsupported TIFF pixel format"},
        {"MultiInk", inks, "Unsupported TIFF pixel format"},
        {"UnknownCompression", jpeg2000, "Unsupported TIFF compression"},
    };
}

class TiffUnsupported : public ::testing::TestWithParam<UnsupportedCase> {};

// Such a file is named as not supported, the way the other formats name theirs, not as
// damaged: its data are whole.
TEST_P(TiffUnsupported, IsNotCalledDamaged) {
    const UnsupportedCase& c = GetParam();
    const std::string path = WriteTiff(std::string("unsupported-") + c.name + ".tif", c.page);
    EXPECT_EQ(ErrorOf(path), c.error);
}

INSTANTIATE_TEST_SUITE_P(ValidPages, TiffUnsupported, ::testing::ValuesIn(UnsupportedCases()),
                         [](const ::testing::TestParamInfo<UnsupportedCase>& row) {
                             return std::string(row.param.name);
                         });

// --- The list's picture

// The picture an add makes of page `frame`, the small way or from the full decode: the
// error's type and text, or the full size and the picture.
struct Picture {
    std::string error;
    ImageSize full;
    TBGRABitmap pixels;
};

Picture PictureOf(const std::string& path, int frame, int side, bool reduced) {
    Picture picture;
    try {
        if (reduced) {
            ReducedBitmap r = LoadReducedBitmapFromFile(path, frame, {side, side});
            picture.full = r.FullSize;
            picture.pixels = std::move(r.Bitmap);
        } else {
            const TBGRABitmap full = LoadBitmapFromFile(path, frame);
            picture.full = {full.Width(), full.Height()};
            picture.pixels = MakeThumbnail(full, side);
        }
    } catch (const std::exception& e) {
        picture.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    return picture;
}

// The small decode gives the picture of the full decode, pixel for pixel, or its error.
void ExpectSamePicture(const std::string& path, int frame, int side) {
    SCOPED_TRACE(path + " page " + std::to_string(frame) + " within " + std::to_string(side));
    const Picture full = PictureOf(path, frame, side, false);
    const Picture reduced = PictureOf(path, frame, side, true);
    ASSERT_EQ(reduced.error, full.error);
    EXPECT_EQ(reduced.full, full.full);
    ExpectSame(reduced.pixels, full.pixels);
}

// A sample of pixel (x, y) that no mirror or turn keeps in place; one pixel in five has an
// alpha of 0 with colours left in it, which the loader clears.
std::uint32_t PatternValue(const Page& p, std::uint32_t x, std::uint32_t y, unsigned s) {
    const bool alpha = p.extraSamples > 0 && s == p.samples - 1u;
    std::uint32_t v = ((x * 37 + y * 11 + s * 71) ^ (x * y)) % 256;
    if (alpha)
        v = (x + 2 * y) % 5 == 0 ? 0 : std::max<std::uint32_t>(v, 40);
    return p.bits == 16 ? v * 257 : v;
}

Page PatternPage(Page p, std::uint32_t width, std::uint32_t height) {
    p.width = width;
    p.height = height;
    p.values.clear();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned s = 0; s < p.samples; ++s)
                p.values.push_back(PatternValue(p, x, y, s));
    return p;
}

struct ReducedKind {
    const char* name;
    Page page; // all but the size and the values
};

// One page of each way the decoder reads: 8-bit RGB strips, libtiff's RGBA reader in strips
// and tiles, contiguous and planar, with associated and unassociated alpha, and CMYK in
// scanlines, tiles and planes.
std::vector<ReducedKind> ReducedKinds() {
    const std::vector<Kind> kinds = Kinds(); // RGB strips, grey tiles, 16-bit CMYK planes
    Page rgb = kinds[0].page;
    rgb.compression = COMPRESSION_LZW;
    Page rgbPlanar = rgb;
    rgbPlanar.planar = PLANARCONFIG_SEPARATE;
    Page rgb16 = rgb;
    rgb16.bits = 16;
    rgb16.bigEndian = true;
    Page grey = kinds[1].page;
    grey.compression = COMPRESSION_ADOBE_DEFLATE;
    Page associated = rgb;
    associated.samples = 4;
    associated.extraSamples = 1;
    associated.extraKind = EXTRASAMPLE_ASSOCALPHA;
    Page unassociated = associated;
    unassociated.extraKind = EXTRASAMPLE_UNASSALPHA;
    unassociated.bits = 16;
    unassociated.tiled = true;
    Page cmykPlanar = kinds[2].page;
    cmykPlanar.compression = COMPRESSION_LZW;
    Page cmyk = cmykPlanar;
    cmyk.bits = 8;
    cmyk.planar = PLANARCONFIG_CONTIG;
    cmyk.compression = COMPRESSION_NONE;
    Page cmykTiles = cmyk;
    cmykTiles.tiled = true;
    cmykTiles.compression = COMPRESSION_LZW;
    Page cmykPlanarTiles = cmykPlanar;
    cmykPlanarTiles.bits = 8;
    cmykPlanarTiles.tiled = true;
    return {{"RgbStrips", rgb},
            {"RgbPlanar", rgbPlanar},
            {"Rgb16", rgb16},
            {"GreyTiles", grey},
            {"AssociatedAlpha", associated},
            {"UnassociatedAlpha16Tiles", unassociated},
            {"CmykScanlines", cmyk},
            {"CmykTiles", cmykTiles},
            {"Cmyk16Planes", cmykPlanar},
            {"CmykPlaneTiles", cmykPlanarTiles}};
}

// Pictures of every kind of page in every orientation, on a page wide enough to be
// sampled and with tiles cut at its edges, at sizes from one pixel to more than the page;
// and of the formats' fixture files, every page of them.
TEST(TiffReduced, IsTheSmallPictureOfTheFullDecode) {
    for (const ReducedKind& kind : ReducedKinds())
        for (int orientation = ORIENTATION_TOPLEFT; orientation <= ORIENTATION_LEFTBOT;
             ++orientation) {
            Page page = PatternPage(kind.page, 150, 97);
            page.orientation = static_cast<std::uint16_t>(orientation);
            const std::string path = WriteTiff(
                std::string("reduced-") + kind.name + std::to_string(orientation) + ".tif", page);
            for (const int side : {1, 7, 64, 200})
                ExpectSamePicture(path, 0, side);
        }
    const std::string formats = std::string(QV_TEST_DATA_DIR) + "/imaging/formats/";
    for (const char* file : {"tiff-3-pages.tif", "tiff-3-pages-middle-broken.tif", "tiff-cmyk.tif",
                             "tiff-jpeg.tif", "tiff-rgb-strips.tif", "tiff-rgba-tiled.tif"})
        for (int frame = -1; frame <= CountImageFrames(formats + file); ++frame)
            for (const int side : {3, 16})
                ExpectSamePicture(formats + file, frame, side);
}

// Cut short or with bytes changed, a file gives the full decode's error, of the same type
// and with the same text, on every page, or the same picture.
TEST(TiffReduced, FailsWhereTheFullDecodeFails) {
    std::vector<std::string> sources;
    for (const char* name : {"RgbStrips", "Rgb16", "GreyTiles", "UnassociatedAlpha16Tiles",
                             "CmykTiles", "Cmyk16Planes"})
        for (const ReducedKind& kind : ReducedKinds())
            if (kind.name == std::string(name))
                sources.push_back(WriteTiff(std::string("damaged-") + name + ".tif",
                                            PatternPage(kind.page, 40, 30)));
    const std::string formats = std::string(QV_TEST_DATA_DIR) + "/imaging/formats/";
    for (const char* file : {"tiff-3-pages.tif", "tiff-cmyk.tif", "tiff-jpeg.tif"})
        sources.push_back(formats + file);
    sources.push_back(std::string(QV_TEST_DATA_DIR) + "/imaging/tiff-little-endian.tif");
    for (const std::string& source : sources) {
        const std::vector<std::uint8_t> data = ReadFile(source);
        ASSERT_FALSE(data.empty()) << source;
        const int frames = CountImageFrames(source);
        int failed = 0;
        for (const std::vector<std::uint8_t>& variant : testing_util::CutAndChanged(data, 40)) {
            const std::string path = testing_util::WriteFile("damaged.tif", variant);
            for (int frame = 0; frame < frames; ++frame) {
                ExpectSamePicture(path, frame, 16);
                failed += PictureOf(path, frame, 16, false).error.empty() ? 0 : 1;
            }
        }
        EXPECT_GT(failed, 0) << source;
    }
}

// The small decode holds a band of rows, not the page: under a budget that refuses the
// full decode, it still makes the full decode's picture.
TEST(TiffReduced, NeedsNoMemoryForTheWholePage) {
    struct Restore {
        ~Restore() { SetMemoryBudget(0); }
    } restore;
    std::vector<ReducedKind> kinds;
    for (const ReducedKind& kind : ReducedKinds())
        if (kind.name == std::string("RgbStrips") || kind.name == std::string("GreyTiles") ||
            kind.name == std::string("CmykScanlines") || kind.name == std::string("Cmyk16Planes"))
            kinds.push_back(kind);
    ASSERT_EQ(kinds.size(), 4u);
    Page turned = kinds[0].page; // upright rows gathered from stored columns
    turned.orientation = ORIENTATION_RIGHTTOP;
    kinds.push_back({"RgbStripsTurned", turned});
    for (const ReducedKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string path = WriteTiff(std::string("budget-") + kind.name + ".tif",
                                           PatternPage(kind.page, 600, 1500), 2);
        for (const int frame : {0, 1}) {
            SetMemoryBudget(0);
            const TBGRABitmap expected = MakeThumbnail(LoadBitmapFromFile(path, frame));
            SetMemoryBudget(std::uint64_t{3} << 19); // 1.5 MiB, where a page takes 3.4 MiB
            EXPECT_THROW(LoadBitmapFromFile(path, frame), EImageError);
            ReducedBitmap reduced;
            ASSERT_NO_THROW(
                reduced = LoadReducedBitmapFromFile(path, frame, {ThumbnailSide, ThumbnailSide}));
            EXPECT_EQ(reduced.FullSize.width * reduced.FullSize.height, 600 * 1500);
            ExpectSame(reduced.Bitmap, expected);
        }
    }
}

} // namespace
} // namespace qv
