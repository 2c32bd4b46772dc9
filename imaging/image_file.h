#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct MappedRange;

// An image file opened for reading. Only regular files are images: a named pipe would block
// the reader forever and a device such as /dev/zero never ends, so anything else is refused
// before and after opening, and the open itself never waits for a writer. The bytes are the
// file's size at opening, no more: a file that grows meanwhile is read as it was.
class ImageFile {
public:
    // Throws EImageError naming the file when it cannot be opened or is not a regular file.
    explicit ImageFile(const std::string& path);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    int Descriptor() const noexcept { return fd_; }
    std::uint64_t Size() const noexcept { return size_; }

    // The whole file in memory. Small files are read, so that another program truncating
    // the file cannot pull pages from under the decoder; larger ones are mapped, so that
    // only the parts a decoder touches take memory. Where a mapped file has been cut short
    // meanwhile, its bytes read as zeros from the first page beyond its new end on.
    const std::uint8_t* Bytes();

    // Whether a read of the bytes found the file cut short; ThrowIfCutShort throws
    // EImageError naming the file then. Asked after the bytes were used, since a decoder's
    // complaint about the zeros is not the reason.
    bool CutShort() const noexcept;
    void ThrowIfCutShort() const;

private:
    void Load();

    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool loaded_ = false;
    void* mapping_ = nullptr;
    MappedRange* watch_ = nullptr; // the mapping as the bus-error handler knows it
    std::vector<std::uint8_t> copy_;
};

// Files up to this size are read into memory rather than mapped.
inline constexpr std::uint64_t ImageFileReadLimit = std::uint64_t{16} << 20;

} // namespace qv
