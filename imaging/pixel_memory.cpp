#include "imaging/pixel_memory.h"

#include "imaging/bitmap.h"

#include <malloc.h>
#include <sys/mman.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QV_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#else
#define QV_UNDER_VALGRIND() 0
#endif

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool AddressSanitized = true;
#else
constexpr bool AddressSanitized = false;
#endif
#else
constexpr bool AddressSanitized = false;
#endif

// From here on a zeroed block is a mapping of its own, whose untouched pages cost nothing.
constexpr std::size_t LargeZeroedBlock = std::size_t{1} << 20;

bool UnderMemoryChecker() {
    return AddressSanitized || QV_UNDER_VALGRIND();
}

// The decode's reservation first, the budget for the rest.
MemoryReservation Reserve(std::size_t bytes) {
    MemoryReservation reservation = DecodeScope::Take(bytes);
    if (reservation.Bytes() < bytes)
        reservation.Join(ReserveMemory(bytes - reservation.Bytes()));
    return reservation;
}

} // namespace

void PixelMemory::Free() noexcept {
    if (data_ != nullptr) {
        if (mapped_)
            munmap(data_, bytes_);
        else
            std::free(data_);
    }
    data_ = nullptr;
    bytes_ = 0;
    reservation_.Release();
}

// Plain heap memory, without asking for huge pages: where the kernel compacts memory to find
// one on a fault (its default for memory that asks), the fault costs more than the 512 it
// saves, and how much more depends on what else the machine holds.
PixelMemory AllocatePixelMemory(std::size_t bytes) {
    PixelMemory memory;
    if (bytes == 0)
        return memory;
    memory.reservation_ = Reserve(bytes);
    memory.data_ = std::malloc(bytes);
    if (memory.data_ == nullptr)
        throw NotEnoughMemory(bytes, MemoryBudget());
    memory.bytes_ = bytes;
    return memory;
}

PixelMemory AllocateZeroedPixelMemory(std::size_t bytes) {
    PixelMemory memory;
    if (bytes == 0)
        return memory;
    memory.reservation_ = Reserve(bytes);
    if (bytes >= LargeZeroedBlock && !UnderMemoryChecker()) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memory.data_ = p == MAP_FAILED ? nullptr : p;
        memory.mapped_ = true;
    } else {
        memory.data_ = std::calloc(1, bytes);
    }
    if (memory.data_ == nullptr)
        throw NotEnoughMemory(bytes, MemoryBudget());
    memory.bytes_ = bytes;
    return memory;
}

void KeepFreedMemoryForReuse() {
    // By default glibc gives blocks of 32 MiB and more (a photo's pixels) back to the system
    // at once, and threads allocate from heaps of their own that cannot hold a block of more
    // than 64 MiB: every photo would then be faulted in afresh, which costs more than
    // decoding it on a virtual machine whose host backs each new page on first touch.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, INT_MAX);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void ReleaseFreedMemory() {
    malloc_trim(0);
}

} // namespace qv
