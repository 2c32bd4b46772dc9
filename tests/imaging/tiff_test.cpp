// TIFF pages written here with libtiff, one kind of page per case: the Orientation tag.

#include "imaging/bitmap.h"
#include "imaging/loader.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tiffio.h>
#include <vector>

namespace qv {
namespace {

using testing_util::ErrorOf;
using testing_util::ExpectSame;

struct Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3; // per pixel, extra samples included
    std::uint16_t extraSamples = 0;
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

// Writes the page as `name` in the work folder, in strips of two rows or tiles of 16 x 16.
std::string WriteTiff(const std::string& name, const Page& p) {
    const std::string path = std::string(QV_TEST_WORK_DIR) + "/" + name;
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), p.bigEndian ? "wb" : "wl"));
    if (!tif)
        throw std::runtime_error("cannot write " + path);
    TIFF* t = tif.get();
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
        const std::vector<std::uint16_t> kinds(p.extraSamples, EXTRASAMPLE_UNSPECIFIED);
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

std::vector<Kind> Kinds() {
    Page rgb;
    Page grey;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    grey.samples = 1;
    grey.tiled = true;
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

} // namespace
} // namespace qv
