/*
 * Checks the command line from its arguments through to the finished PDF. The first tests look at
 * how a batch run is recognised, which arguments the window accepts and what options a batch
 * command line yields. The later ones fill in BatchOptions themselves, call RunBatchJob on real
 * image files and compare its exit status, its log and the bytes of the PDF it writes.
 */
#include "cli/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

namespace qv {
namespace {

// Works on its own copy of the list, since argv needs writable char pointers that stay valid until
// the call returns.
bool IsBatch(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return IsBatchInvocation(static_cast<int>(args.size()), argv.data());
}

// Without --output, --help or --version the desktop program starts as before.
TEST(Batch, InvocationIsRecognisedByItsOptions) {
    // Rows that differ by little mark the borders: --output=a.pdf counts but --outputs does not,
    // and --output after "--" is only a file name.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"quireon-varu"}, false},
        {{"quireon-varu", "photo.jpg"}, false},
        {{"quireon-varu", "--output", "a.pdf", "b.jpg"}, true},
        {{"quireon-varu", "b.jpg", "--output=a.pdf"}, true},
        {{"quireon-varu", "--help"}, true},
        {{"quireon-varu", "--version"}, true},
        {{"quireon-varu", "--paper", "a4"}, false},
        {{"quireon-varu", "--helpme"}, false},
        {{"quireon-varu", "--outputs"}, false},
        {{"quireon-varu", "--", "--output"}, false},
        {{"quireon-varu", "-platform", "offscreen"}, false},
    };
    for (const auto& [args, batch] : cases) {
        EXPECT_EQ(IsBatch(args), batch) << args.back();
    }
}

// Gives no result of its own: acceptance is a normal return, and a refusal is the EBatchUsage that
// passes through to the test.
void CheckWindow(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    CheckWindowArguments(static_cast<int>(args.size()), argv.data());
}

// The desktop program's arguments are checked before Qt sees them: its own options pass with
// their values, any other option is a usage error that names it.
TEST(Batch, WindowArgumentsAreCheckedBeforeQt) {
    // A lone "-" passes, Qt options pass with one dash or two, and a value may follow as the next
    // argument or after "=".
    const std::vector<std::vector<std::string>> fine = {
        {"quireon-varu"},
        {"quireon-varu", "a.jpg", "-", "b.png"},
        {"quireon-varu", "-platform", "offscreen", "a.jpg"},
        {"quireon-varu", "--platform", "offscreen", "-reverse", "-style=fusion"},
        {"quireon-varu", "-style", "--landscape", "-qwindowtitle", "-x"}, // values, not options
        {"quireon-varu", "--", "--landscape", "-x.jpg"},
    };
    for (const auto& args : fine) {
        EXPECT_NO_THROW(CheckWindow(args)) << args.back();
    }
    // In the third row "offscreen" is used up as the value of -platform, so -x stands as an option
    // by itself and is refused. A longer name such as -platforms does not pass for -platform.
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{"quireon-varu", "--landscape"}, "--landscape"},
        {{"quireon-varu", "a.jpg", "--paper=a4"}, "--paper=a4"},
        {{"quireon-varu", "-platform", "offscreen", "-x", "a.jpg"}, "-x"},
        {{"quireon-varu", "-platforms", "a.jpg"}, "-platforms"},
    };
    for (const auto& [args, named] : wrong) {
        try {
            CheckWindow(args);
            // Reached only when CheckWindow did not throw; the failure is recorded and the
            // remaining rows still run.
            ADD_FAILURE() << named << " passes";
        } catch (const EBatchUsage& e) {
            // The message quotes the argument as typed, so for --paper=a4 it includes the value.
            EXPECT_EQ(std::string(e.what()),
                      named + " needs --output; without it only image files may be given");
        }
    }
}

