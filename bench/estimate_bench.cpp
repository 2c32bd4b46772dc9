// The window's size estimate on a folder of photos, for each file size choice: the estimate
// against the size the export then writes, and what each costs (wall and processor time,
// user + system, of this process's threads). The pages are added once, as the window adds
// them, and held in the cache as the window holds them (the estimate decodes those it lacks).
//
// Usage: estimate_bench PHOTO_FOLDER   (the folder made by bench/photos.sh: .../set)

#include "bench/bench_common.h"
#include "pages/pageexport.h"
#include "pages/pagelist.h"
#include "pages/sizeestimate.h"

#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

namespace {

struct Choice {
    const char* name;
    qv::OutputSettings settings;
};

std::vector<Choice> Choices() {
    std::vector<Choice> choices(5);
    choices[0].name = "Original";
    choices[0].settings.keepJpeg = true;
    choices[1].name = "Standard";
    choices[2].name = "Smaller";
    choices[2].settings.dpi = 200;
    choices[2].settings.quality = 70;
    choices[3].name = "Smallest";
    choices[3].settings.dpi = 120;
    choices[3].settings.quality = 55;
    choices[3].settings.color = qv::ColorMode::Auto;
    choices[4].name = "Smaller, grey";
    choices[4].settings = choices[2].settings;
    choices[4].settings.color = qv::ColorMode::Gray;
    return choices;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: estimate_bench PHOTO_FOLDER\n");
        return 2;
    }
    const std::vector<std::string> files = qv::bench::JpegFilesIn(argv[1]);
    qv::PageStore store;
    qv::PageList list(store);
    list.AddImageFiles(files);
    const qv::PagesSnapshot pages = list.Snapshot();
    // The sizes the window knows of its pages without decoding them.
    std::vector<qv::PixelSize> sizes;
    for (int row = 1; row <= list.PageCount(); ++row) {
        const qv::PageEntry& entry = store.Entry(list.StoreIndexOf(row));
        sizes.push_back({entry.Width, entry.Height});
    }
    qv::PageExportSettings settings;
    settings.FileName = (std::filesystem::temp_directory_path() / "estimate_bench.pdf").string();
    std::printf("%zu photos\n%-14s %12s %12s %7s %18s %18s\n", pages.Pages.size(), "file size",
                "estimated", "written", "ratio", "estimate wall/cpu", "export wall/cpu");
    for (const Choice& choice : Choices()) {
        settings.Output = choice.settings;
        auto start = qv::bench::Clock::now();
        double cpu = qv::bench::ProcessSeconds();
        const std::uint64_t estimate =
            qv::EstimateExportSize(pages, settings, {}, 6, sizes).value_or(0);
        const double estimateWall =
            std::chrono::duration<double>(qv::bench::Clock::now() - start).count();
        const double estimateCpu = qv::bench::ProcessSeconds() - cpu;
        start = qv::bench::Clock::now();
        cpu = qv::bench::ProcessSeconds();
        qv::ExportPages(pages, settings);
        const double exportWall =
            std::chrono::duration<double>(qv::bench::Clock::now() - start).count();
        const double exportCpu = qv::bench::ProcessSeconds() - cpu;
        const auto written = std::filesystem::file_size(settings.FileName);
        std::printf("%-14s %12llu %12llu %7.3f %8.2fs/%7.2fs %8.2fs/%7.2fs\n", choice.name,
                    static_cast<unsigned long long>(estimate),
                    static_cast<unsigned long long>(written), double(estimate) / double(written),
                    estimateWall, estimateCpu, exportWall, exportCpu);
    }
    std::filesystem::remove(settings.FileName);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory %ld MB\n", usage.ru_maxrss / 1024);
    return 0;
}
