/*
 * Sizes, fills and copies a bitmap's pixel block. Both resizes check the size first, so a refused
 * one leaves the bitmap unchanged. Fills and copies then treat the block as one run of width times
 * height pixels.
 */
#include "bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace qv {

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

[[noreturn]] void ThrowTooBig() {
    throw EImageError("Image too big");
}

} // namespace

EImageError NotEnoughMemory(std::uint64_t needed, std::uint64_t available) {
    std::string amounts;
    // Needed memory rounds up and available memory down: 1 byte needed reads 1 MB, 1.5 MB
    // available also reads 1 MB.
    if (needed != 0)
        amounts = std::to_string((needed + MiB - 1) / MiB) + " MB needed";
    if (available != 0)
        amounts +=
            (amounts.empty() ? "" : ", ") + std::to_string(available / MiB) + " MB available";
    return EImageError("Not enough memory for the image" +
                       (amounts.empty() ? std::string() : " (" + amounts + ")"));
}

TBGRABitmap::TBGRABitmap(int width, int height) : TBGRABitmap(width, height, BGRATransparent) {}

TBGRABitmap::TBGRABitmap(int width, int height, TBGRAPixel fill) {
    SetSize(width, height);
    Fill(fill);
}

std::size_t TBGRABitmap::CheckedBytes(int width, int height) const {
    if (width < 0 || height < 0)
        throw EImageError("Invalid image size");
    // Multiplied in 64 bits because an int would overflow: 65536 x 32768 gives 2147483648, one
    // above the limit.
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        ThrowTooBig();
    return static_cast<std::size_t>(count) * sizeof(TBGRAPixel);
}

void TBGRABitmap::SetSize(int width, int height) {
    const std::size_t bytes = CheckedBytes(width, height);
    // An equal byte count keeps the block and its old pixels, as when 200 x 100 becomes 100 x 200.
    if (bytes != PixelCount() * sizeof(TBGRAPixel) || !memory_)
        memory_ = AllocatePixelMemory(bytes);
    width_ = width;
    height_ = height;
}

void TBGRABitmap::SetSizeTransparent(int width, int height) {
    const std::size_t bytes = CheckedBytes(width, height);
    memory_.Free(); // before the new block, so that both are never held at once
    // Zeroed before allocating, so a throw leaves an empty bitmap, not a size without memory.
    width_ = height_ = 0;
    memory_ = AllocateZeroedPixelMemory(bytes);
    width_ = width;
    height_ = height;
}

void TBGRABitmap::Fill(TBGRAPixel colour) {
    std::fill_n(Data(), PixelCount(), colour);
}

TBGRABitmap TBGRABitmap::Clone() const {
    TBGRABitmap copy;
    copy.SetSize(width_, height_);
    if (!Empty())
        std::memcpy(copy.Data(), Data(), PixelCount() * sizeof(TBGRAPixel));
    return copy;
}

} // namespace qv
