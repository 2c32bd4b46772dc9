#include "saving/unfinished_saves.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

constexpr const char* Marker = ".qv";
constexpr std::size_t LetterCount = 6;

// A signal handler may read only what is already in memory and lock-free: the paths live
// in fixed buffers whose state flag is published after the path is complete.
// A removed file's slot stays taken until its saver lets it go, so that the saver cannot
// free a slot that a later save has taken meanwhile.
enum SlotState : int { Free, Filling, Armed, Removing, Removed };
struct Slot {
    std::atomic<int> state{Free};
    char path[4096];
};
constexpr int SlotCount = 16;
Slot slots[SlotCount];

constexpr int CaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(CaughtSignals)];

void RemoveAll() noexcept {
    for (Slot& slot : slots) {
        int armed = Armed;
        if (slot.state.compare_exchange_strong(armed, Removing)) {
            ::unlink(slot.path);
            slot.state.store(Removed);
        }
    }
}

// Removes the files, then lets the signal do what it would have done without us: the
// default action (the process ends by the signal, as its parent expects) or the handler
// that was there before.
void OnSignal(int signal, siginfo_t* info, void* context) {
    RemoveAll();
    for (std::size_t i = 0; i < std::size(CaughtSignals); ++i) {
        if (CaughtSignals[i] != signal)
            continue;
        const struct sigaction& before = previous[i];
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(signal, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal);
        } else {
            ::sigaction(signal, &before, nullptr);
            ::raise(signal);
        }
    }
}

// Checked on every save rather than once, so that a disposition the program set since (a
// signal it stopped ignoring) gets the clean-up too.
void InstallHandlers() {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < std::size(CaughtSignals); ++i) {
        struct sigaction current {};
        if (::sigaction(CaughtSignals[i], nullptr, &current) != 0)
            continue;
        const bool info = current.sa_flags & SA_SIGINFO;
        if ((info && current.sa_sigaction == OnSignal) || (!info && current.sa_handler == SIG_IGN))
            continue;
        previous[i] = current;
        struct sigaction ours {};
        ours.sa_sigaction = OnSignal;
        ours.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&ours.sa_mask);
        for (int other : CaughtSignals)
            sigaddset(&ours.sa_mask, other);
        ::sigaction(CaughtSignals[i], &ours, nullptr);
    }
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The pid in a name of our pattern made on this machine, or 0 when the name is not one.
pid_t OwnerOf(const std::string& name, const std::string& host) {
    const std::size_t marker = name.rfind(Marker);
    if (name.size() < 2 || name[0] != '.' || marker == std::string::npos || marker < 2)
        return 0;
    std::size_t i = marker + std::strlen(Marker);
    if (name.compare(i, host.size(), host) != 0 || i + host.size() >= name.size() ||
        name[i + host.size()] != '-')
        return 0;
    i += host.size() + 1;
    long long pid = 0;
    const std::size_t digits = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits < 10)
        pid = pid * 10 + (name[i++] - '0');
    if (i == digits || i >= name.size() || name[i] != '-' || name.size() - i - 1 != LetterCount ||
        pid <= 0)
        return 0;
    for (++i; i < name.size(); ++i)
        if (!IsLetter(name[i]))
            return 0;
    return static_cast<pid_t>(pid);
}

} // namespace

std::string HostTag() {
    // FNV-1a: short, of letters a file name can hold, and the same for the machine's name on
    // every run.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::uint32_t hash = 2166136261u;
    for (const char* c = host; *c != '\0'; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    static const char digits[] = "0123456789abcdef";
    std::string tag(8, '0');
    for (int i = 7; i >= 0; --i, hash >>= 4)
        tag[static_cast<std::size_t>(i)] = digits[hash & 15];
    return tag;
}

bool ProcessRuns(long pid) noexcept {
    // EPERM: it runs, as another user's; any other failure is taken as running too, so that
    // nothing of a live process is ever removed.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

std::string TemporaryNameFor(const std::string& target, const std::string& letters) {
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The name is shortened so that the temporary name fits the file system's 255 bytes.
    return folder + (folder == "/" ? "." : "/.") + name.substr(0, 200) + Marker + HostTag() + "-" +
           std::to_string(::getpid()) + "-" + letters;
}

int RememberUnfinishedSave(const std::string& temporaryPath) noexcept {
    try {
        InstallHandlers();
    } catch (...) {
        return -1;
    }
    if (temporaryPath.size() >= sizeof(Slot::path))
        return -1;
    for (int i = 0; i < SlotCount; ++i) {
        int free = Free;
        if (!slots[i].state.compare_exchange_strong(free, Filling))
            continue;
        std::memcpy(slots[i].path, temporaryPath.c_str(), temporaryPath.size() + 1);
        slots[i].state.store(Armed);
        return i;
    }
    return -1;
}

void ForgetUnfinishedSave(int slot) noexcept {
    if (slot < 0 || slot >= SlotCount)
        return;
    int armed = Armed;
    int removed = Removed;
    if (!slots[slot].state.compare_exchange_strong(armed, Free))
        slots[slot].state.compare_exchange_strong(removed, Free);
}

void DiscardUnfinishedSaves() noexcept {
    RemoveAll();
}

void RemoveStaleTemporaryFiles(const std::string& folder) noexcept {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    try {
        const pid_t self = ::getpid();
        const std::string host = HostTag();
        while (const dirent* entry = ::readdir(dir)) {
            const pid_t owner = OwnerOf(entry->d_name, host);
            if (owner == 0 || owner == self || ProcessRuns(owner))
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    } catch (...) {
    }
    ::closedir(dir);
}

} // namespace qv
