#include "pages/spool.h"

#include "saving/unfinished_saves.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qv {
namespace {

constexpr const char* FolderPrefix = "quireon-varu-spool-";

std::string Reason(int error) {
    return std::strerror(error);
}

// A closing descriptor, whatever happens in between.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The extension as the loader takes it: from the last dot of the last path component.
std::string ExtensionOfPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

// Copies what is left of `in` to `out` through a buffer. Returns 0 or the errno of the
// failing side; `writing` says which side that was.
int CopyThroughBuffer(int in, int out, bool& writing) {
    char buffer[1 << 16];
    for (;;) {
        writing = false;
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        writing = true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
    }
}

// Copies everything from `in` to `out` within the kernel, which shares the blocks where the
// file system can (a reflink on Btrfs or XFS) instead of writing them again. Where it cannot
// (another file system, an old kernel), or when it fails, the rest goes through a buffer,
// which also tells which side failed; so does the end, since some file systems report none
// of their files' bytes to the kernel's copy. Returns as CopyThroughBuffer.
int CopyAll(int in, int out, bool& writing) {
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0 || (copied < 0 && errno != EINTR))
            return CopyThroughBuffer(in, out, writing);
    }
}

} // namespace

SpoolFile::~SpoolFile() {
    ::unlink(path_.c_str());
}

Spool::Spool(std::string root) : root_(root.empty() ? DefaultRoot() : std::move(root)) {}

Spool::~Spool() {
    std::lock_guard lock(mutex_);
    if (folder_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string Spool::DefaultRoot() {
    // On disk, not in $TMPDIR, which is often memory (a tmpfs): a few hundred photos would
    // take as much of it as they weigh.
    const auto absolute = [](const char* path) { return path != nullptr && path[0] == '/'; };
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); absolute(cache))
        return std::string(cache) + "/quireon-varu";
    if (const char* home = std::getenv("HOME"); absolute(home))
        return std::string(home) + "/.cache/quireon-varu";
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string Spool::Folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

void Spool::MakeFolder() {
    std::error_code ignored; // mkdtemp names what went wrong
    std::filesystem::create_directories(root_, ignored);
    // The host keeps a folder shared by several machines (a home on NFS) from taking another
    // machine's process for a dead one; the template's random part keeps two spools of one
    // process (tests) apart.
    std::string name = root_ + "/" + FolderPrefix + HostTag() + "-" +
                       std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr)
        throw ESpoolError("Cannot make a spool folder in \"" + root_ + "\": " + Reason(errno));
    folder_ = std::move(name);
}

std::shared_ptr<SpoolFile> Spool::Keep(const std::string& path) {
    Descriptor in;
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        throw std::runtime_error("Unable to open file \"" + path + "\"");
    std::string target;
    {
        std::lock_guard lock(mutex_);
        if (folder_.empty())
            MakeFolder();
        target = folder_ + "/" + std::to_string(++next_) + ExtensionOfPath(path);
    }
    Descriptor out;
    out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0)
        throw ESpoolError("Cannot keep a copy of \"" + path + "\": " + Reason(errno));
    auto kept = std::make_shared<SpoolFile>(target); // removes the copy on any failure below
    bool writing = false;
    int error = CopyAll(in.fd, out.fd, writing);
    if (error == 0 && ::close(std::exchange(out.fd, -1)) != 0) {
        error = errno;
        writing = true;
    }
    if (error != 0 && writing)
        throw ESpoolError("Cannot keep a copy of \"" + path + "\": " + Reason(error));
    if (error != 0)
        throw std::runtime_error("Unable to read file \"" + path + "\": " + Reason(error));
    return kept;
}

int Spool::RemoveStale(const std::string& root) {
    namespace fs = std::filesystem;
    const std::string folder = root.empty() ? DefaultRoot() : root;
    const std::string prefix = FolderPrefix + HostTag() + "-";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &stop, 10);
        if (stop == name.c_str() + prefix.size() || *stop != '-' || pid <= 0 || ProcessRuns(pid))
            continue;
        // Only our own folders: a name that matches but belongs to another user stays.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        std::error_code ignored;
        if (fs::remove_all(it->path(), ignored) != static_cast<std::uintmax_t>(-1))
            ++removed;
    }
    return removed;
}

} // namespace qv
