#include "pdf/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qv {

std::size_t ByteStream::Read(void*, std::size_t) {
    return 0;
}

std::int64_t ByteStream::Size() const {
    return 0;
}

void MemoryStream::Write(const void* data, std::size_t count) {
    if (count == 0)
        return;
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
    if (position_ >= bytes_.size())
        return 0;
    std::size_t n = std::min(count, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

std::vector<std::uint8_t> MemoryStream::TakeBytes() {
    std::vector<std::uint8_t> out = std::move(bytes_);
    Clear();
    return out;
}

void MemoryStream::Clear() {
    bytes_.clear();
    position_ = 0;
}

namespace {
// Writes below this size are gathered; larger ones bypass the buffer.
constexpr std::size_t kFileBufferSize = 64 * 1024;
} // namespace

FileStream::FileStream(const std::string& fileName) : fileName_(fileName) {
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
        Fail("Cannot create file");
    buffer_.reserve(kFileBufferSize);
}

FileStream::~FileStream() {
    try {
        Close();
    } catch (const std::exception&) {
        // Errors reach the caller only through an explicit Close().
    }
}

void FileStream::Fail(const char* what) const {
    throw std::runtime_error(std::string(what) + " \"" + fileName_ + "\": " + std::strerror(errno));
}

void FileStream::WriteAll(const void* data, std::size_t count) {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(fd_, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot write to file");
        }
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

void FileStream::Flush() {
    if (buffer_.empty())
        return;
    // Clear first: after a failure the buffered bytes are lost, not written twice.
    std::vector<char> pending;
    pending.swap(buffer_);
    buffer_.reserve(kFileBufferSize);
    WriteAll(pending.data(), pending.size());
}

void FileStream::Write(const void* data, std::size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        Fail("Cannot write to file");
    }
    if (buffer_.size() + count <= kFileBufferSize) {
        const char* p = static_cast<const char*>(data);
        buffer_.insert(buffer_.end(), p, p + count);
    } else {
        Flush();
        if (count < kFileBufferSize) {
            const char* p = static_cast<const char*>(data);
            buffer_.insert(buffer_.end(), p, p + count);
        } else {
            WriteAll(data, count);
        }
    }
    position_ += static_cast<std::int64_t>(count);
}

void FileStream::SetPosition(std::int64_t position) {
    if (fd_ < 0) {
        errno = EBADF;
        Fail("Cannot seek in file");
    }
    Flush();
    if (::lseek(fd_, position, SEEK_SET) < 0)
        Fail("Cannot seek in file");
    position_ = position;
}

void FileStream::Close() {
    if (fd_ < 0)
        return;
    int fd = fd_;
    try {
        Flush();
    } catch (...) {
        fd_ = -1;
        ::close(fd);
        throw;
    }
    fd_ = -1;
    if (::close(fd) != 0)
        Fail("Cannot close file");
}

} // namespace qv
