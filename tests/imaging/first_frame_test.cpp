// Files whose first image is read the way other readers read it: the first frame of an
// animated WebP, and a GIF that carries no colour table at all.

#include "imaging/loader.h"
#include "tests/imaging/imaging_test_util.h"

#include <gtest/gtest.h>

#include <gif_lib.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace {

using testing_util::WriteFile;

using Bytes = std::vector<std::uint8_t>;

void PutLE(Bytes& d, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutChunk(Bytes& d, const char* type, const Bytes& body) {
    d.insert(d.end(), type, type + 4);
    PutLE(d, static_cast<std::uint32_t>(body.size()), 4);
    d.insert(d.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        d.push_back(0);
}

struct Frame {
    int x, y, width, height;
    std::vector<TBGRAPixel> pixels;
};

// The VP8L chunk of a lossless encoding of the frame's pixels.
Bytes LosslessChunk(const Frame& f) {
    std::uint8_t* out = nullptr;
    const std::size_t size =
        WebPEncodeLosslessBGRA(reinterpret_cast<const std::uint8_t*>(f.pixels.data()), f.width,
                               f.height, f.width * 4, &out);
    Bytes chunk(out + 12, out + size); // after "RIFF", its size and "WEBP"
    WebPFree(out);
    return chunk;
}

Bytes AnimatedWebP(int canvasWidth, int canvasHeight, const std::vector<Frame>& frames) {
    Bytes body{'W', 'E', 'B', 'P'};
    Bytes vp8x{0x12, 0, 0, 0}; // animation and alpha
    PutLE(vp8x, static_cast<std::uint32_t>(canvasWidth - 1), 3);
    PutLE(vp8x, static_cast<std::uint32_t>(canvasHeight - 1), 3);
    PutChunk(body, "VP8X", vp8x);
    PutChunk(body, "ANIM", {0x20, 0x40, 0x60, 0xFF, 0, 0}); // an opaque background colour
    for (const Frame& f : frames) {
        Bytes anmf;
        PutLE(anmf, static_cast<std::uint32_t>(f.x / 2), 3);
        PutLE(anmf, static_cast<std::uint32_t>(f.y / 2), 3);
        PutLE(anmf, static_cast<std::uint32_t>(f.width - 1), 3);
        PutLE(anmf, static_cast<std::uint32_t>(f.height - 1), 3);
        PutLE(anmf, 100, 3); // duration
        anmf.push_back(0);   // blend, no disposal
        const Bytes chunk = LosslessChunk(f);
        anmf.insert(anmf.end(), chunk.begin(), chunk.end());
        PutChunk(body, "ANMF", anmf);
    }
    Bytes file{'R', 'I', 'F', 'F'};
    PutLE(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The first frame as libwebp's own animation decoder composes it.
std::vector<TBGRAPixel> ReferenceFirstFrame(const Bytes& file) {
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_BGRA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo info;
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    std::vector<TBGRAPixel> frame;
    if (decoder != nullptr && WebPAnimDecoderGetInfo(decoder, &info) &&
        WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
        const auto* p = reinterpret_cast<const TBGRAPixel*>(pixels);
        frame.assign(p, p + info.canvas_width * info.canvas_height);
    }
    WebPAnimDecoderDelete(decoder);
    for (TBGRAPixel& p : frame)
        if (p.alpha == 0)
            p = BGRATransparent;
    return frame;
}

TEST(FirstFrame, AnimatedWebPGivesItsFirstFrameOnItsCanvas) {
    Frame first{2, 2, 4, 3, {}};
    for (int i = 0; i < 12; ++i)
        first.pixels.push_back(TBGRAPixel{static_cast<std::uint8_t>(20 * i), 100,
                                          static_cast<std::uint8_t>(250 - 10 * i),
                                          static_cast<std::uint8_t>(i == 5 ? 128 : 255)});
    const Frame second{0, 0, 8, 6, std::vector<TBGRAPixel>(48, TBGRAPixel{9, 9, 9, 255})};
    const Bytes file = AnimatedWebP(8, 6, {first, second});
    const TBGRABitmap bitmap = LoadBitmapFromFile(WriteFile("animated.webp", file));
    ASSERT_EQ(bitmap.Width(), 8);
    ASSERT_EQ(bitmap.Height(), 6);
    const std::vector<TBGRAPixel> reference = ReferenceFirstFrame(file);
    ASSERT_EQ(reference.size(), 48u);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inFrame = x >= 2 && x < 6 && y >= 2 && y < 5;
            const TBGRAPixel want =
                inFrame ? first.pixels[static_cast<std::size_t>((y - 2) * 4 + x - 2)]
                        : BGRATransparent;
            EXPECT_EQ(bitmap.At(x, y), want) << x << "," << y;
            EXPECT_EQ(bitmap.At(x, y), reference[static_cast<std::size_t>(y * 8 + x)])
                << x << "," << y;
        }
    }
}

// Writes a GIF with a four-colour table through giflib, then takes the table out.
Bytes GifWithoutColourTable(const std::vector<GifPixelType>& indices) {
    struct Sink {
        static int Write(GifFileType* gif, const GifByteType* data, int n) {
            auto* out = static_cast<Bytes*>(gif->UserData);
            out->insert(out->end(), data, data + n);
            return n;
        }
    };
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Sink::Write, &error);
    const GifColorType colours[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    const int width = static_cast<int>(indices.size());
    EGifPutScreenDesc(gif, width, 1, 2, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, 1, false, nullptr);
    std::vector<GifPixelType> line = indices;
    EGifPutLine(gif, line.data(), width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    // Screen descriptor flags at 10: drop the table flag and size; the table follows it.
    out[10] = 0;
    out.erase(out.begin() + 13, out.begin() + 13 + 12);
    return out;
}

TEST(FirstFrame, GifWithoutAnyColourTableReadsAsGreys) {
    // A grey ramp over the values of the data's code size (2 bits here), black to white.
    const TBGRABitmap bitmap =
        LoadBitmapFromFile(WriteFile("no-table.gif", GifWithoutColourTable({0, 1, 2, 3})));
    ASSERT_EQ(bitmap.Width(), 4);
    const std::uint8_t greys[4] = {0, 85, 170, 255};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(bitmap.At(x, 0), (TBGRAPixel{greys[x], greys[x], greys[x], 255})) << x;
}

} // namespace
} // namespace qv
