#include "bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>

namespace qv {

namespace {

constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// MemAvailable from the kernel: what can be had now without swapping. Zero when unknown.
std::size_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:")
            return kib * 1024;
    }
    return 0;
}

[[noreturn]] void ThrowTooBig() { throw EImageError("Image too big"); }

} // namespace

void PixelMemoryDeleter::operator()(void* p) const noexcept { std::free(p); }

PixelMemory AllocatePixelMemory(std::size_t bytes) {
    if (bytes == 0)
        return PixelMemory(nullptr, PixelMemoryDeleter{0});
    if (bytes >= HugePageSize) {
        // Only large blocks are checked: their first touch is where an overcommitted
        // allocation would get the process killed.
        const std::size_t available = AvailableMemory();
        if (available != 0 && bytes > available)
            ThrowTooBig();
        const std::size_t rounded = (bytes + HugePageSize - 1) / HugePageSize * HugePageSize;
        void* p = std::aligned_alloc(HugePageSize, rounded);
        if (p == nullptr)
            ThrowTooBig();
        madvise(p, rounded, MADV_HUGEPAGE);
        return PixelMemory(p, PixelMemoryDeleter{rounded});
    }
    void* p = std::malloc(bytes);
    if (p == nullptr)
        ThrowTooBig();
    return PixelMemory(p, PixelMemoryDeleter{bytes});
}

TBGRABitmap::TBGRABitmap(int width, int height) : TBGRABitmap(width, height, BGRATransparent) {}

TBGRABitmap::TBGRABitmap(int width, int height, TBGRAPixel fill) {
    SetSize(width, height);
    Fill(fill);
}

void TBGRABitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0)
        throw EImageError("Invalid image size");
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        ThrowTooBig();
    if (count == PixelCount() && memory_) {
        width_ = width;
        height_ = height;
        return;
    }
    memory_ = AllocatePixelMemory(static_cast<std::size_t>(count) * sizeof(TBGRAPixel));
    width_ = width;
    height_ = height;
}

void TBGRABitmap::Fill(TBGRAPixel colour) { std::fill_n(Data(), PixelCount(), colour); }

TBGRABitmap TBGRABitmap::Clone() const {
    TBGRABitmap copy;
    copy.SetSize(width_, height_);
    if (!Empty())
        std::memcpy(copy.Data(), Data(), PixelCount() * sizeof(TBGRAPixel));
    return copy;
}

} // namespace qv
