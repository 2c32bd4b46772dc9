/*
 * Presents the caller's bytes as one get area set up at construction, so nothing is copied or
 * refilled: reading and seeking just move the get pointer, and the default underflow reports end
 * of file at its end.
 */
#include "imaging/memory_stream.h"

namespace qv {

// The get area is never written through: std::streambuf only moves its pointers back on
// putback, and pbackfail (which could store a different character) keeps its default.
MemoryStreamBuf::MemoryStreamBuf(const std::uint8_t* data, std::size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
}

const std::uint8_t* MemoryStreamBuf::Begin() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(eback());
}

std::size_t MemoryStreamBuf::Size() const noexcept {
    return static_cast<std::size_t>(egptr() - eback());
}

std::size_t MemoryStreamBuf::Position() const noexcept {
    return static_cast<std::size_t>(gptr() - eback());
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
    const off_type size = static_cast<off_type>(Size());
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = static_cast<off_type>(Position());
    else if (dir == std::ios_base::end)
        base = size;
    // Comparing `off` with the room on either side avoids overflow in base + off. With 10 bytes
    // and position 4, a relative seek accepts -4 to 6; 6 lands on the end, which is valid. A
    // refused seek leaves the position unchanged.
    if (!(which & std::ios_base::in) || off < -base || off > size - base)
        return pos_type(off_type(-1));
    setg(eback(), eback() + base + off, egptr());
    return pos_type(base + off);
}

MemoryStreamBuf::pos_type MemoryStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// in_avail calls this only when the get area is used up, so it then gets 0.
std::streamsize MemoryStreamBuf::showmanyc() {
    return egptr() - gptr();
}

} // namespace qv
