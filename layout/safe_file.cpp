#include "layout/safe_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

// Writes below this size are gathered; image data is written straight through.
constexpr std::size_t kBufferSize = 64 * 1024;

[[noreturn]] void FailWithErrno() {
    throw std::runtime_error(std::strerror(errno));
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The target's name shortened so that the temporary name (a dot before it, seven characters
// after) still fits the file system's 255-byte limit of a name.
std::string TempBaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return base.substr(0, 200);
}

// The permissions a file created by open(..., 0666) would get, or those of the file being
// replaced: mkstemp makes the temporary file private (0600), which the target must not keep.
mode_t TargetMode(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A rename is durable only once the folder's entry is on the disk too; failure here does
// not undo the replacement, so it is not reported.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

SafeFileStream::SafeFileStream(std::string target) : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/') {
        errno = EISDIR;
        FailWithErrno();
    }
    std::string name = FolderOf(target_) + "/." + TempBaseOf(target_) + ".XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
        FailWithErrno();
    tempName_ = std::move(name);
    buffer_.reserve(kBufferSize);
}

SafeFileStream::~SafeFileStream() {
    Discard();
}

void SafeFileStream::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempName_.empty()) {
        ::unlink(tempName_.c_str());
        tempName_.clear();
    }
}

void SafeFileStream::WriteAll(const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd_, data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailWithErrno();
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

void SafeFileStream::Flush() {
    if (buffer_.empty())
        return;
    WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void SafeFileStream::Write(const void* data, std::size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        FailWithErrno();
    }
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.size() + count > kBufferSize)
        Flush();
    if (count < kBufferSize)
        buffer_.insert(buffer_.end(), bytes, bytes + count);
    else
        WriteAll(bytes, count);
    position_ += static_cast<std::int64_t>(count);
}

void SafeFileStream::SetPosition(std::int64_t position) {
    if (position == position_)
        return;
    if (fd_ < 0) {
        errno = EBADF;
        FailWithErrno();
    }
    Flush();
    if (::lseek(fd_, position, SEEK_SET) < 0)
        FailWithErrno();
    position_ = position;
}

void SafeFileStream::Commit() {
    if (fd_ < 0) {
        errno = EBADF;
        FailWithErrno();
    }
    Flush();
    // Without the fsync a crash shortly after the rename can leave an empty target: the
    // new name may reach the disk before the data does.
    if (::fchmod(fd_, TargetMode(target_)) != 0 || ::fsync(fd_) != 0)
        FailWithErrno();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        FailWithErrno();
    if (::rename(tempName_.c_str(), target_.c_str()) != 0)
        FailWithErrno();
    tempName_.clear();
    SyncFolder(FolderOf(target_));
}

} // namespace qv
