#include "bitmap.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool KeepReleasedBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool KeepReleasedBlocks = false;
#else
constexpr bool KeepReleasedBlocks = true;
#endif
#else
constexpr bool KeepReleasedBlocks = true;
#endif

// A few large blocks lately released, handed out again for the same rounded size. Their
// pages are mapped already: the kernel clearing fresh pages costs more than a quarter turn
// or a blend of the whole image, and the temporaries of cleaning and the results of
// turns come and go in the same sizes. Bounded, so idle memory stays small; off under
// AddressSanitizer, which must see every release.
class TReleasedBlocks {
public:
    void* Take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count_; ++i) {
            if (slots_[i].bytes != bytes)
                continue;
            void* p = slots_[i].p;
            Remove(i);
            return p;
        }
        return nullptr;
    }

    // Keeps the block, releasing the oldest ones to make room; false when it is too big.
    bool Keep(void* p, std::size_t bytes) {
        if (bytes > MaxBytes)
            return false;
        std::lock_guard lock(mutex_);
        while (count_ == MaxBlocks || total_ + bytes > MaxBytes) {
            std::free(slots_[0].p);
            Remove(0);
        }
        slots_[count_++] = {p, bytes};
        total_ += bytes;
        return true;
    }

    // Gives every kept block back, for an allocation that finds memory short.
    void Clear() {
        std::lock_guard lock(mutex_);
        while (count_ > 0) {
            std::free(slots_[0].p);
            Remove(0);
        }
    }

private:
    static constexpr std::size_t MaxBlocks = 4;
    // The three temporaries of cleaning a photo of about 13 megapixels: more would mostly
    // hold pages the page cache has just let go of.
    static constexpr std::size_t MaxBytes = std::size_t{160} << 20;

    struct Slot {
        void* p = nullptr;
        std::size_t bytes = 0;
    };

    // Slots stay in release order, oldest first.
    void Remove(std::size_t i) {
        total_ -= slots_[i].bytes;
        for (; i + 1 < count_; ++i)
            slots_[i] = slots_[i + 1];
        --count_;
    }

    std::mutex mutex_;
    Slot slots_[MaxBlocks];
    std::size_t count_ = 0;
    std::size_t total_ = 0;
};

// Never destroyed: bitmaps with static lifetime may be released after it would be.
TReleasedBlocks& ReleasedBlocks() {
    static TReleasedBlocks* blocks = new TReleasedBlocks;
    return *blocks;
}

} // namespace

void PixelMemoryDeleter::operator()(void* p) const noexcept {
    if (KeepReleasedBlocks && p != nullptr && bytes >= HugePageSize &&
        ReleasedBlocks().Keep(p, bytes))
        return;
    std::free(p);
}

PixelMemory AllocatePixelMemory(std::size_t bytes) {
    if (bytes == 0)
        return PixelMemory(nullptr, PixelMemoryDeleter{0});
    if (bytes >= HugePageSize) {
        const std::size_t rounded = (bytes + HugePageSize - 1) / HugePageSize * HugePageSize;
        if (void* kept = KeepReleasedBlocks ? ReleasedBlocks().Take(rounded) : nullptr)
            return PixelMemory(kept, PixelMemoryDeleter{rounded});
        // Only large blocks are checked: their first touch is where an overcommitted
        // allocation would get the process killed.
        std::size_t available = AvailableMemory();
        if (KeepReleasedBlocks && available != 0 && bytes > available) {
            ReleasedBlocks().Clear();
            available = AvailableMemory();
        }
        if (available != 0 && bytes > available)
            ThrowTooBig();
        void* p = std::aligned_alloc(HugePageSize, rounded);
        if (p == nullptr && KeepReleasedBlocks) {
            ReleasedBlocks().Clear();
            p = std::aligned_alloc(HugePageSize, rounded);
        }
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
