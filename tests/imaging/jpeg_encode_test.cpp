/*
 * Checks the JPEG encoder from three sides: the marker segments and tables in its output, the
 * pixels libjpeg decodes from it, and byte equality with a plain libjpeg encode at quality 75.
 * Helpers split a file into segments, build the expected tables, decode, and encode the plain way,
 * while seeded bitmaps give repeatable input. The encoder appends to the caller's vector, so tests
 * either clear a reused vector or count on its old contents staying in front. Further tests cover
 * a reused encoder, two threads with an encoder each, the longest sides and refused sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "imaging/jpeg_encode.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Segment {
    std::uint8_t marker;
    Bytes body; // without marker and length
};

// Splits a JPEG file into its marker segments. Entropy-coded data after SOS is skipped up
// to the next marker; restart markers become segments of their own, so that they show.
std::vector<Segment> Segments(const Bytes& file) {
    std::vector<Segment> segments;
    std::size_t i = 0;
    // A marker takes two bytes, so a single byte left over at the end is not looked at here.
    while (i + 1 < file.size()) {
        EXPECT_EQ(file[i], 0xFF) << "at " << i;
        // Anything but 0xFF means the walk has lost its place; the segments found so far are
        // returned.
        if (file[i] != 0xFF)
            return segments;
        const std::uint8_t marker = file[i + 1];
        i += 2;
        // Start of image, end of image and the restart markers stand alone; reading a length after
        // them would take the next marker's bytes for one.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) {
            segments.push_back({marker, {}});
        } else {
            // The length is big-endian and counts its own two bytes, so the body runs from i + 2
            // to i + length: a stored 67 means 65 bytes of body.
            const std::size_t length = std::size_t{file.at(i)} << 8 | file.at(i + 1);
            segments.push_back({marker, Bytes(file.begin() + static_cast<long>(i) + 2,
                                              file.begin() + static_cast<long>(i + length))});
            i += length;
        }
        // In entropy-coded data a 0xFF byte is followed by a stuffed zero, so only 0xFF with a
        // non-zero byte after it ends the skip.
        if (marker == 0xDA || (marker >= 0xD0 && marker <= 0xD7))
            while (i + 1 < file.size() && !(file[i] == 0xFF && file[i + 1] != 0))
                ++i;
    }
    return segments;
}

// Tables K.1 and K.2 of the JPEG standard, in row order.
constexpr int LuminanceTable[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                    58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                    22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                    77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                    103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int ChrominanceTable[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Row-order index of the k-th coefficient in zigzag order.
constexpr int ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Builds the body of one quantisation segment: the table id, then 64 divisors in zigzag order.
// Quality 75 scales the standard tables by 200 - 2 * 75 = 50 percent, rounded: 16 gives 850 / 100
// = 8 and 99 gives 50. The clamp keeps each divisor within 1 to 255, as a baseline file needs.
Bytes ExpectedQuantisation(int id, const int* table) {
    Bytes body{static_cast<std::uint8_t>(id)};
    for (int k = 0; k < 64; ++k)
        body.push_back(
            static_cast<std::uint8_t>(std::clamp((table[ZigZag[k]] * 50 + 50) / 100, 1, 255)));
    return body;
}

// Code-length counts of the standard Huffman tables (K.3 to K.6).
struct HuffmanCase {
    // The high half is the class, 0 for DC and 1 for AC; the low half is the table id.
    std::uint8_t classAndId;
    // Entry i counts the codes that are i + 1 bits long.
    std::uint8_t counts[16];
};
constexpr HuffmanCase StandardHuffman[] = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}},
};

// Checks one table body: the class and id byte, 16 counts, then the symbols, as many as the counts
// add up to. The luminance AC counts add up to 162, which makes a body of 179 bytes.
void ExpectStandardHuffman(const Bytes& body, const HuffmanCase& expected) {
    ASSERT_GE(body.size(), 17u);
    EXPECT_EQ(body[0], expected.classAndId);
    std::size_t total = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(body[1 + i], expected.counts[i])
            << "class/id " << int{body[0]} << " length " << i + 1;
        total += body[1 + i];
    }
    ASSERT_EQ(body.size(), 17 + total);
    // A set drops repeats, so equal sizes prove the symbols distinct. For an AC table the checks
    // below then leave no room for a stray one: 16 runs by 10 sizes, plus 0x00 and 0xF0, make 162.
    const std::set<std::uint8_t> symbols(body.begin() + 17, body.end());
    EXPECT_EQ(symbols.size(), total) << "symbols repeat";
    if (expected.classAndId >> 4 == 0) {
        // DC: the sizes 0 to 11 in order.
        for (std::size_t i = 0; i < total; ++i)
            EXPECT_EQ(body[17 + i], i);
    } else {
        // AC: the first symbols by code length as in the standard, then end of block,
        // sixteen zeros, and every run 0..15 with every size 1..10.
        const Bytes first = expected.classAndId == 0x10
                                ? Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}
                                : Bytes{0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21};
        EXPECT_EQ(Bytes(body.begin() + 17, body.begin() + 25), first);
        EXPECT_TRUE(symbols.count(0x00));
        EXPECT_TRUE(symbols.count(0xF0));
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size <= 10; ++size)
                EXPECT_TRUE(symbols.count(static_cast<std::uint8_t>(run << 4 | size)));
    }
}

// The same size and seed give the same pixels on each call, which lets a test build a picture
// twice and compare the files. Green gets up to 15 of noise over a smooth ramp, so blocks are not
// flat.
TBGRABitmap RandomBitmap(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    TBGRABitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The ramp wraps at 256: x = 85, y = 1 gives 0 again, and red jumps to 255 there,
            // which puts hard edges in wide pictures.
            const std::uint8_t base = static_cast<std::uint8_t>(x * 3 + y);
            bitmap.At(x, y) = {base, static_cast<std::uint8_t>(base + random() % 16),
                               static_cast<std::uint8_t>(255 - base), 255};
        }
    return bitmap;
}

// Pins down the file's layout segment by segment; the odd size of 37 by 21 makes sure that the
// real size is written, not one rounded up to whole blocks.
TEST(JpegEncode, MarkersAreExactlyTheBaselineJfifOnes) {
    const TBGRABitmap bitmap = RandomBitmap(37, 21, 1);
    Bytes file;
    EncodeJpeg(bitmap, file);
    const std::vector<Segment> segments = Segments(file);
    std::vector<std::uint8_t> markers;
    for (const Segment& s : segments)
        markers.push_back(s.marker);
    // The fixed indices below rely on this order, so a mismatch has to stop the test here. A
    // restart marker would show up as an extra entry.
    ASSERT_EQ(markers, (std::vector<std::uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4,
                                                  0xC4, 0xDA, 0xD9}));
    EXPECT_EQ(segments[1].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(segments[2].body, ExpectedQuantisation(0, LuminanceTable));
    EXPECT_EQ(segments[3].body, ExpectedQuantisation(1, ChrominanceTable));
    // Eight bits, 21 rows of 37, three components. 0x22 against 0x11 samples luminance twice as
    // densely both ways, and both chrominance components share table 1.
    EXPECT_EQ(segments[4].body, (Bytes{8, 0, 21, 0, 37, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    std::vector<HuffmanCase> found;
    for (int i = 0; i < 4; ++i) {
        const Bytes& body = segments[5 + i].body;
        // Looking the table up by its first byte leaves the order of the four tables free.
        const auto* expected =
            std::find_if(std::begin(StandardHuffman), std::end(StandardHuffman),
                         [&](const HuffmanCase& h) { return h.classAndId == body[0]; });
        ASSERT_NE(expected, std::end(StandardHuffman));
        ExpectStandardHuffman(body, *expected);
    }
    // One interleaved scan of all three components over the full spectrum.
    EXPECT_EQ(segments[9].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    // The splitter ignores a lone last byte, so the end of the file is checked directly.
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);
}

// Decodes with libjpeg into RGB; components and size are checked by the caller.
struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;
    // The colour space stored in the file, not that of the decoded samples.
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    Bytes rgb;
};

// Expects a readable JPEG: libjpeg's standard error handler ends the process on a fatal error
// instead of returning.
Decoded Decode(const Bytes& file) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    // The memory source reads straight from the vector, which must stay unchanged until decoding
    // is finished.
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    Decoded d;
    d.components = cinfo.num_components;
    d.colourSpace = cinfo.jpeg_color_space;
    // Must come after the header is read, which sets a default, and before decompression starts,
    // which fixes the output format.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    // libjpeg advances output_scanline with each row read; finishing is only allowed once all rows
    // are out.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

TEST(JpegEncode, ColoursComeBackAndAlphaIsDropped) {
    // Left half grey, right half: transparent (black), partly transparent orange, opaque blue.
    TBGRABitmap bitmap(64, 48, {128, 128, 128, 255});
    // The colour edges lie at multiples of 16, the size of a block group with halved chrominance,
    // so each group holds a single colour. The points checked below are 8 or more pixels from an
    // edge.
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x)
            bitmap.At(x, y) = y < 16   ? BGRATransparent
                              : y < 32 ? TBGRAPixel{0, 128, 255, 40}
                                       : TBGRAPixel{255, 0, 0, 255};
    Bytes file;
    EncodeJpeg(bitmap, file);
    const Decoded d = Decode(file);
    ASSERT_EQ(d.width, 64);
    ASSERT_EQ(d.height, 48);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(d.colourSpace, JCS_YCbCr);
    const auto rgb = [&](int x, int y) {
        const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(y) * 64 + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // Quantisation and colour conversion are lossy, so each channel may be off by up to 8.
    const auto near = [](std::vector<int> actual, std::vector<int> expected) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(actual[c] - expected[c]) > 8)
                return false;
        return true;
    };
    EXPECT_TRUE(near(rgb(8, 8), {128, 128, 128}));
    EXPECT_TRUE(near(rgb(48, 8), {0, 0, 0}));
    EXPECT_TRUE(near(rgb(48, 24), {255, 128, 0}));
    EXPECT_TRUE(near(rgb(48, 40), {0, 0, 255}));

    // A grey image is written with three components all the same.
    Bytes greyFile;
    EncodeJpeg(TBGRABitmap(16, 16, {90, 90, 90, 255}), greyFile);
    const Decoded grey = Decode(greyFile);
    EXPECT_EQ(grey.components, 3);
    EXPECT_EQ(grey.colourSpace, JCS_YCbCr);
    EXPECT_TRUE(near({grey.rgb[0], grey.rgb[1], grey.rgb[2]}, {90, 90, 90}));
}

// The plain way: libjpeg's defaults for RGB input at quality 75, fed one row of red, green,
// blue samples at a time.
Bytes ReferenceEncode(const TBGRABitmap& bitmap) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates the output itself and enlarges it as needed; the caller
    // has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, which therefore has to be set first; the
    // quality call then replaces the default tables.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(static_cast<std::size_t>(bitmap.Width()) * 3);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TBGRAPixel p = bitmap.At(x, y);
            row[3 * static_cast<std::size_t>(x)] = p.red;
            row[3 * static_cast<std::size_t>(x) + 1] = p.green;
            row[3 * static_cast<std::size_t>(x) + 2] = p.blue;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The final pointer and size are only set once compression is finished, and destroying the
    // compressor does not free the buffer.
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

// The sizes are not multiples of 16, so both encoders must also pad the right and bottom edges
// alike to give equal bytes.
TEST(JpegEncode, SameFileAsRgbRowsWithLibraryDefaults) {
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{37, 21}, std::pair{300, 203}}) {
        // Every third pixel gets its index modulo 256 as alpha: pixel 0 becomes transparent, pixel
        // 3 gets 3, and pixel 768 is transparent again.
        TBGRABitmap bitmap = RandomBitmap(width, height, 7);
        // Alpha must not matter, transparent or not.
        for (std::size_t i = 0; i < bitmap.PixelCount(); i += 3)
            bitmap.Data()[i].alpha = static_cast<std::uint8_t>(i);
        Bytes file;
        EncodeJpeg(bitmap, file);
        EXPECT_EQ(file, ReferenceEncode(bitmap)) << width << " x " << height;
    }
}

TEST(JpegEncode, SameBytesEveryTimeAndOnEveryThread) {
    const TBGRABitmap a = RandomBitmap(301, 203, 2);
    const TBGRABitmap b = RandomBitmap(17, 1, 3);
    Bytes fileA, fileB;
    EncodeJpeg(a, fileA);
    EncodeJpeg(b, fileB);

    // A reused encoder appends the same bytes, after whatever the vector held.
    JpegEncoder encoder;
    // Starting with three bytes and encoding a large, a small and again the large picture shows up
    // both overwritten contents and state left from the previous size.
    Bytes out{1, 2, 3};
    encoder.Encode(a, out);
    encoder.Encode(b, out);
    encoder.Encode(a, out);
    Bytes expected{1, 2, 3};
    for (const Bytes* f : {&fileA, &fileB, &fileA})
        expected.insert(expected.end(), f->begin(), f->end());
    EXPECT_EQ(out, expected);

    // Each thread writes its own element with its own encoder, so the two loops share nothing but
    // the constant bitmap.
    Bytes threaded[2];
    std::thread other([&] {
        JpegEncoder own;
        for (int i = 0; i < 4; ++i) {
            threaded[1].clear();
            own.Encode(a, threaded[1]);
        }
    });
    for (int i = 0; i < 4; ++i) {
        threaded[0].clear();
        encoder.Encode(a, threaded[0]);
    }
    // The other thread's result may only be read after the join.
    other.join();
    EXPECT_EQ(threaded[0], fileA);
    EXPECT_EQ(threaded[1], fileA);
}

// 65500 is the longest side that is accepted; the next test shows 65501 refused.
TEST(JpegEncode, OneByOneAndLongestSides) {
    for (const auto& [width, height] :
         {std::pair{1, 1}, std::pair{65500, 1}, std::pair{1, 65500}}) {
        Bytes file;
        EncodeJpeg(TBGRABitmap(width, height, {10, 200, 30, 255}), file);
        const Decoded d = Decode(file);
        EXPECT_EQ(d.width, width);
        EXPECT_EQ(d.height, height);
    }
}

TEST(JpegEncode, ImpossibleSizesRaiseJpegError) {
    JpegEncoder encoder;
    for (const auto& [width, height] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0},
                                        std::pair{65501, 1}, std::pair{1, 65501}}) {
        Bytes out{9, 9};
        try {
            encoder.Encode(TBGRABitmap(width, height), out);
            ADD_FAILURE() << width << " x " << height << " was encoded";
        } catch (const EImageError& e) {
            EXPECT_STREQ(e.what(), "JPEG error");
        }
        // A failed encode must leave the caller's vector as it was, without a partly written file
        // at its end.
        EXPECT_EQ(out, (Bytes{9, 9}));
    }
    // The encoder is still usable after a failure.
    Bytes file, fresh;
    encoder.Encode(RandomBitmap(9, 9, 4), file);
    EncodeJpeg(RandomBitmap(9, 9, 4), fresh);
    EXPECT_EQ(file, fresh);
}

} // namespace
} // namespace qv
