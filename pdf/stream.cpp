/*
 * Keeps a stream's bytes in a vector with one position shared by reading and writing, and supplies
 * the base-class answers for streams that cannot read or copy from a file.
 */
#include "pdf/stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qv {

std::size_t ByteStream::Read(void*, std::size_t) {
    return 0;
}

std::int64_t ByteStream::Size() const {
    return 0;
}

bool ByteStream::WriteFromFile(int, std::uint64_t, std::uint64_t) {
    return false;
}

void MemoryStream::Write(const void* data, std::size_t count) {
    if (count == 0)
        return;
    // With 10 bytes held and position 8, writing 4 grows the vector to 12; a gap left by seeking
    // past the end is filled with zeros.
    if (position_ + count > bytes_.size())
        bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, data, count);
    position_ += count;
}

void MemoryStream::SetPosition(std::int64_t position) {
    if (position < 0)
        throw std::out_of_range("Stream position " + std::to_string(position) + " is negative");
    position_ = static_cast<std::size_t>(position);
}

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
    // The position may lie past the end, where the subtraction below would wrap around.
    if (position_ >= bytes_.size())
        return 0;
    std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::vector<std::uint8_t> MemoryStream::TakeBytes() {
    std::vector<std::uint8_t> out = std::move(bytes_);
    // Resets the position too, or the next write would start with a gap of zeros.
    Clear();
    return out;
}

void MemoryStream::Clear() {
    bytes_.clear();
    position_ = 0;
}

} // namespace qv
