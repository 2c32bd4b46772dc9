#include "bitmap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
std::size_t MachineMemory() {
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

// The address space left to a process that runs under a limit of it (ulimit -v); zero
// when there is no limit.
std::size_t AddressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    const std::size_t used = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}

// What can be had now: the machine's available memory, or less when the process's
// address space is limited. Zero when unknown.
std::size_t AvailableMemory() {
    const std::size_t machine = MachineMemory();
    const std::size_t left = AddressSpaceLeft();
    if (left == 0 || (machine != 0 && machine < left))
        return machine;
    return left;
}

[[noreturn]] void ThrowTooBig() {
    throw EImageError("Image too big");
}

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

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

    std::size_t Total() {
        std::lock_guard lock(mutex_);
        return total_;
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

// Only large blocks are checked: their first touch is where an overcommitted allocation
// would get the process killed. Kept blocks are given back first when they stand between
// the allocation and the memory it needs.
void CheckAvailable(std::size_t bytes) {
    std::size_t available = AvailableMemory();
    if (KeepReleasedBlocks && available != 0 && bytes > available) {
        ReleasedBlocks().Clear();
        available = AvailableMemory();
    }
    if (available != 0 && bytes > available)
        throw NotEnoughMemory(bytes, available);
}

// Tries once more after giving the kept blocks back.
template <typename Allocate> void* AllocateLarge(std::size_t bytes, Allocate allocate) {
    void* p = allocate();
    if (p == nullptr && KeepReleasedBlocks) {
        ReleasedBlocks().Clear();
        p = allocate();
    }
    if (p == nullptr)
        throw NotEnoughMemory(bytes, AvailableMemory());
    return p;
}

std::size_t RoundToHugePages(std::size_t bytes) {
    return (bytes + HugePageSize - 1) / HugePageSize * HugePageSize;
}

} // namespace

void PixelMemoryDeleter::operator()(void* p) const noexcept {
    if (KeepReleasedBlocks && p != nullptr && bytes >= HugePageSize &&
        ReleasedBlocks().Keep(p, bytes))
        return;
    std::free(p);
}

std::uint64_t AvailableImageMemory() {
    const std::uint64_t available = AvailableMemory();
    if (available == 0)
        return 0;
    return available + (KeepReleasedBlocks ? ReleasedBlocks().Total() : 0);
}

EImageError NotEnoughMemory(std::uint64_t needed, std::uint64_t available) {
    std::string amounts;
    if (needed != 0)
        amounts = std::to_string((needed + MiB - 1) / MiB) + " MB needed";
    if (available != 0)
        amounts +=
            (amounts.empty() ? "" : ", ") + std::to_string(available / MiB) + " MB available";
    return EImageError("Not enough memory for the image" +
                       (amounts.empty() ? std::string() : " (" + amounts + ")"));
}

PixelMemory AllocatePixelMemory(std::size_t bytes) {
    if (bytes == 0)
        return PixelMemory(nullptr, PixelMemoryDeleter{0});
    if (bytes >= HugePageSize) {
        const std::size_t rounded = RoundToHugePages(bytes);
        if (void* kept = KeepReleasedBlocks ? ReleasedBlocks().Take(rounded) : nullptr)
            return PixelMemory(kept, PixelMemoryDeleter{rounded});
        CheckAvailable(bytes);
        void* p = AllocateLarge(bytes, [&] { return std::aligned_alloc(HugePageSize, rounded); });
        madvise(p, rounded, MADV_HUGEPAGE);
        return PixelMemory(p, PixelMemoryDeleter{rounded});
    }
    void* p = std::malloc(bytes);
    if (p == nullptr)
        throw NotEnoughMemory(bytes, 0);
    return PixelMemory(p, PixelMemoryDeleter{bytes});
}

PixelMemory AllocateZeroedPixelMemory(std::size_t bytes) {
    if (bytes < HugePageSize) {
        PixelMemory memory = AllocatePixelMemory(bytes);
        if (bytes != 0)
            std::memset(memory.get(), 0, bytes);
        return memory;
    }
    // Not from the kept blocks, whose pages are written already: calloc maps fresh zero
    // pages for a block this large without clearing them itself. No huge pages either:
    // a pixel drawn would cost 2 MiB instead of 4 KiB.
    const std::size_t rounded = RoundToHugePages(bytes);
    CheckAvailable(bytes);
    void* p = AllocateLarge(bytes, [&] { return std::calloc(1, rounded); });
    return PixelMemory(p, PixelMemoryDeleter{rounded});
}

TBGRABitmap::TBGRABitmap(int width, int height) : TBGRABitmap(width, height, BGRATransparent) {}

TBGRABitmap::TBGRABitmap(int width, int height, TBGRAPixel fill) {
    SetSize(width, height);
    Fill(fill);
}

std::size_t TBGRABitmap::CheckedBytes(int width, int height) const {
    if (width < 0 || height < 0)
        throw EImageError("Invalid image size");
    const auto count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        ThrowTooBig();
    return static_cast<std::size_t>(count) * sizeof(TBGRAPixel);
}

void TBGRABitmap::SetSize(int width, int height) {
    const std::size_t bytes = CheckedBytes(width, height);
    if (bytes != PixelCount() * sizeof(TBGRAPixel) || !memory_)
        memory_ = AllocatePixelMemory(bytes);
    width_ = width;
    height_ = height;
}

void TBGRABitmap::SetSizeTransparent(int width, int height) {
    const std::size_t bytes = CheckedBytes(width, height);
    memory_.reset(); // before the new block, so that both are never held at once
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

void ReturnLargeBlocksToSystem() {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

} // namespace qv
