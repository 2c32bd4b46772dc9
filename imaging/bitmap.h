#pragma once

#include "imaging/pixel_memory.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv {

// Errors of the image operations; the text is the one the program shows or counts.
class EImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Memory order blue, green, red, alpha; alpha is straight (colours not premultiplied).
struct TBGRAPixel {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    std::uint8_t alpha = 0;

    friend bool operator==(const TBGRAPixel&, const TBGRAPixel&) = default;
};
static_assert(sizeof(TBGRAPixel) == 4);

inline constexpr TBGRAPixel BGRAWhite{255, 255, 255, 255};
inline constexpr TBGRAPixel BGRATransparent{0, 0, 0, 0};

// The error for memory that cannot be had, naming how much was needed and how much there
// was, each when known (non-zero).
EImageError NotEnoughMemory(std::uint64_t needed, std::uint64_t available);

// A rectangle of a bitmap's pixels.
struct PixelArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool Empty() const noexcept { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// A 32-bit image: width x height pixels in one contiguous run, row 0 at the top.
class TBGRABitmap {
public:
    TBGRABitmap() = default;
    // New bitmap of the given size, every pixel transparent.
    TBGRABitmap(int width, int height);
    // New bitmap of the given size, every pixel `fill`.
    TBGRABitmap(int width, int height, TBGRAPixel fill);

    TBGRABitmap(TBGRABitmap&&) noexcept = default;
    TBGRABitmap& operator=(TBGRABitmap&&) noexcept = default;
    TBGRABitmap(const TBGRABitmap&) = delete;
    TBGRABitmap& operator=(const TBGRABitmap&) = delete;

    // Sets the size; the pixels are left uninitialised (decoders overwrite them all).
    // Throws EImageError("Image too big") above 2147483647 pixels, and the error of
    // NotEnoughMemory when memory is short.
    void SetSize(int width, int height);
    // Sets the size with every pixel transparent, taking memory only for the pixels that
    // are later written (see AllocateZeroedPixelMemory).
    void SetSizeTransparent(int width, int height);
    void Fill(TBGRAPixel colour);
    TBGRABitmap Clone() const;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    std::size_t PixelCount() const noexcept {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }
    bool Empty() const noexcept { return PixelCount() == 0; }
    PixelArea Whole() const noexcept { return {0, 0, width_, height_}; }

    TBGRAPixel* Data() noexcept { return static_cast<TBGRAPixel*>(memory_.Data()); }
    const TBGRAPixel* Data() const noexcept {
        return static_cast<const TBGRAPixel*>(memory_.Data());
    }
    TBGRAPixel* ScanLine(int y) noexcept { return Data() + static_cast<std::size_t>(y) * width_; }
    const TBGRAPixel* ScanLine(int y) const noexcept {
        return Data() + static_cast<std::size_t>(y) * width_;
    }
    TBGRAPixel& At(int x, int y) noexcept { return ScanLine(y)[x]; }
    const TBGRAPixel& At(int x, int y) const noexcept { return ScanLine(y)[x]; }

private:
    std::size_t CheckedBytes(int width, int height) const;

    int width_ = 0;
    int height_ = 0;
    PixelMemory memory_;
};

} // namespace qv
