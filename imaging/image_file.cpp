#include "imaging/image_file.h"

#include "imaging/bitmap.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

[[noreturn]] void ThrowUnableToOpen(const std::string& path) {
    throw EImageError("Unable to open file \"" + path + "\"");
}

[[noreturn]] void ThrowNotAFile(const std::string& path, mode_t mode) {
    throw EImageError("Unable to open file \"" + path + "\": it is " + KindOf(mode) +
                      ", not an image file");
}

// A folder keeps the plain text of a file that cannot be opened.
void CheckKind(const std::string& path, mode_t mode) {
    if (S_ISDIR(mode))
        ThrowUnableToOpen(path);
    if (!S_ISREG(mode))
        ThrowNotAFile(path, mode);
}

} // namespace

ImageFile::ImageFile(const std::string& path) : path_(path) {
    // The check before opening keeps a device's driver from seeing an open at all; the
    // check of the opened file closes the gap in which the name may have changed.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ThrowUnableToOpen(path);
    CheckKind(path, st.st_mode);
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0)
        ThrowUnableToOpen(path);
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const mode_t mode = st.st_mode;
        ::close(fd_);
        fd_ = -1;
        CheckKind(path, mode);
        ThrowUnableToOpen(path);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

ImageFile::~ImageFile() {
    if (mapping_ != nullptr)
        ::munmap(mapping_, static_cast<std::size_t>(size_));
    if (fd_ >= 0)
        ::close(fd_);
}

const std::uint8_t* ImageFile::Bytes() {
    if (!loaded_)
        Load();
    return mapping_ != nullptr ? static_cast<const std::uint8_t*>(mapping_) : copy_.data();
}

void ImageFile::Load() {
    if (size_ > ImageFileReadLimit) {
        void* p = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED)
            ThrowUnableToOpen(path_);
        mapping_ = p;
        loaded_ = true;
        return;
    }
    // A file that shrank since it was opened ends where its data ends.
    copy_.resize(static_cast<std::size_t>(size_));
    std::size_t done = 0;
    while (done < copy_.size()) {
        const ssize_t n =
            ::pread(fd_, copy_.data() + done, copy_.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowUnableToOpen(path_);
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    copy_.resize(done);
    size_ = done;
    loaded_ = true;
}

} // namespace qv
