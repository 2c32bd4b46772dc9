// Replays fuzz inputs (the seed corpus and every file that once made a fuzzer fail) through
// a fuzz target as an ordinary test, so that a fixed fault stays fixed in every build. An
// input that makes the target's peak memory exceed the fuzzer's own limit (-rss_limit_mb in
// fuzz/run.sh) fails here too, so that a file once found allocating gigabytes keeps being
// refused cheaply.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::uint64_t PeakLimitKiB = std::uint64_t{2048} * 1024;

// ThreadSanitizer's allocator writes the large blocks it hands out, so a sparse canvas is
// resident there in full: under it the inputs are replayed for races only.
#if defined(__SANITIZE_THREAD__)
constexpr bool MemoryCounts = false;
#else
constexpr bool MemoryCounts = true;
#endif

// The process's peak resident memory, which writing 5 to clear_refs resets to the current.
std::uint64_t PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

// True when the input stayed within the memory limit.
bool Replay(const std::filesystem::path& file) {
    std::vector<std::uint8_t> data;
    {
        std::ifstream in(file, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream("/proc/self/clear_refs") << "5";
    LLVMFuzzerTestOneInput(data.data(), data.size());
    const std::uint64_t peak = PeakKiB();
    if (peak <= PeakLimitKiB || !MemoryCounts)
        return true;
    std::fprintf(stderr, "%s: peak memory %llu MiB, over the limit of %llu MiB\n", file.c_str(),
                 static_cast<unsigned long long>(peak / 1024),
                 static_cast<unsigned long long>(PeakLimitKiB / 1024));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    int count = 0;
    int overLimit = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename() != ".keep")
                    files.push_back(entry.path());
        } else if (std::filesystem::exists(path)) {
            files.push_back(path);
        }
        for (const auto& file : files) {
            overLimit += Replay(file) ? 0 : 1;
            ++count;
        }
    }
    std::printf("replayed %d inputs, %d over the memory limit\n", count, overLimit);
    return count > 0 && overLimit == 0 ? 0 : 1;
}
