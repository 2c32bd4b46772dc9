#include "saving/safe_file.h"

#include "saving/unfinished_saves.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/xattr.h>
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

// Follows symbolic links from `path` to the file they name, which need not exist yet (a
// link to a file still to be written gets it, as an editor writes through such a link).
std::string ResolveLinks(std::string path) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (hops == 40) {
            errno = ELOOP;
            FailWithErrno();
        }
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size())
            FailWithErrno();
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
}

std::string RandomLetters() {
    static constexpr char Alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof Alphabet - 2);
    std::string letters(6, ' ');
    for (char& c : letters)
        c = Alphabet[pick(generator)];
    return letters;
}

// Each attribute is copied on its own, so that one the user may not set (a trusted one, a
// security label) does not stop the others.
void CopyAttributes(const std::string& from, int to) noexcept {
    const ssize_t listSize = ::listxattr(from.c_str(), nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    std::vector<char> value;
    for (ssize_t i = 0; i < got; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
        const char* name = names.data() + i;
        const ssize_t size = ::getxattr(from.c_str(), name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::getxattr(from.c_str(), name, value.data(), value.size());
        if (read >= 0)
            ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0);
    }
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

SafeFileStream::SafeFileStream(std::string target, SafeFileOptions options)
    : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/') {
        errno = EISDIR;
        FailWithErrno();
    }
    realTarget_ = ResolveLinks(target_);
    replacing_ = ::stat(realTarget_.c_str(), &replaced_) == 0;
    if (replacing_ && S_ISDIR(replaced_.st_mode)) {
        errno = EISDIR;
        FailWithErrno();
    }
    if (replacing_)
        CheckMayReplace(options);
    RemoveStaleTemporaryFiles(FolderOf(realTarget_));
    CreateTemporary();
    if (replacing_)
        CarryOverOwnerAndAttributes();
    buffer_.reserve(kBufferSize);
}

// The folder's permissions alone would let a read-only file be replaced; an editor asks
// first, and only its owner may say yes.
void SafeFileStream::CheckMayReplace(const SafeFileOptions& options) const {
    const bool mayWrite =
        options.mayWrite ? options.mayWrite(realTarget_) : ::access(realTarget_.c_str(), W_OK) == 0;
    if (mayWrite || (options.replaceReadOnly && replaced_.st_uid == ::geteuid()))
        return;
    errno = EACCES;
    FailWithErrno();
}

// A new file is created with 0666 and gets what the process's umask (and the folder's
// default access list) leave, as any file the program creates; the umask is never changed
// to learn it, since that would race with every other thread creating files. A replacement
// starts private and takes the old file's permissions at the commit.
void SafeFileStream::CreateTemporary() {
    const mode_t mode = replacing_ ? 0600 : 0666;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        std::string name = TemporaryNameFor(realTarget_, RandomLetters());
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100))
            FailWithErrno();
        if (fd_ >= 0)
            tempName_ = std::move(name);
    }
    slot_ = RememberUnfinishedSave(tempName_);
}

// The owner first: changing it clears set-user-ID bits and file capabilities, which the
// attributes and the commit's permissions then put back where permitted.
void SafeFileStream::CarryOverOwnerAndAttributes() noexcept {
    if (::fchown(fd_, replaced_.st_uid, replaced_.st_gid) != 0)
        (void)::fchown(fd_, static_cast<uid_t>(-1), replaced_.st_gid);
    CopyAttributes(realTarget_, fd_);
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
    ForgetUnfinishedSave(slot_);
    slot_ = -1;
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

bool SafeFileStream::WriteFromFile(int fd, std::uint64_t offset, std::uint64_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        FailWithErrno();
    }
    Flush();
    auto from = static_cast<loff_t>(offset);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::copy_file_range(fd, &from, fd_, nullptr, static_cast<std::size_t>(size - done), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && done == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
             errno == EBADF))
            return false; // files this call cannot copy between: the caller writes the bytes
        if (n == 0)
            errno = EIO; // the file ended before `size`
        if (n <= 0)
            FailWithErrno();
        done += static_cast<std::uint64_t>(n);
        position_ += n;
    }
    return true;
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
    if ((replacing_ && ::fchmod(fd_, replaced_.st_mode & 07777) != 0) || ::fsync(fd_) != 0)
        FailWithErrno();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        FailWithErrno();
    if (::rename(tempName_.c_str(), realTarget_.c_str()) != 0)
        FailWithErrno();
    tempName_.clear();
    ForgetUnfinishedSave(slot_);
    slot_ = -1;
    SyncFolder(FolderOf(realTarget_));
}

} // namespace qv
