/*
 * Walks a cursor over a caller's byte buffer and assembles integers from it. The fixed-width reads
 * go through one consuming step, which checks the length before the cursor moves, so a failed read
 * leaves the position unchanged. The cursor never passes the end.
 */
#pragma once

#include "imaging/decoders.h"

#include <cstddef>
#include <cstdint>

namespace qv {

// Bounds-checked little- and big-endian reads over bytes in memory; every read past the
// end throws instead of touching memory that is not there.
class ByteReader {
public:
    // The bytes are not copied, so they must outlive the reader.
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Size() const noexcept { return size_; }
    std::size_t Pos() const noexcept { return pos_; }
    std::size_t Remaining() const noexcept { return size_ - pos_; }
    bool CanRead(std::uint64_t n) const noexcept { return n <= Remaining(); }
    const std::uint8_t* Data() const noexcept { return data_; }

    void Seek(std::uint64_t pos) {
        // A position equal to the size is allowed and leaves nothing to read.
        if (pos > size_)
            ThrowTruncated();
        pos_ = static_cast<std::size_t>(pos);
    }
    void Skip(std::uint64_t n) { Seek(pos_ + Need(n)); }

    // Pointer to the next n bytes, which are then consumed.
    const std::uint8_t* Take(std::uint64_t n) {
        const std::uint8_t* p = data_ + pos_;
        pos_ += Need(n);
        return p;
    }

    std::uint8_t U8() { return *Take(1); }
    std::uint16_t U16LE() {
        const std::uint8_t* p = Take(2);
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::uint16_t U16BE() {
        const std::uint8_t* p = Take(2);
        return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
    }
    std::uint32_t U32LE() {
        const std::uint8_t* p = Take(4);
        // Widened to unsigned before shifting, since a top byte of 0x80 or more shifted by 24
        // would not fit an int.
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    std::uint32_t U32BE() {
        const std::uint8_t* p = Take(4);
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
               static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
    }
    // Reinterprets the bits as two's complement: FF FF FF FF gives -1.
    std::int32_t S32LE() { return static_cast<std::int32_t>(U32LE()); }

private:
    std::size_t Need(std::uint64_t n) const {
        // Compares with what is left instead of adding to the position, so a huge count cannot
        // wrap around and pass.
        if (n > Remaining())
            ThrowTruncated();
        return static_cast<std::size_t>(n);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace qv
