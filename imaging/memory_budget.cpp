#include "imaging/memory_budget.h"

#include "imaging/bitmap.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace qv {

namespace {

// A limit read from a control group file: "max" (or v1's huge number) is none, 0.
std::uint64_t LimitInFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text == "max")
        return 0;
    try {
        const unsigned long long value = std::stoull(text);
        // cgroup v1 writes "no limit" as the largest page-aligned signed value.
        return value >= (std::uint64_t{1} << 62) ? 0 : value;
    } catch (const std::exception&) {
        return 0;
    }
}

std::uint64_t Least(std::uint64_t a, std::uint64_t b) {
    return a == 0 ? b : (b == 0 ? a : std::min(a, b));
}

// The memory limit of the process's control group: v2's memory.max of its group and of
// every group above it (each bounds the ones below), or v1's memory controller limit.
std::uint64_t ControlGroupLimit() {
    std::ifstream cgroups("/proc/self/cgroup");
    std::uint64_t limit = 0;
    for (std::string line; std::getline(cgroups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (controllers.empty() && line.compare(0, first, "0") == 0) {
            for (;;) {
                limit = Least(limit, LimitInFile("/sys/fs/cgroup" + path + "/memory.max"));
                if (path.empty() || path == "/")
                    break;
                path.erase(path.rfind('/'));
            }
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            limit = Least(limit,
                          LimitInFile("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
        }
    }
    return limit;
}

// What `ulimit -v` leaves of the address space, beyond what the process has mapped now.
std::uint64_t AddressSpaceLeft() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}

std::uint64_t MachineMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
               : 0;
}

struct BudgetState {
    std::mutex mutex;
    std::condition_variable roomMade;
    bool known = false;
    std::uint64_t budget = 0;
    std::uint64_t reserved = 0;
    int decodesHolding = 0; // decode scopes of every thread that hold a reservation
    std::mutex trimmersMutex;
    std::map<std::uint64_t, MemoryTrimmer> trimmers;
    std::uint64_t nextTrimmer = 0;

    std::uint64_t BudgetLocked() {
        if (!known) {
            budget = Least(Least(MachineMemory(), ControlGroupLimit()), AddressSpaceLeft());
            known = true;
        }
        return budget;
    }
};

// Never destroyed: bitmaps with static lifetime may be released after it would be.
BudgetState& State() {
    static BudgetState* state = new BudgetState;
    return *state;
}

thread_local DecodeScope* currentScope = nullptr;
thread_local int scopesHoldingHere = 0; // of currentScope's chain, on this thread

void Refuse(std::uint64_t bytes, std::uint64_t budget) {
    if (budget != 0 && bytes > budget)
        throw NotEnoughMemory(bytes, budget);
}

// Asks every trimmer for `excess` bytes, under the trimmers' own lock (so that none is
// unregistered, and its owner destroyed, while it runs) and outside the budget's: trimming
// frees bitmaps, whose release takes it.
void Trim(std::uint64_t excess) {
    std::lock_guard lock(State().trimmersMutex);
    for (const auto& [id, trimmer] : State().trimmers)
        trimmer(excess);
}

} // namespace

MemoryReservation::~MemoryReservation() {
    Release();
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : bytes_(std::exchange(other.bytes_, 0)) {}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void MemoryReservation::Release() noexcept {
    if (bytes_ == 0)
        return;
    BudgetState& state = State();
    {
        std::lock_guard lock(state.mutex);
        state.reserved -= bytes_;
    }
    bytes_ = 0;
    state.roomMade.notify_all();
}

MemoryReservation MemoryReservation::Split(std::uint64_t bytes) noexcept {
    const std::uint64_t taken = std::min(bytes, bytes_);
    bytes_ -= taken;
    return MemoryReservation(taken);
}

std::uint64_t MemoryBudget() {
    std::lock_guard lock(State().mutex);
    return State().BudgetLocked();
}

std::uint64_t MemoryReserved() {
    std::lock_guard lock(State().mutex);
    return State().reserved;
}

void SetMemoryBudget(std::uint64_t bytes) {
    std::lock_guard lock(State().mutex);
    State().budget = bytes;
    State().known = bytes != 0;
}

MemoryReservation ReserveMemory(std::uint64_t bytes) {
    BudgetState& state = State();
    std::lock_guard lock(state.mutex);
    Refuse(bytes, state.BudgetLocked());
    state.reserved += bytes;
    return MemoryReservation(bytes);
}

void ReserveMemoryForDecode(std::uint64_t bytes) {
    BudgetState& state = State();
    DecodeScope* scope = currentScope;
    if (scope != nullptr)
        scope->LetGo();
    std::uint64_t budget = 0;
    std::uint64_t excess = 0;
    {
        std::lock_guard lock(state.mutex);
        budget = state.BudgetLocked();
        Refuse(bytes, budget);
        if (budget != 0 && state.reserved + bytes > budget)
            excess = state.reserved + bytes - budget;
    }
    if (excess != 0)
        Trim(excess);
    if (scope == nullptr)
        return;
    std::unique_lock lock(state.mutex);
    // Only decodes of other threads are waited for: they hold nothing that waits, so they
    // end, and a decode of this thread further out would never end while this one waits.
    state.roomMade.wait(lock, [&] {
        return budget == 0 || state.reserved + bytes <= budget ||
               state.decodesHolding == scopesHoldingHere;
    });
    state.reserved += bytes;
    ++state.decodesHolding;
    ++scopesHoldingHere;
    scope->held_ = MemoryReservation(bytes);
    scope->holding_ = true;
}

DecodeScope::DecodeScope() noexcept : outer_(currentScope) {
    currentScope = this;
}

DecodeScope::~DecodeScope() {
    currentScope = outer_;
    LetGo();
}

void DecodeScope::LetGo() noexcept {
    if (!holding_)
        return;
    held_.Release();
    holding_ = false;
    BudgetState& state = State();
    {
        std::lock_guard lock(state.mutex);
        --state.decodesHolding;
        --scopesHoldingHere;
    }
    state.roomMade.notify_all();
}

MemoryReservation DecodeScope::Take(std::uint64_t bytes) noexcept {
    return currentScope != nullptr ? currentScope->held_.Split(bytes) : MemoryReservation();
}

MemoryTrimmerHandle::MemoryTrimmerHandle(MemoryTrimmer trimmer) {
    std::lock_guard lock(State().trimmersMutex);
    id_ = State().nextTrimmer++;
    State().trimmers.emplace(id_, std::move(trimmer));
}

MemoryTrimmerHandle::~MemoryTrimmerHandle() {
    std::lock_guard lock(State().trimmersMutex);
    State().trimmers.erase(id_);
}

} // namespace qv