TEST(Batch, ArgumentsBecomeOptions) {
    const BatchOptions defaults = ParseBatchArguments({"--output", "a.pdf", "x.jpg"});
    EXPECT_EQ(defaults.PaperIndex, 4); // Letter portrait
    EXPECT_EQ(defaults.MarginTop + defaults.MarginLeft + defaults.MarginRight +
                  defaults.MarginBottom,
              40);
    EXPECT_FALSE(defaults.PageNumbers || defaults.Clean || defaults.Quiet);
    EXPECT_EQ(defaults.Rotate, 0);

    // Mixes both ways of giving a value, puts a file between the options and ends with a file name
    // that starts with dashes, which "--" makes possible.
    const BatchOptions o = ParseBatchArguments(
        {"--landscape", "a.jpg", "--paper", "B5", "--margins=1,2,3,60", "--rotate", "ccw",
         "--clean", "--page-numbers", "--quiet", "--output=out.pdf", "--", "--b.jpg"});
    // Paper names ignore case, and --landscape works from any place: "B5" gives 2, plus 1 for
    // landscape.
    EXPECT_EQ(o.PaperIndex, 3);
    // The four numbers are read in the order top, left, right, bottom; four different values make
    // a swap visible.
    EXPECT_EQ(o.MarginTop, 1);
    EXPECT_EQ(o.MarginLeft, 2);
    EXPECT_EQ(o.MarginRight, 3);
    EXPECT_EQ(o.MarginBottom, 60);
    EXPECT_EQ(o.Rotate, -1);
    EXPECT_TRUE(o.Clean && o.PageNumbers && o.Quiet);
    EXPECT_EQ(o.Output, "out.pdf");
    EXPECT_EQ(o.Files, (std::vector<std::string>{"a.jpg", "--b.jpg"}));

    const std::vector<std::pair<std::string, int>> papers = {
        {"a4", 0}, {"b5", 2}, {"letter", 4}, {"legal", 6}};
    for (const auto& [name, index] : papers) {
        EXPECT_EQ(ParseBatchArguments({"--paper", name, "--output", "o", "f"}).PaperIndex, index);
        EXPECT_EQ(
            ParseBatchArguments({"--paper", name, "--landscape", "--output", "o", "f"}).PaperIndex,
            index + 1);
    }
    // Photos are turned upright unless asked not to; the last of the two options counts.
    const std::pair<std::vector<std::string>, bool> orient[] = {
        {{}, true},
        {{"--auto-orient"}, true},
        {{"--no-auto-orient"}, false},
        {{"--no-auto-orient", "--auto-orient"}, true},
        {{"--auto-orient", "--no-auto-orient"}, false},
    };
    for (const auto& [flags, on] : orient) {
        std::vector<std::string> args = flags;
        // Output and file are added after the flags because parsing fails without --output, which
        // would hide what the flags did.
        args.insert(args.end(), {"--output", "o.pdf", "f.jpg"});
        EXPECT_EQ(ParseBatchArguments(args).AutoOrient, on) << args.size();
    }
    // The option is a plain switch, so a value attached to it is a usage error.
    EXPECT_THROW(ParseBatchArguments({"--no-auto-orient=yes", "--output", "o", "f"}), EBatchUsage);
    // --help needs nothing else.
    EXPECT_TRUE(ParseBatchArguments({"--help"}).Help);
    EXPECT_THROW(ParseBatchArguments({"--margin", "-3", "--output", "o", "f"}), EBatchUsage);
    EXPECT_THROW(ParseBatchArguments({"--paper", "a4", "f.jpg"}), EBatchUsage); // no --output
}

// The options of small files: none of them changes the defaults, sizes take K, M and G.
TEST(Batch, SmallFileOptions) {
    // Zero stands for "not asked for" in dpi and targetSize, while quality has a real default of
    // 75.
    const OutputSettings defaults = ParseBatchArguments({"--output", "a.pdf", "x.jpg"}).Settings;
    EXPECT_EQ(defaults.dpi, 0);
    EXPECT_EQ(defaults.quality, 75);
    EXPECT_FALSE(defaults.keepJpeg);
    EXPECT_EQ(defaults.targetSize, 0u);
    EXPECT_TRUE(defaults.title.empty() && defaults.author.empty() && defaults.subject.empty() &&
                defaults.keywords.empty());
    const OutputSettings o = ParseBatchArguments({"--dpi", "150", "--quality=60", "--keep-jpeg",
                                                  "--title", "T", "--author=A", "--subject", "S",
                                                  "--keywords", "K", "--output", "o", "f"})
                                 .Settings;
    EXPECT_EQ(o.dpi, 150);
    EXPECT_EQ(o.quality, 60);
    EXPECT_TRUE(o.keepJpeg);
    // The four fields are joined in a fixed order, so one check finds any that were swapped or
    // lost: only T, A, S and K in their own places spell the word.
    EXPECT_EQ(o.title + o.author + o.subject + o.keywords, "TASK");
    // The units are powers of 1000, not 1024: 3.8M is 3.8 x 1,000,000 = 3,800,000 bytes. The
    // fraction must come out exact, without a byte lost to rounding.
    const std::pair<std::string, std::uint64_t> sizes[] = {{"123456", 123456},
                                                           {"3.8M", 3800000},
                                                           {"50K", 50000},
                                                           {"50k", 50000},
                                                           {"1.5G", 1500000000}};
    for (const auto& [text, bytes] : sizes)
        EXPECT_EQ(
            ParseBatchArguments({"--target-size", text, "--output", "o", "f"}).Settings.targetSize,
            bytes)
            << text;
    // Refused are a missing number, a second point, a sign, a space before the unit, an unknown
    // unit and 0.0001, which is less than one byte.
    for (const std::string bad : {"", "M", "1.2.3M", "-5", "5 M", "0.0001", "1T"})
        EXPECT_THROW(ParseBatchArguments({"--target-size", bad, "--output", "o", "f"}), EBatchUsage)
            << bad;
}

// Reads in binary mode so that the bytes compare exactly; a file that cannot be opened gives an
// empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The widths of the page images, in the order the file lists them (page order).
std::vector<int> ImageWidths(const std::string& pdf) {
    std::vector<int> widths;
    for (std::size_t p = pdf.find("/Width "); p != std::string::npos;
         p = pdf.find("/Width ", p + 1)) {
        // The key "/Width " is 7 characters long, so the number starts at p + 7. Up to 8
        // characters are cut out and stoi stops at the first one that is not a digit.
        widths.push_back(std::stoi(pdf.substr(p + 7, 8)));
    }
    return widths;
}

