/*
 * Decodes WebP data into a bitmap with libwebp, either at full size or scaled down to fit a long
 * side. Both entry points take the rest of the stream, test the RIFF and WEBP marks and then look
 * for animation: the full decode turns to the first frame, while the reduced one puts the stream
 * back and returns false. On each path the bitmap gets its size, under the decode limits, before
 * libwebp is handed a pointer to its pixels, since libwebp writes straight into that memory.
 */
#include "imaging/decoders.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <webp/decode.h>
#include <webp/demux.h>

namespace qv {

namespace {

[[noreturn]] void ThrowDecodeError(VP8StatusCode status) {
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        ThrowNotEnoughMemory();
    ThrowCorrupt("WebP error: the image data cannot be decoded");
}

// What libwebp allocates besides the output: a lossless image is decoded whole into 32-bit
// pixels before conversion; a lossy one with alpha keeps a plane of it; both keep a few
// rows of caches.
std::uint64_t WorkBytes(const std::uint8_t* data, std::size_t size) {
    WebPBitstreamFeatures features;
    // Unreadable features count as no extra memory; the decode call that follows is left to refuse
    // such data.
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
        return 0;
    const auto width = static_cast<std::uint64_t>(features.width);
    const std::uint64_t pixels = width * static_cast<std::uint64_t>(features.height);
    // For 1000 x 500, lossless data counts 4 * 500000 + 256000 + 1048576 = 3304576 bytes, and
    // lossy data without alpha 1304576.
    const std::uint64_t perPixel = features.format == 2 ? 4 : features.has_alpha ? 1 : 0;
    return perPixel * pixels + 256 * width + (std::uint64_t{1} << 20);
}

void DecodeStill(const StreamBytes& data, TBGRABitmap& bitmap) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height))
        ThrowCorrupt("WebP error: unreadable header");
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                   WorkBytes(data.data(), data.size()));
    const std::size_t bytes = bitmap.PixelCount() * sizeof(TBGRAPixel);
    if (WebPDecodeBGRAInto(data.data(), data.size(), reinterpret_cast<std::uint8_t*>(bitmap.Data()),
                           bytes, width * 4) == nullptr)
        ThrowCorrupt("WebP error: the image data cannot be decoded");
}

// Releases the iterator on a throw as well. Declared after the demuxer, it is destroyed first, as
// libwebp requires.
struct FrameIterator {
    WebPIterator iter{};
    ~FrameIterator() { WebPDemuxReleaseIterator(&iter); }
};

// The first frame of an animation, as libwebp's animation decoder gives it: the canvas
// starts transparent (the background colour is a hint that players may ignore) and the
// frame is decoded into it at its offset, with nothing to blend with.
PixelArea DecodeFirstFrame(const StreamBytes& data, TBGRABitmap& bitmap) {
    // The demuxer points into these bytes without copying them, so `data` must outlive it.
    const WebPData whole{data.data(), data.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&whole),
                                                                         WebPDemuxDelete);
    FrameIterator frame;
    // Frames are numbered from 1; 0 would ask for the last one.
    if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &frame.iter))
        ThrowCorrupt("WebP error: unreadable animation");
    const WebPIterator& it = frame.iter;
    const std::uint64_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint64_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    // The frame is decoded directly into the canvas, so this test keeps the writes inside the
    // bitmap: on a canvas 100 wide, offset 60 with width 50 reaches 110 and is refused.
    if (it.x_offset < 0 || it.y_offset < 0 || it.width <= 0 || it.height <= 0 ||
        static_cast<std::uint64_t>(it.x_offset + it.width) > canvasWidth ||
        static_cast<std::uint64_t>(it.y_offset + it.height) > canvasHeight)
        ThrowCorrupt("WebP error: a frame lies outside the canvas");
    // Only the first frame's own data is counted as work memory. The check stands apart because
    // SetDecodedSizeTransparent takes no work bytes.
    CheckDecodeSize(canvasWidth, canvasHeight, WorkBytes(it.fragment.bytes, it.fragment.size));
    SetDecodedSizeTransparent(bitmap, canvasWidth, canvasHeight);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        ThrowCorrupt("WebP error: the library does not match");
    const std::size_t stride = static_cast<std::size_t>(canvasWidth) * sizeof(TBGRAPixel);
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    // Output starts at the frame's top left pixel and steps by whole canvas rows, so the pixels
    // around the frame stay transparent.
    config.output.u.RGBA.rgba =
        reinterpret_cast<std::uint8_t*>(bitmap.ScanLine(it.y_offset) + it.x_offset);
    config.output.u.RGBA.stride = static_cast<int>(stride);
    // The last row ends with the frame, not the canvas: a 40 x 10 frame on a canvas 100 wide spans
    // 400 * 9 + 160 = 3760 bytes. A full 4000 could run past the bitmap for a frame at the bottom
    // right.
    config.output.u.RGBA.size =
        stride * static_cast<std::size_t>(it.height - 1) + sizeof(TBGRAPixel) * it.width;
    const VP8StatusCode status = WebPDecode(it.fragment.bytes, it.fragment.size, &config);
    // Done before the status is tested so that a throw skips nothing; the pixels, marked as
    // external memory, are left alone.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        ThrowDecodeError(status);
    return {it.x_offset, it.y_offset, it.width, it.height};
}

} // namespace

