#include "bitmap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define QV_HAVE_MEMCHECK 1
#else
#define QV_HAVE_MEMCHECK 0
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>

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

// Large blocks are mappings of their own, so that a block kept for reuse can be shrunk or
// grown to the next request's size: the pages it keeps are mapped already, and the kernel
// clearing fresh pages costs more than decoding into them (a run of photos of mixed sizes
// otherwise faults in every one of them afresh). Under AddressSanitizer the C library's
// allocator is used instead, so that every access is checked and every release is seen.
void* MapBlock(std::size_t bytes) {
    // Over-mapped by one huge page and trimmed, so that the block starts on a huge-page
    // boundary, where a system that gives every mapping huge pages can. Not asked for here:
    // a fresh huge page must be found whole and cleared at once, and on a virtual machine
    // whose host takes back free memory that costs more than the faults it saves.
    void* raw = mmap(nullptr, bytes + HugePageSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + HugePageSize - 1) / HugePageSize * HugePageSize;
    if (aligned > start)
        munmap(raw, aligned - start);
    if (const std::size_t after = start + HugePageSize - aligned; after > 0)
        munmap(reinterpret_cast<void*>(aligned + bytes), after);
    return reinterpret_cast<void*>(aligned);
}

void UnmapBlock(void* p, std::size_t bytes) noexcept {
    munmap(p, bytes);
}

// Moves `p` (`bytes` mapped) to a fresh aligned place of `grown` bytes: the pages it has
// come along without being copied or cleared, only the rest is new. Null (and `p` gone)
// when that cannot be done.
void* GrowBlock(void* p, std::size_t bytes, std::size_t grown) {
    void* target = MapBlock(grown);
    if (target != nullptr) {
        void* moved = mremap(p, bytes, grown, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (moved != MAP_FAILED)
            return moved;
        UnmapBlock(target, grown);
    }
    UnmapBlock(p, bytes);
    return nullptr;
}

// Blocks are marked unwritten when handed out, so that Valgrind's memcheck still sees a
// decoder that reads pixels it never wrote.
void MarkUnwritten([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if QV_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_UNDEFINED(p, bytes);
#endif
}

// A few large blocks lately released, handed out again for the next large request. Bounded,
// so idle memory stays small.
class TReleasedBlocks {
public:
    TReleasedBlocks() {
        // Each core that decodes at the same time as the others needs a block of its own.
        const std::size_t cores =
            std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, MaxCoresServed);
        maxBlocks_ = BlocksPerCore * cores;
        maxBytes_ = BytesPerCore * cores;
    }

    // The smallest kept block of at least `bytes`; null when none is. Its tail stays kept,
    // to be joined to it again when it comes back (see Keep): a long run of mixed sizes then
    // settles on one block of the largest size, as a buffer reused from image to image would.
    void* TakeFitting(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        std::size_t best = count_;
        for (std::size_t i = 0; i < count_; ++i)
            if (slots_[i].bytes >= bytes &&
                (best == count_ || slots_[i].bytes < slots_[best].bytes))
                best = i;
        if (best == count_)
            return nullptr;
        const Slot slot = slots_[best];
        Remove(best);
        if (slot.bytes > bytes)
            InsertLocked(static_cast<char*>(slot.p) + bytes, slot.bytes - bytes);
        return slot.p;
    }

    // The largest kept block grown to `bytes`; null when none is kept or it cannot grow.
    void* TakeGrown(std::size_t bytes) {
        Slot slot;
        {
            std::lock_guard lock(mutex_);
            if (count_ == 0)
                return nullptr;
            std::size_t largest = 0;
            for (std::size_t i = 1; i < count_; ++i)
                if (slots_[i].bytes > slots_[largest].bytes)
                    largest = i;
            slot = slots_[largest];
            Remove(largest);
        }
        return slot.bytes >= bytes ? slot.p : GrowBlock(slot.p, slot.bytes, bytes);
    }

    // Keeps the block (joined to its kept tail, if that is still here), releasing the
    // oldest ones to make room; a block too big to keep is given back.
    void Keep(void* p, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count_; ++i) {
            if (slots_[i].p == static_cast<char*>(p) + bytes &&
                bytes + slots_[i].bytes <= maxBytes_) {
                bytes += slots_[i].bytes;
                Remove(i);
                break;
            }
        }
        if (bytes > maxBytes_)
            UnmapBlock(p, bytes);
        else
            InsertLocked(p, bytes);
    }

    std::size_t Total() {
        std::lock_guard lock(mutex_);
        return total_;
    }

    // Gives every kept block back, for an allocation that finds memory short.
    void Clear() {
        std::lock_guard lock(mutex_);
        while (count_ > 0) {
            UnmapBlock(slots_[0].p, slots_[0].bytes);
            Remove(0);
        }
    }

private:
    static constexpr std::size_t BlocksPerCore = 4;
    // Per core: the three temporaries of cleaning a photo of about 13 megapixels, or one
    // photo of up to 40 megapixels being decoded. More would mostly hold pages the page cache
    // has just let go of.
    static constexpr std::size_t BytesPerCore = std::size_t{160} << 20;
    static constexpr std::size_t MaxCoresServed = 4;

    struct Slot {
        void* p = nullptr;
        std::size_t bytes = 0;
    };

    // Adds the block as the newest, releasing the oldest ones to make room.
    void InsertLocked(void* p, std::size_t bytes) {
        while (count_ == maxBlocks_ || total_ + bytes > maxBytes_) {
            UnmapBlock(slots_[0].p, slots_[0].bytes);
            Remove(0);
        }
        slots_[count_++] = {p, bytes};
        total_ += bytes;
    }

    // Slots stay in release order, oldest first.
    void Remove(std::size_t i) {
        total_ -= slots_[i].bytes;
        for (; i + 1 < count_; ++i)
            slots_[i] = slots_[i + 1];
        --count_;
    }

    std::mutex mutex_;
    Slot slots_[BlocksPerCore * MaxCoresServed];
    std::size_t maxBlocks_ = 0;
    std::size_t maxBytes_ = 0;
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
    if (p == nullptr)
        return;
    if (!KeepReleasedBlocks || bytes < HugePageSize)
        std::free(p);
    else
        ReleasedBlocks().Keep(p, bytes);
}

