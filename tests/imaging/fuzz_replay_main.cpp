// Replays fuzz inputs (the seed corpus and every file that once made a fuzzer fail) through
// a fuzz target as an ordinary test, so that a fixed fault stays fixed in every build. An
// input that makes the target's peak memory exceed the fuzzer's own limit (-rss_limit_mb in
// fuzz/run.sh) fails here too, so that a file once found allocating gigabytes keeps being
// refused cheaply.
//
//   loader_fuzz_replay [--only EXTS | --except EXTS] PATH...
//
// EXTS is a comma-separated list of extensions without the dot (jxl,heic): the inputs that
// the target decodes as those formats are the only ones replayed, or the ones left out, so
// that a codec library that cannot run under a tool is replayed apart from the rest.

#include "fuzz/loader_fuzz.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the input stayed within the memory limit.
bool Replay(const std::filesystem::path& file, std::vector<std::uint8_t>& data) {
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

// The formats of a comma-separated list of extensions; exits on one the loader does not know.
std::vector<qv::ImageFormat> FormatsOf(const std::string& list) {
    std::vector<qv::ImageFormat> formats;
    std::istringstream in(list);
    for (std::string ext; std::getline(in, ext, ',');) {
        const qv::ImageFormat format = qv::FormatFromExtension("." + ext);
        if (format == qv::ImageFormat::Unknown) {
            std::fprintf(stderr, "unknown format: %s\n", ext.c_str());
            std::exit(2);
        }
        formats.push_back(format);
    }
    return formats;
}

std::vector<std::filesystem::path> FilesOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file() && entry.path().filename() != ".keep")
                files.push_back(entry.path());
    } else if (std::filesystem::exists(path)) {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end()); // the same order in every run
    return files;
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool only = false;
    std::vector<qv::ImageFormat> chosen;
    if (argc > 2 && (std::string(argv[1]) == "--only" || std::string(argv[1]) == "--except")) {
        only = std::string(argv[1]) == "--only";
        chosen = FormatsOf(argv[2]);
        first = 3;
    }
    int count = 0;
    int overLimit = 0;
    int leftOut = 0;
    for (int i = first; i < argc; ++i) {
        for (const auto& file : FilesOf(argv[i])) {
            std::vector<std::uint8_t> data = ReadFile(file);
            const bool listed =
                std::find(chosen.begin(), chosen.end(),
                          LoaderFuzzInputFormat(data.data(), data.size())) != chosen.end();
            if (listed != only) {
                ++leftOut;
                continue;
            }
            overLimit += Replay(file, data) ? 0 : 1;
            ++count;
        }
    }
    std::printf("replayed %d inputs, %d over the memory limit, %d left out\n", count, overLimit,
                leftOut);
    return count > 0 && overLimit == 0 ? 0 : 1;
}
