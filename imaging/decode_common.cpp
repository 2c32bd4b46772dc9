/*
 * Shared groundwork for the decoders: size and memory checks, reading the rest of a stream, pixel
 * conversions and the errors they throw. A decoder that sizes its bitmap through SetDecodedSize or
 * SetDecodedSizeTransparent passes CheckSize first, then the memory reservation, and only then
 * sets the size. The pixel limit is one value shared across threads.
 */
#include "imaging/decoders.h"

#include "imaging/memory_stream.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace qv {

namespace {

// Atomic, so one thread may change the limit while others decode.
std::atomic<std::uint64_t> pixelLimit{std::numeric_limits<std::int32_t>::max()};

void CheckSize(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t maxSide = std::numeric_limits<std::int32_t>::max();
    // Dividing the limit instead of multiplying the sides avoids overflow, and the width test
    // guards the division. With a limit of 100 and a width of 30, 100 / 30 is 3, so a height of 4
    // is refused.
    if (width > maxSide || height > maxSide || (width != 0 && height > pixelLimit.load() / width))
        throw EImageError("Image too big");
    if (width == 0 || height == 0)
        ThrowCorrupt("The image has no pixels");
}

} // namespace

void SetDecodePixelLimit(std::uint64_t pixels) {
    pixelLimit = pixels;
}

std::uint64_t DecodePixelLimit() {
    return pixelLimit.load();
}

void CheckDecodePixels(std::uint64_t width, std::uint64_t height) {
    CheckSize(width, height);
}

void CheckDecodeSize(std::uint64_t width, std::uint64_t height, std::uint64_t workBytes) {
    CheckSize(width, height);
    // Everything the decode will hold at once must fit the budget, so that the failure is
    // this error and not the kernel's out-of-memory killer or a library's bare allocation
    // failure half-way.
    ReserveMemoryForDecode(width * height * sizeof(TBGRAPixel) + workBytes);
}

void SetDecodedSize(TBGRABitmap& bitmap, std::uint64_t width, std::uint64_t height,
                    std::uint64_t workBytes) {
    CheckDecodeSize(width, height, workBytes);
    // CheckSize has held both sides to the int32 maximum, so the casts lose nothing.
    bitmap.SetSize(static_cast<int>(width), static_cast<int>(height));
}

void SetDecodedSizeTransparent(TBGRABitmap& bitmap, std::uint64_t width, std::uint64_t height) {
    CheckDecodeSize(width, height, 0);
    bitmap.SetSizeTransparent(static_cast<int>(width), static_cast<int>(height));
}

StreamBytes ReadRemaining(std::istream& stream) {
    // A failure flag left by an earlier read would make tellg return -1.
    stream.clear();
    if (auto* memory = dynamic_cast<MemoryStreamBuf*>(stream.rdbuf())) {
        const std::size_t pos = memory->Position();
        stream.seekg(0, std::ios::end);
        return StreamBytes(memory->Begin() + pos, memory->Size() - pos);
    }
    std::vector<std::uint8_t> bytes;
    const std::streamoff start = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.clear();
    stream.seekg(start);
    if (start >= 0 && end > start) {
        bytes.resize(static_cast<std::size_t>(end - start));
        stream.read(reinterpret_cast<char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        // A short read leaves the tail unfilled, so it is cut off.
        bytes.resize(static_cast<std::size_t>(stream.gcount()));
    } else {
        // Not seekable: read in blocks until the end.
        char block[65536];
        while (stream.read(block, sizeof block) || stream.gcount() > 0)
            bytes.insert(bytes.end(), block, block + stream.gcount());
    }
    return StreamBytes(std::move(bytes));
}

void UnpremultiplyAlpha(TBGRAPixel* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = p[i].alpha;
        // Alpha 0 would divide by zero, and 255 would change nothing.
        if (a == 255 || a == 0)
            continue;
        // Adding a / 2 rounds to nearest, and the cap handles a colour above its alpha: with alpha
        // 128, 64 becomes 128, while 200 would give 398 and becomes 255.
        auto straight = [a](std::uint8_t c) {
            return static_cast<std::uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
        };
        p[i].blue = straight(p[i].blue);
        p[i].green = straight(p[i].green);
        p[i].red = straight(p[i].red);
    }
}

void UnpremultiplyAlpha(TBGRABitmap& bitmap) {
    UnpremultiplyAlpha(bitmap.Data(), bitmap.PixelCount());
}

void SwapRedBlue(TBGRAPixel* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        std::swap(p[i].blue, p[i].red);
}

void ThrowWrongFormat() {
    throw EImageError("Wrong image format");
}

void ThrowTruncated() {
    throw EImageError("Unexpected end of image data");
}

void ThrowCorrupt(const char* what) {
    throw EImageError(what);
}

void ThrowNotEnoughMemory() {
    throw NotEnoughMemory(0, MemoryBudget());
}

} // namespace qv