std::size_t KeptPixelMemory() {
    return KeepReleasedBlocks ? ReleasedBlocks().Total() : 0;
}

void ReleaseKeptPixelMemory() {
    if (KeepReleasedBlocks)
        ReleasedBlocks().Clear();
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
    if (bytes < HugePageSize) {
        void* p = std::malloc(bytes);
        if (p == nullptr)
            throw NotEnoughMemory(bytes, 0);
        return PixelMemory(p, PixelMemoryDeleter{bytes});
    }
    const std::size_t rounded = RoundToHugePages(bytes);
    if (!KeepReleasedBlocks) {
        CheckAvailable(bytes);
        return PixelMemory(
            AllocateLarge(bytes, [&] { return std::aligned_alloc(HugePageSize, rounded); }),
            PixelMemoryDeleter{rounded});
    }
    void* p = ReleasedBlocks().TakeFitting(rounded);
    if (p == nullptr) {
        CheckAvailable(bytes);
        p = ReleasedBlocks().TakeGrown(rounded);
        if (p == nullptr)
            p = AllocateLarge(bytes, [&] { return MapBlock(rounded); });
    }
    MarkUnwritten(p, rounded);
    return PixelMemory(p, PixelMemoryDeleter{rounded});
}

PixelMemory AllocateZeroedPixelMemory(std::size_t bytes) {
    if (bytes < HugePageSize) {
        PixelMemory memory = AllocatePixelMemory(bytes);
        if (bytes != 0)
            std::memset(memory.get(), 0, bytes);
        return memory;
    }
    // Not from the kept blocks, whose pages are written already: a fresh mapping is zero
    // and takes memory only where it is written. No huge pages either: a pixel drawn would
    // cost 2 MiB instead of 4 KiB.
    const std::size_t rounded = RoundToHugePages(bytes);
    CheckAvailable(bytes);
    void* p = AllocateLarge(
        bytes, [&] { return KeepReleasedBlocks ? MapBlock(rounded) : std::calloc(1, rounded); });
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
