// Colour conversions of four-channel JPEGs, and files that declare images larger than the
// program accepts: they fail with an error instead of exhausting memory.

#include "imaging/loader.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace qv {
namespace {

using testing_util::ErrorOf;
using testing_util::ReadFile;
using testing_util::WriteFile;

const std::string DataDir = std::string(QV_TEST_DATA_DIR) + "/imaging/";

struct Ink {
    std::uint8_t c, m, y, k;
};

// A 16 x 8 JPEG of two flat 8 x 8 blocks, ink values as stored (Adobe's inverted
// convention, 255 = no ink), in the given JPEG colour space.
std::vector<std::uint8_t> FourChannelJpeg(J_COLOR_SPACE space, Ink left, Ink right) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 16;
    cinfo.image_height = 8;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, space);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i) // no subsampling: blocks stay apart
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.write_Adobe_marker = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(16 * 4);
    for (int x = 0; x < 16; ++x) {
        const Ink& ink = x < 8 ? left : right;
        row[4 * x] = ink.c;
        row[4 * x + 1] = ink.m;
        row[4 * x + 2] = ink.y;
        row[4 * x + 3] = ink.k;
    }
    while (cinfo.next_scanline < 8) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> data(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return data;
}

TEST(JpegColour, AdobeCmykAndYcckGiveRgb) {
    // Stored inverted: red = c * k / 255 and so on.
    const Ink left{255, 0, 0, 255};      // no cyan ink, full magenta and yellow: red
    const Ink right{200, 150, 100, 128}; // a dark mixture
    const TBGRAPixel expectLeft{0, 0, 255, 255};
    const TBGRAPixel expectRight{100 * 128 / 255, 150 * 128 / 255, 200 * 128 / 255, 255};
    for (J_COLOR_SPACE space : {JCS_CMYK, JCS_YCCK}) {
        const std::string path = WriteFile(space == JCS_YCCK ? "ycck.jpg" : "cmyk.jpg",
                                           FourChannelJpeg(space, left, right));
        const TBGRABitmap bitmap = LoadBitmapFromFile(path);
        ASSERT_EQ(bitmap.Width(), 16);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                const TBGRAPixel got = bitmap.At(x, y);
                const TBGRAPixel want = x < 8 ? expectLeft : expectRight;
                EXPECT_NEAR(got.red, want.red, 3) << space << " at " << x << "," << y;
                EXPECT_NEAR(got.green, want.green, 3) << space << " at " << x << "," << y;
                EXPECT_NEAR(got.blue, want.blue, 3) << space << " at " << x << "," << y;
                EXPECT_EQ(got.alpha, 255);
            }
        }
    }
}

void PutBE32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        d[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

TEST(Limits, HugeDeclaredImagesFailWithoutAllocating) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        const char* error;
    };
    std::vector<Case> cases;

    // PNG header of 50000 x 50000: more than 2147483647 pixels.
    std::vector<std::uint8_t> png = ReadFile(DataDir + "png-rgb-8.png");
    PutBE32(png, 16, 50000);
    PutBE32(png, 20, 50000);
    PutBE32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
    cases.push_back({"huge.png", png, "Image too big"});

    // GIF logical screen of 65535 x 65535.
    std::vector<std::uint8_t> gif = ReadFile(DataDir + "gif-transparent.gif");
    gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;
    cases.push_back({"huge.gif", gif, "Image too big"});

    // JPEG frame 65535 pixels wide: beyond what the JPEG decoder accepts.
    std::vector<std::uint8_t> jpeg = ReadFile(DataDir + "jpeg-baseline.jpg");
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 7] = jpeg[i + 8] = 0xFF;
            break;
        }
    }
    cases.push_back({"huge.jpg", jpeg, "JPEG error"});

    // A 54-byte bitmap that claims 60000 x 30000 pixels of 24 bits: refused before the
    // pixel memory is taken, because its rows cannot be in the file.
    std::vector<std::uint8_t> bmp = ReadFile(DataDir + "bmp-24bit.bmp");
    bmp.resize(54);
    bmp[18] = 0x60, bmp[19] = 0xEA, bmp[20] = bmp[21] = 0; // 60000
    bmp[22] = 0x30, bmp[23] = 0x75, bmp[24] = bmp[25] = 0; // 30000
    cases.push_back({"huge.bmp", bmp, "Unexpected end of image data"});

    // Any-map of 2147483647 x 2: too many pixels, told from the header alone.
    const std::string pnm = "P6\n2147483647 2\n255\n";
    cases.push_back(
        {"huge.ppm", std::vector<std::uint8_t>(pnm.begin(), pnm.end()), "Image too big"});

    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(WriteFile(c.name, c.data)), c.error) << c.name;
}

} // namespace
} // namespace qv