bool DecodeWebPReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full) {
    // Taken before ReadRemaining, which leaves the stream at its end.
    const std::streampos start = stream.tellg();
    const StreamBytes data = ReadRemaining(stream);
    // The length is tested first because the second mark occupies bytes 8 to 11.
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WEBP", 4) != 0)
        ThrowWrongFormat();
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK &&
        features.has_animation) {
        // State flags are cleared first, since seekg does nothing on a stream that has failed.
        stream.clear();
        stream.seekg(start);
        return false;
    }
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(data.data(), data.size(), &width, &height))
        ThrowCorrupt("WebP error: unreadable header");
    CheckDecodePixels(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    // libwebp scales each row as it is decoded; every row is still decoded, so data that
    // does not decode fails as in full.
    int outWidth = width;
    int outHeight = height;
    // A picture that already fits, or a `longSide` below 1, keeps its full size; nothing is
    // enlarged.
    if (longSide >= 1 && std::max(width, height) > longSide) {
        const double scale = static_cast<double>(longSide) / std::max(width, height);
        // Rounds to nearest, with at least one pixel: 4000 x 3000 at 256 gives 256 x 192, while
        // 5000 x 3 at 100 gives a height of 0.56, cut to 0 and raised to 1.
        outWidth = std::clamp(static_cast<int>(width * scale + 0.5), 1, longSide);
        outHeight = std::clamp(static_cast<int>(height * scale + 0.5), 1, longSide);
    }
    // The bitmap is counted at its reduced size but the work memory at the source's, because
    // libwebp still decodes the whole source.
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(outWidth),
                   static_cast<std::uint64_t>(outHeight), WorkBytes(data.data(), data.size()));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        ThrowCorrupt("WebP error: the library does not match");
    if (outWidth != width || outHeight != height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = outWidth;
        config.options.scaled_height = outHeight;
    }
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(bitmap.Data());
    // Rows are packed at the reduced width, matching the bitmap just sized.
    config.output.u.RGBA.stride = outWidth * 4;
    config.output.u.RGBA.size = bitmap.PixelCount() * sizeof(TBGRAPixel);
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        ThrowCorrupt("WebP error: the image data cannot be decoded");
    ZeroTransparentPixels(bitmap);
    full = {width, height};
    return true;
}

PixelArea DecodeWebP(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WEBP", 4) != 0)
        ThrowWrongFormat();
    WebPBitstreamFeatures features;
    // Data whose features cannot be read goes on to DecodeStill, whose header check throws.
    if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK &&
        features.has_animation)
        return DecodeFirstFrame(data, bitmap);
    DecodeStill(data, bitmap);
    // A still image fills the whole bitmap, so all of it may hold transparent pixels with a
    // colour.
    return bitmap.Whole();
}

} // namespace qv
