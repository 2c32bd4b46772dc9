#pragma once

#include "imaging/memory_budget.h"

#include <cstddef>
#include <utility>

namespace qv {

// Raw memory of a bitmap's pixels, reserved against the memory budget for as long as it is
// held. Plain allocations of the C library, which memory checkers see as such; large ones
// are kept by the C library for the next (see KeepFreedMemoryForReuse).
class PixelMemory {
public:
    PixelMemory() = default;
    ~PixelMemory() { Free(); }
    PixelMemory(PixelMemory&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)),
          mapped_(other.mapped_), reservation_(std::move(other.reservation_)) {}
    PixelMemory& operator=(PixelMemory&& other) noexcept {
        if (this != &other) {
            Free();
            data_ = std::exchange(other.data_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
            mapped_ = other.mapped_;
            reservation_ = std::move(other.reservation_);
        }
        return *this;
    }
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    void* Data() const noexcept { return data_; }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    void Free() noexcept;

private:
    friend PixelMemory AllocatePixelMemory(std::size_t bytes);
    friend PixelMemory AllocateZeroedPixelMemory(std::size_t bytes);

    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
    MemoryReservation reservation_;
};

// Allocates `bytes` bytes (uninitialised), reserved against the memory budget (taken from
// the decode's reservation when a decode of this thread made one). Throws the error of
// NotEnoughMemory when they are more than the budget or the system cannot give them.
PixelMemory AllocatePixelMemory(std::size_t bytes);

// As AllocatePixelMemory, but every byte is zero. Large blocks come straight from the
// kernel, whose fresh pages are zero and take memory only when first written: a canvas
// that is mostly transparent costs only the part that is drawn. (Under a memory checker they
// are zeroed allocations of the C library, which it watches.)
PixelMemory AllocateZeroedPixelMemory(std::size_t bytes);

// Sets the C library to keep the memory freed by the process for its next allocations,
// instead of giving each large block back to the system when it is freed and taking it
// afresh, page fault by page fault, for the next photo: one heap for every thread, so that a
// worker's large blocks serve the next worker too. Called once, first thing, by the
// program's entries.
void KeepFreedMemoryForReuse();

// Gives the memory that the C library keeps free back to the system: for a program that has
// been idle for a while.
void ReleaseFreedMemory();

} // namespace qv
