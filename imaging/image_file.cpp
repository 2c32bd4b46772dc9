#include "imaging/image_file.h"

#include "imaging/bitmap.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

// The mapped files, for the bus-error handler: a file cut short while mapped (a sync client
// still writing it) turns every read of a page beyond its new end into SIGBUS. A handler may
// read only lock-free memory: `begin` is published last and withdrawn first.
struct MappedRange {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> cut{false};
};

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

MappedRange mappedRanges[64];
std::uintptr_t pageSize = 4096;
struct sigaction previousBusHandler {};

// A fault inside a mapped file maps zeros over the rest of the mapping, so that the decoder
// goes on to its end with data it can refuse, and marks the file, which the loader then
// reports. Any other fault goes to whoever handled it before.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (MappedRange& range : mappedRanges) {
        const std::uintptr_t begin = range.begin.load();
        const std::size_t length = range.length.load();
        if (begin == 0 || address < begin || address - begin >= length)
            continue;
        const std::uintptr_t page = address / pageSize * pageSize;
        void* zeros = ::mmap(reinterpret_cast<void*>(page), begin + length - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            range.cut = true;
            return;
        }
    }
    if (previousBusHandler.sa_flags & SA_SIGINFO) {
        previousBusHandler.sa_sigaction(signal, info, context);
    } else if (previousBusHandler.sa_handler != SIG_DFL &&
               previousBusHandler.sa_handler != SIG_IGN) {
        previousBusHandler.sa_handler(signal);
    } else {
        // The fault happens again on return, and then ends the program as it would have.
        ::sigaction(signal, &previousBusHandler, nullptr);
    }
}

void InstallBusErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction ours {};
        ours.sa_sigaction = OnBusError;
        ours.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&ours.sa_mask);
        ::sigaction(SIGBUS, &ours, &previousBusHandler);
    });
}

// A slot for the mapping, or null when all are taken (the file is read instead).
MappedRange* WatchMapping(void* p, std::size_t length) {
    InstallBusErrorHandler();
    for (MappedRange& range : mappedRanges) {
        std::size_t free = 0;
        if (!range.length.compare_exchange_strong(free, length))
            continue;
        range.cut = false;
        range.begin = reinterpret_cast<std::uintptr_t>(p);
        return &range;
    }
    return nullptr;
}

void StopWatching(MappedRange* range) {
    range->begin = 0;
    range->length = 0;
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
    if (watch_ != nullptr)
        StopWatching(watch_);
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

bool ImageFile::CutShort() const noexcept {
    return watch_ != nullptr && watch_->cut.load();
}

void ImageFile::ThrowIfCutShort() const {
    if (CutShort())
        throw EImageError("Unable to read file \"" + path_ +
                          "\": it was cut short while being read");
}

void ImageFile::Load() {
    if (size_ > ImageFileReadLimit) {
        const auto length = static_cast<std::size_t>(size_);
        void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED)
            ThrowUnableToOpen(path_);
        watch_ = WatchMapping(p, length);
        if (watch_ != nullptr) {
            mapping_ = p;
            loaded_ = true;
            return;
        }
        ::munmap(p, length);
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
