// Pixels packed under bit masks (bitmaps with bit fields, X Window dumps): every mask
// width up to 32 bits scales right, and alpha comes from an alpha mask only.

#include "imaging/loader.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing_util::WriteFile;

void Put32(std::vector<std::uint8_t>& d, std::uint32_t v, bool bigEndian = false) {
    for (int i = 0; i < 4; ++i)
        d.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void Put16(std::vector<std::uint8_t>& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A one-row 32-bit bitmap with bit fields: three masks, or four when `alpha` is set.
std::vector<std::uint8_t> BitFieldBmp(const std::array<std::uint32_t, 4>& masks,
                                      const std::vector<std::uint32_t>& pixels) {
    const bool alpha = masks[3] != 0;
    const std::uint32_t offset = 14 + 40 + (alpha ? 16 : 12);
    const auto size = static_cast<std::uint32_t>(offset + 4 * pixels.size());
    std::vector<std::uint8_t> d{'B', 'M'};
    Put32(d, size);
    Put32(d, 0);
    Put32(d, offset);
    Put32(d, 40);
    Put32(d, static_cast<std::uint32_t>(pixels.size()));
    Put32(d, 1);
    Put16(d, 1);
    Put16(d, 32);
    Put32(d, alpha ? 6 : 3); // alpha bit fields, bit fields
    for (int i = 0; i < 5; ++i)
        Put32(d, 0);
    for (int i = 0; i < (alpha ? 4 : 3); ++i)
        Put32(d, masks[static_cast<std::size_t>(i)]);
    for (std::uint32_t v : pixels)
        Put32(d, v);
    return d;
}

// A one-row true-colour X Window dump of 32-bit pixels, written big-endian.
std::vector<std::uint8_t> TrueColourXwd(const std::array<std::uint32_t, 4>& masks,
                                        const std::vector<std::uint32_t>& pixels) {
    const auto width = static_cast<std::uint32_t>(pixels.size());
    const std::uint32_t fields[25] = {
        100, 7,        2,        24,       width, 1, 0, 1,     32, 1, 32, 32, 4 * width,
        4,   masks[0], masks[1], masks[2], 8,     0, 0, width, 1,  0, 0,  0};
    std::vector<std::uint8_t> d;
    for (std::uint32_t f : fields)
        Put32(d, f, true);
    for (std::uint32_t v : pixels)
        Put32(d, v, true);
    return d;
}

// The channel as an exact rounded fraction of its mask, computed apart from the decoder.
std::uint8_t Expected(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const double max = static_cast<double>(mask >> shift);
    return static_cast<std::uint8_t>(std::lround(((v & mask) >> shift) * 255.0 / max));
}

struct FieldCase {
    const char* name;
    std::array<std::uint32_t, 4> masks; // red, green, blue, alpha (0: none)
    std::vector<std::uint32_t> pixels;
};

TEST(BitFields, WideMasksScaleAndAlphaComesFromTheAlphaMaskOnly) {
    const std::vector<FieldCase> cases = {
        // Red in the top byte and no alpha mask: the top byte is colour, every pixel is
        // opaque, and cyan keeps its colour.
        {"red-on-top", {0xFF000000, 0x00FF0000, 0x0000FF00, 0}, {0xFF000000, 0x00FFFF00, 0}},
        {"32-bit-red", {0xFFFFFFFF, 0, 0, 0}, {0xFFFFFFFF, 0x80000000, 0x12345678, 1}},
        {"25-bit-red", {0xFFFFFF80, 0x7F, 0, 0}, {0xFFFFFF80, 0x7FFFFF80, 0x0000007F, 0xC0000040}},
        {"28-bit-green", {0xF, 0xFFFFFFF0, 0, 0}, {0xFFFFFFFF, 0x87654321, 0x0000000F}},
        {"wide-alpha", {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x80FF0000, 0xFF0000FF, 0x0100FF00}},
    };
    for (const FieldCase& c : cases) {
        const bool alpha = c.masks[3] != 0;
        std::vector<std::pair<std::string, std::string>> files = {
            {"bmp", WriteFile(std::string(c.name) + ".bmp", BitFieldBmp(c.masks, c.pixels))}};
        if (!alpha)
            files.push_back(
                {"xwd", WriteFile(std::string(c.name) + ".xwd", TrueColourXwd(c.masks, c.pixels))});
        for (const auto& [kind, path] : files) {
            const TBGRABitmap bitmap = LoadBitmapFromFile(path);
            ASSERT_EQ(bitmap.Width(), static_cast<int>(c.pixels.size())) << c.name << kind;
            for (std::size_t x = 0; x < c.pixels.size(); ++x) {
                const std::uint32_t v = c.pixels[x];
                TBGRAPixel want{Expected(v, c.masks[2]), Expected(v, c.masks[1]),
                                Expected(v, c.masks[0]),
                                alpha ? Expected(v, c.masks[3]) : std::uint8_t{255}};
                if (want.alpha == 0)
                    want = BGRATransparent;
                EXPECT_EQ(bitmap.At(static_cast<int>(x), 0), want)
                    << c.name << " " << kind << " pixel " << x;
            }
        }
    }
}

} // namespace
} // namespace qv
