#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace qv {

// A read-only, seekable stream buffer over bytes that outlive it (a mapped file, a fuzz
// input). Decoders that want the whole image in memory take the bytes straight from it
// (ReadRemaining) instead of copying them.
class MemoryStreamBuf : public std::streambuf {
public:
    MemoryStreamBuf(const std::uint8_t* data, std::size_t size);

    const std::uint8_t* Begin() const noexcept;
    std::size_t Size() const noexcept;
    std::size_t Position() const noexcept;

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
    std::streamsize showmanyc() override;
};

} // namespace qv
