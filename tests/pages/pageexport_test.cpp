// The model's export: a page that cannot be encoded is named by its number and file, and a
// cancelled export writes nothing; either way an existing file keeps its bytes.
#include "pages/pageexport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

const fs::path Data = fs::path(QV_TEST_DATA_DIR) / "app";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ExportFixture {
    explicit ExportFixture(const std::string& name) : folder(fs::path(QV_TEST_WORK_DIR) / name) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        target = folder / "out.pdf";
        std::ofstream(target) << "previous document";
        settings.FileName = target.string();
    }
    fs::path folder;
    fs::path target;
    PageExportSettings settings;
    PageStore store;
    PageList list{store};
};

TEST(PageExport, PageThatCannotBeEncodedIsNamed) {
    ExportFixture f("export_page_error");
    const std::string wide = (Data / "too-wide-65501x1.png").string();
    f.list.AddImageFiles({(Data / "blue-30x40.jpg").string(), (Data / "green-20x20.gif").string(),
                          wide, (Data / "corner-red-40x30.png").string()});
    f.list.SelectRow(1);
    f.list.MoveToBottom(); // the wide page is now page 2
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        f.settings.Threads = threads;
        try {
            ExportPages(f.list.Snapshot(), f.settings);
            ADD_FAILURE() << "the export went through";
        } catch (const EExportPageError& e) {
            EXPECT_EQ(e.PageNumber(), 2);
            EXPECT_EQ(e.ImageFile(), wide);
            EXPECT_EQ(std::string(e.what()), "Cannot write \"" + f.target.string() +
                                                 "\": page 2 (\"" + wide + "\"): JPEG error");
        }
        EXPECT_EQ(ReadFile(f.target), "previous document");
    }
}

TEST(PageExport, CancelWritesNothing) {
    ExportFixture f("export_cancel");
    std::vector<std::string> names(6, (Data / "blue-30x40.jpg").string());
    f.list.AddImageFiles(names);
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        f.settings.Threads = threads;
        std::stop_source cancel;
        int last = 0;
        EXPECT_THROW(ExportPages(
                         f.list.Snapshot(), f.settings,
                         [&](int page, int count) {
                             EXPECT_EQ(count, 6);
                             last = page;
                             if (page == 3)
                                 cancel.request_stop();
                         },
                         cancel.get_token()),
                     EExportCancelled);
        EXPECT_EQ(last, 3);
        EXPECT_EQ(ReadFile(f.target), "previous document");
        EXPECT_EQ(std::distance(fs::directory_iterator(f.folder), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
}

} // namespace
} // namespace qv
