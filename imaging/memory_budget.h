#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace qv {

// The memory that the process's images may hold, all together: bitmaps, and what a decoder
// needs besides its bitmap. Worked out once, the first time it is needed, as the least of the
// machine's memory, the memory.max of the process's control group (v2, or the v1 limit) and
// the address space that `ulimit -v` leaves; so the same file gets the same answer on every
// run with the same budget, whatever else the machine happens to be doing.
//
// Every large allocation is reserved against one counter before it is made, and the
// reservation goes when the memory is freed. Caches of bitmaps register a way to trim
// themselves, which a decode that does not fit calls first.
class MemoryReservation {
public:
    MemoryReservation() = default;
    ~MemoryReservation();
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    MemoryReservation(const MemoryReservation&) = delete;
    MemoryReservation& operator=(const MemoryReservation&) = delete;

    std::uint64_t Bytes() const noexcept { return bytes_; }
    // Gives the reservation back now (a no-op when empty).
    void Release() noexcept;
    // Moves `bytes` of this reservation (at most all of it) into a reservation of its own.
    MemoryReservation Split(std::uint64_t bytes) noexcept;
    // Takes `other`'s bytes into this reservation.
    void Join(MemoryReservation&& other) noexcept { bytes_ += std::exchange(other.bytes_, 0); }

private:
    friend MemoryReservation ReserveMemory(std::uint64_t bytes);
    friend void ReserveMemoryForDecode(std::uint64_t bytes);
    explicit MemoryReservation(std::uint64_t bytes) noexcept : bytes_(bytes) {}

    std::uint64_t bytes_ = 0;
};

// The budget; 0 when nothing about the machine could be learnt (then nothing is refused).
std::uint64_t MemoryBudget();
// The bytes reserved now.
std::uint64_t MemoryReserved();

// Reserves `bytes`. Throws the error of NotEnoughMemory when they are more than the whole
// budget; beyond what is free now they are granted all the same (the memory exists; what
// holds it, a cache or a page at work, gives it back in its own time).
MemoryReservation ReserveMemory(std::uint64_t bytes);

// Reserves `bytes` for a decode about to start: the bitmap and the decoder's working memory
// together. More than the whole budget is refused (the error of NotEnoughMemory); beyond
// what is free now, the registered trimmers are asked for room first, and then, inside a
// DecodeScope, the decode waits while decodes of other threads that could give it room are
// running. Inside a DecodeScope the reservation is held until the scope ends (or the next
// decode of the scope): the bitmaps the decode allocates take their bytes from it.
void ReserveMemoryForDecode(std::uint64_t bytes);

// One decode on the calling thread; scopes may nest (an icon's embedded PNG).
class DecodeScope {
public:
    DecodeScope() noexcept;
    ~DecodeScope();
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;

    // Up to `bytes` of the scope's reservation, for an allocation of its decode; empty
    // outside any scope.
    static MemoryReservation Take(std::uint64_t bytes) noexcept;

private:
    friend void ReserveMemoryForDecode(std::uint64_t bytes);
    void LetGo() noexcept;

    DecodeScope* outer_;
    MemoryReservation held_;
    bool holding_ = false; // counted among the decodes that hold, even once all is taken
};

// A way to give memory back on request: asked to let go of `excess` bytes, what stands
// between a decode and the room it needs. Called without any lock of the budget held.
using MemoryTrimmer = std::function<void(std::uint64_t excess)>;
// Registers `trimmer` until the returned handle is destroyed.
class MemoryTrimmerHandle {
public:
    explicit MemoryTrimmerHandle(MemoryTrimmer trimmer);
    ~MemoryTrimmerHandle();
    MemoryTrimmerHandle(const MemoryTrimmerHandle&) = delete;
    MemoryTrimmerHandle& operator=(const MemoryTrimmerHandle&) = delete;

private:
    std::uint64_t id_;
};

// Sets the budget to `bytes` instead of what the machine allows; 0 goes back to the
// machine's, worked out anew at the next need. For processes that run under a limit of
// their own, such as the fuzzer.
void SetMemoryBudget(std::uint64_t bytes);

} // namespace qv
