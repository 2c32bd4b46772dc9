#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Raw pixel memory. Large blocks are 2 MiB aligned and advised for transparent huge
// pages: first-touch page faults otherwise cost more than most passes over the pixels.
struct PixelMemoryDeleter {
    std::size_t bytes = 0;
    void operator()(void* p) const noexcept;
};
using PixelMemory = std::unique_ptr<void, PixelMemoryDeleter>;

// Allocates `bytes` bytes (uninitialised). Throws EImageError("Image too big") when the
// machine cannot provide them now, so a small file declaring a huge image fails cleanly
// instead of letting the kernel kill the process on first touch.
PixelMemory AllocatePixelMemory(std::size_t bytes);

// Throws EImageError("Image too big") when `bytes` cannot be had now. For decoders whose
// codec library allocates its own working memory beside the bitmap: checked before the
// library starts, as AllocatePixelMemory checks the bitmap's own memory.
void CheckMemoryAvailable(std::size_t bytes);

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
    // Throws EImageError("Image too big") above 2147483647 pixels or when memory is short.
    void SetSize(int width, int height);
    void Fill(TBGRAPixel colour);
    TBGRABitmap Clone() const;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return height_; }
    std::size_t PixelCount() const noexcept {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }
    bool Empty() const noexcept { return PixelCount() == 0; }

    TBGRAPixel* Data() noexcept { return static_cast<TBGRAPixel*>(memory_.get()); }
    const TBGRAPixel* Data() const noexcept {
        return static_cast<const TBGRAPixel*>(memory_.get());
    }
    TBGRAPixel* ScanLine(int y) noexcept { return Data() + static_cast<std::size_t>(y) * width_; }
    const TBGRAPixel* ScanLine(int y) const noexcept {
        return Data() + static_cast<std::size_t>(y) * width_;
    }
    TBGRAPixel& At(int x, int y) noexcept { return ScanLine(y)[x]; }
    const TBGRAPixel& At(int x, int y) const noexcept { return ScanLine(y)[x]; }

private:
    int width_ = 0;
    int height_ = 0;
    PixelMemory memory_;
};

} // namespace qv