// Pages are decoded, changed and encoded one at a time, on one thread or spread over several:
// the file must come out the same, pages in the order given.
TEST(Batch, SameFileWhateverTheThreadCount) {
    namespace fs = std::filesystem;
    const fs::path data = fs::path(QV_TEST_DATA_DIR) / "app";
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "batch_threads";
    // Clearing the folder keeps a PDF from an earlier run from being taken for this run's output.
    fs::remove_all(folder);
    fs::create_directories(folder);
    BatchOptions options;
    // Six entries give five pages: the text file is refused, and the same JPEG is listed twice and
    // must appear twice.
    options.Files = {
        (data / "corner-red-40x30.png").string(),   (data / "blue-30x40.jpg").string(),
        (data / "notes-not-an-image.txt").string(), (data / "green-20x20.gif").string(),
        (data / "grey-page-64x48.png").string(),    (data / "blue-30x40.jpg").string()};
    options.PaperIndex = 1;
    options.PageNumbers = true;
    options.Rotate = 1;
    options.Clean = true;
    options.Quiet = true;
    // The clock is fixed because the files are compared byte by byte; with the real time, two runs
    // could differ by their dates alone.
    options.Clock.Now = [] { return EncodeDateTime(2021, 12, 29, 15, 30, 45); };
    options.Clock.UtcOffsetMinutes = [] { return 60; };
    std::string first;
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        options.Threads = threads;
        options.Output = (folder / ("t" + std::to_string(threads) + ".pdf")).string();
        std::ostringstream log;
        // The text file alone causes this status; the other five files must still be added.
        EXPECT_EQ(RunBatchJob(options, log), BatchExitSomeFilesNotAdded);
        EXPECT_NE(log.str().find("notes-not-an-image.txt"), std::string::npos) << log.str();
        const std::string pdf = ReadFile(options.Output);
        // Turned a quarter clockwise: 40 x 30 becomes 30 wide, 30 x 40 becomes 40 wide.
        EXPECT_EQ(ImageWidths(pdf), (std::vector<int>{30, 40, 20, 48, 40}));
        // The total counts the pages added, not the files given: 5, although six were listed.
        EXPECT_NE(pdf.find("(5 / 5) Tj"), std::string::npos);
        // The single-threaded run comes first and becomes the reference for the runs with 2 and 3
        // threads.
        if (first.empty()) {
            first = pdf;
        }
        // A plain truth check keeps a failure short, where EXPECT_EQ would print both PDFs in
        // full.
        EXPECT_TRUE(pdf == first);
    }
}

// Each file the batch cannot read is named once with the reason for its cause; a JPEG cut
// short is added with a warning that names it, and does not change the exit status. Photos
// are turned upright by their tag unless asked not to.
TEST(Batch, ReasonsWarningsAndUprightPhotos) {
    namespace fs = std::filesystem;
    const fs::path data = fs::path(QV_TEST_DATA_DIR);
    const fs::path folder = fs::path(QV_TEST_WORK_DIR) / "batch_reasons";
    fs::remove_all(folder);
    // This folder is itself given as an input file, to bring out the "is a folder" reason.
    fs::create_directories(folder / "photos");
    const std::string cut = (data / "app" / "corner-red-40x30-cut-short.jpg").string();
    const std::string tagged = (data / "imaging" / "orientation" / "tag-6.jpg").string();
    // Never created, and the folder was just cleared, so the file is sure to be missing.
    const std::string missing = (folder / "missing.jpg").string();
    const std::string photos = (folder / "photos").string();
    BatchOptions options;
    options.Files = {tagged, cut, missing, photos};
    options.Threads = 2;
    for (const bool upright : {true, false}) {
        SCOPED_TRACE(upright);
        options.AutoOrient = upright;
        options.Output = (folder / "out.pdf").string();
        std::ostringstream log;
        // The status comes from the missing file and the folder, as the damaged JPEG still counts
        // as a page.
        EXPECT_EQ(RunBatchJob(options, log), BatchExitSomeFilesNotAdded);
        const std::string text = log.str();
        // The last entry is made a std::string explicitly, because all elements of the braced list
        // must have the same type for the loop to compile.
        for (const std::string& line :
             {"quireon-varu: warning: \"" + cut +
                  "\": damaged: only part of the image could be read",
              "quireon-varu: cannot read \"" + missing + "\": not found",
              "quireon-varu: cannot read \"" + photos + "\": is a folder",
              std::string(" 2 pages are added, 1 of them only in part (damaged file), some are "
                          "not recognized as valid images")}) {
            // The line break is part of the search, so a message with anything after the expected
            // reason does not match.
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
        }
        // Stored 16 x 24 for a quarter turn clockwise.
        EXPECT_EQ(ImageWidths(ReadFile(options.Output)), (std::vector<int>{upright ? 24 : 16, 40}));
    }
}

} // namespace
} // namespace qv
