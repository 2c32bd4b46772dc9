#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "imaging/jpeg_encode.h"
#include "imaging/jpeg_header.h"
#include "imaging/scale.h"

namespace qv {
namespace {

TBGRAPixel Grey(std::uint8_t v) {
    return {v, v, v, 255};
}

// Each new pixel is the mean of what it covers, parts of pixels by the part covered.
TEST(ScaleDown, AveragesTheAreaEachPixelCovers) {
    struct Case {
        std::vector<std::uint8_t> row; // one row of grey values
        int width;
        std::vector<std::uint8_t> expected;
    };
    const Case cases[] = {
        {{0, 255, 0, 255}, 2, {128, 128}}, // a fine pattern becomes its mean, not one of its pixels
        {{0, 0, 255, 255}, 2, {0, 255}},
        {{0, 90, 255}, 2, {30, 200}}, // 3 -> 2: (0 + 90 / 2) / 1.5, (90 / 2 + 255) / 1.5
        {{10, 20, 30}, 1, {20}},
        {{10, 20, 30}, 3, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        const int w = static_cast<int>(c.row.size());
        TBGRABitmap source(w, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < w; ++x)
                source.At(x, y) = Grey(c.row[static_cast<std::size_t>(x)]);
        const TBGRABitmap scaled = ScaleDown(source, c.width, 1);
        ASSERT_EQ(scaled.Width(), c.width);
        ASSERT_EQ(scaled.Height(), 1);
        for (int x = 0; x < c.width; ++x) {
            const TBGRAPixel p = scaled.At(x, 0);
            EXPECT_EQ(p.red, c.expected[static_cast<std::size_t>(x)]) << w << " -> " << c.width;
            EXPECT_EQ(p.green, p.red);
            EXPECT_EQ(p.alpha, 255);
        }
    }
    // Rows are averaged as columns are: a 1 x 4 column of 0, 255, 0, 255 is two mid-greys.
    TBGRABitmap column(1, 4);
    for (int y = 0; y < 4; ++y)
        column.At(0, y) = Grey(y % 2 ? 255 : 0);
    const TBGRABitmap half = ScaleDown(column, 1, 2);
    EXPECT_EQ(half.At(0, 0), Grey(128));
    EXPECT_EQ(half.At(0, 1), Grey(128));
}

TEST(ScaleDown, RefusesGrowingAndEmptySizes) {
    const TBGRABitmap source(4, 3, BGRAWhite);
    for (const auto& [w, h] : {std::pair{5, 3}, {4, 4}, {0, 2}, {2, 0}})
        EXPECT_THROW(ScaleDown(source, w, h), EImageError) << w << " x " << h;
}

std::vector<std::uint8_t> EncodedJpeg(int width, int height) {
    std::vector<std::uint8_t> out;
    EncodeJpeg(TBGRABitmap(width, height, Grey(200)), out);
    return out;
}

// Where in a file of ours the frame header's fields are: SOI, APP0 (18 bytes), two DQT (69
// each), then SOF0.
std::size_t FrameAt(const std::vector<std::uint8_t>& file) {
    const std::uint8_t sof[] = {0xFF, 0xC0};
    return static_cast<std::size_t>(std::search(file.begin(), file.end(), sof, sof + 2) -
                                    file.begin());
}

// The markers give size, samples and kind; only Huffman-coded 8-bit whole files are
// embeddable as they are.
TEST(JpegHeader, ReadsTheFrameAndTellsWhatCanBeEmbedded) {
    const std::vector<std::uint8_t> plain = EncodedJpeg(37, 21);
    const std::size_t sof = FrameAt(plain);
    ASSERT_LT(sof, plain.size());
    const auto header = ReadJpegHeader(plain);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 37);
    EXPECT_EQ(header->height, 21);
    EXPECT_EQ(header->components, 3);
    EXPECT_EQ(header->precision, 8);
    EXPECT_EQ(header->frame, 0xC0);
    EXPECT_FALSE(header->adobe);
    EXPECT_TRUE(header->complete);
    EXPECT_TRUE(IsEmbeddableJpeg(*header));

    struct Change {
        const char* what;
        std::size_t at; // from the SOF marker
        std::uint8_t value;
        bool embeddable;
    };
    const Change changes[] = {
        {"progressive", 1, 0xC2, true}, {"extended", 1, 0xC1, true},
        {"arithmetic", 1, 0xC9, false}, {"lossless", 1, 0xC3, false},
        {"12-bit", 4, 12, false},       {"height from a DNL marker", 6, 0, false},
    };
    for (const Change& c : changes) {
        std::vector<std::uint8_t> file = plain;
        file[sof + c.at] = c.value;
        if (c.at == 6)
            file[sof + 5] = 0;
        const auto changed = ReadJpegHeader(file);
        ASSERT_TRUE(changed) << c.what;
        EXPECT_EQ(IsEmbeddableJpeg(*changed), c.embeddable) << c.what;
    }

    // Cut short: no end-of-image marker.
    const std::vector<std::uint8_t> cut(plain.begin(), plain.end() - 40);
    ASSERT_TRUE(ReadJpegHeader(cut));
    EXPECT_FALSE(ReadJpegHeader(cut)->complete);
    EXPECT_FALSE(IsEmbeddableJpeg(*ReadJpegHeader(cut)));

    // An Adobe marker before the frame is seen.
    std::vector<std::uint8_t> adobe = plain;
    const std::uint8_t app14[] = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                  'e',  0,    100, 0,  0,   0,   0,   2};
    adobe.insert(adobe.begin() + 2, std::begin(app14), std::end(app14));
    ASSERT_TRUE(ReadJpegHeader(adobe));
    EXPECT_TRUE(ReadJpegHeader(adobe)->adobe);

    // Not a JPEG, or its header cut before the frame.
    for (const std::vector<std::uint8_t>& bad :
         {std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 0}, std::vector<std::uint8_t>{},
          std::vector<std::uint8_t>(plain.begin(), plain.begin() + static_cast<long>(sof) + 4)})
        EXPECT_FALSE(ReadJpegHeader(bad)) << bad.size();
}

// Quality is libjpeg's: a lower one gives a smaller file, and 75 is the default's bytes.
TEST(JpegEncode, QualityIsTheLibrarys) {
    TBGRABitmap noise(64, 48);
    std::uint32_t seed = 7;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            seed = seed * 1103515245u + 12345u;
            noise.At(x, y) = Grey(static_cast<std::uint8_t>(seed >> 24));
        }
    JpegEncoder encoder;
    std::vector<std::uint8_t> q75, q75default, q30, q95;
    encoder.Encode(noise, q75, 75);
    encoder.Encode(noise, q75default);
    encoder.Encode(noise, q30, 30);
    encoder.Encode(noise, q95, 95);
    EXPECT_EQ(q75, q75default);
    EXPECT_LT(q30.size(), q75.size());
    EXPECT_LT(q75.size(), q95.size());
    for (const int bad : {0, 101})
        EXPECT_THROW(encoder.Encode(noise, q30, bad), EImageError) << bad;
}

} // namespace
} // namespace qv
