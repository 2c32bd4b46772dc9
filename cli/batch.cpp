#include "cli/batch.h"

#include "imaging/decode_damage.h"
#include "layout/export.h"
#include "layout/geometry.h"
#include "pages/pagelist.h"
#include "pages/pipeline.h"
#include "pages/reasons.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

#ifndef QV_VERSION
#define QV_VERSION "1.0.0"
#endif

namespace qv {

namespace {

constexpr const char* ProgramName = "quireon-varu";

// --- arguments

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int ParseMargin(const std::string& text, const std::string& option) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 1 || value > 60) {
        throw EBatchUsage(option + " takes whole millimetres from 1 to 60, not \"" + text + "\"");
    }
    return value;
}

void ParseMargins(const std::string& text, BatchOptions& options) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    if (parts.size() != 4) {
        throw EBatchUsage("--margins takes four margins T,L,R,B, not \"" + text + "\"");
    }
    options.MarginTop = ParseMargin(parts[0], "--margins");
    options.MarginLeft = ParseMargin(parts[1], "--margins");
    options.MarginRight = ParseMargin(parts[2], "--margins");
    options.MarginBottom = ParseMargin(parts[3], "--margins");
}

int PaperRow(const std::string& name) {
    static const char* const papers[] = {"a4", "b5", "letter", "legal"};
    for (int i = 0; i < 4; ++i) {
        if (LowerCase(name) == papers[i]) {
            return 2 * i;
        }
    }
    throw EBatchUsage("--paper takes a4, b5, letter or legal, not \"" + name + "\"");
}

ColorMode ParseColorMode(const std::string& text) {
    static const std::pair<const char*, ColorMode> modes[] = {{"auto", ColorMode::Auto},
                                                              {"color", ColorMode::Color},
                                                              {"gray", ColorMode::Gray},
                                                              {"bw", ColorMode::Bw}};
    for (const auto& [name, mode] : modes) {
        if (LowerCase(text) == name) {
            return mode;
        }
    }
    throw EBatchUsage("--color takes auto, color, gray or bw, not \"" + text + "\"");
}

bool TakesValue(const std::string& option) {
    return option == "--output" || option == "--paper" || option == "--margins" ||
           option == "--margin" || option == "--rotate" || option == "--color";
}

void ApplyOption(const std::string& option, const std::string& value, BatchOptions& options,
                 bool& landscape, int& paper) {
    if (option == "--output") {
        if (value.empty()) {
            throw EBatchUsage("--output needs a file name");
        }
        options.Output = value;
    } else if (option == "--paper") {
        paper = PaperRow(value);
    } else if (option == "--margins") {
        ParseMargins(value, options);
    } else if (option == "--margin") {
        const int margin = ParseMargin(value, "--margin");
        options.MarginTop = options.MarginLeft = options.MarginRight = options.MarginBottom =
            margin;
    } else if (option == "--rotate") {
        const std::string way = LowerCase(value);
        if (way != "cw" && way != "ccw") {
            throw EBatchUsage("--rotate takes cw or ccw, not \"" + value + "\"");
        }
        options.Rotate = way == "cw" ? 1 : -1;
    } else if (option == "--color") {
        options.Color = ParseColorMode(value);
    } else if (option == "--landscape") {
        landscape = true;
    } else if (option == "--page-numbers") {
        options.PageNumbers = true;
    } else if (option == "--auto-orient") {
        options.AutoOrient = true;
    } else if (option == "--no-auto-orient") {
        options.AutoOrient = false;
    } else if (option == "--clean") {
        options.Clean = true;
    } else if (option == "--quiet") {
        options.Quiet = true;
    } else if (option == "--help") {
        options.Help = true;
    } else if (option == "--version") {
        options.Version = true;
    } else {
        throw EBatchUsage("unknown option " + option);
    }
}

// --- the job

void Progress(const BatchOptions& options, std::ostream& log, const std::string& text) {
    if (!options.Quiet) {
        log << text << '\n' << std::flush;
    }
}

PageGeometry GeometryOf(const BatchOptions& options) {
    PageGeometry geometry;
    geometry.ApplyPaperSize(options.PaperIndex);
    geometry.MarginTop = options.MarginTop;
    geometry.MarginLeft = options.MarginLeft;
    geometry.MarginRight = options.MarginRight;
    geometry.MarginBottom = options.MarginBottom;
    return geometry;
}

// The options' turns and cleaning, in the order the window's commands would apply them.
Recipe RecipeOf(const BatchOptions& options) {
    Recipe steps;
    if (options.Rotate != 0) {
        steps.push_back(static_cast<char>(options.Rotate > 0 ? RecipeStep::TurnClockwise
                                                             : RecipeStep::TurnCounterClockwise));
    }
    if (options.Clean) {
        steps.push_back(static_cast<char>(RecipeStep::Clean));
    }
    return steps;
}

struct AddTally {
    int Added = 0;
    int NotAdded = 0; // not decoded
    int Damaged = 0;  // added, but only part of it decoded
};

// Each page is decoded, changed and encoded by the pipeline's workers and placed in the
// document in the order given; only the few pages in flight are ever held. A file that holds
// several pages (a multi-page TIFF) gives them all, in file order.
AddTally AddAndExport(const BatchOptions& options, const PageImageOperations& operations,
                      const ImageSettings& imageSettings, PdfExportSession& session,
                      std::ostream& log) {
    const Recipe steps = RecipeOf(options);
    std::vector<PageSource> pages;
    for (const std::string& path : options.Files) {
        PageSource source{path, nullptr, 0, options.AutoOrient};
        int frames = 1;
        if (operations.CountFrames) {
            try {
                frames = operations.CountFrames(source);
            } catch (const std::exception&) {
                frames = 1; // the load then says why the file cannot be read
            }
        }
        for (source.Frame = 0; source.Frame < std::max(frames, 1); ++source.Frame) {
            pages.push_back(source);
        }
    }
    AddTally tally;
    const auto produce = [&](std::size_t i, PipelinePage& page) {
        TBGRABitmap bitmap;
        try {
            DecodeDamageListener damage;
            bitmap = operations.Load(pages[i]);
            if (!damage.Damage().empty())
                page.Damage = DamagedFileReason(damage.Damage());
        } catch (const std::exception& e) {
            page.Skipped = UnreadableFileReason(pages[i].FileName, e.what());
            return;
        }
        ApplySteps(operations, steps, bitmap);
        page.Width = bitmap.Width();
        page.Height = bitmap.Height();
        if (imageSettings.color == ColorMode::Color) {
            operations.Encode(bitmap, page.Jpeg);
        } else {
            page.Kind = EncodePageImage(bitmap, imageSettings, page.Jpeg);
        }
    };
    const auto consume = [&](std::size_t i, PipelinePage& page) {
        const std::string& path = pages[i].FileName;
        if (pages[i].Frame == 0) {
            Progress(options, log, " Reading " + path);
        }
        if (!page.Skipped.empty()) {
            log << ProgramName << ": cannot read \"" << path << "\": " << page.Skipped << '\n';
            ++tally.NotAdded;
            return;
        }
        const int row = ++tally.Added;
        // Added all the same, as the window adds it; not a failure, but never quiet.
        if (!page.Damage.empty()) {
            log << ProgramName << ": warning: \"" << path << "\": " << page.Damage << '\n';
            ++tally.Damaged;
        }
        if (options.Rotate != 0) {
            Progress(options, log, " Rotating page " + std::to_string(row));
        }
        if (options.Clean) {
            Progress(options, log, " Cleaning page " + std::to_string(row));
        }
        if (page.Error) {
            try {
                std::rethrow_exception(page.Error);
            } catch (const std::exception& e) {
                throw EExportPageError(options.Output, row, path, e.what());
            }
        }
        session.AddEncodedPage(page.Kind, page.Jpeg, page.Width, page.Height);
    };
    PagePipeline(options.Threads, options.StartThread).Run(pages.size(), produce, consume);
    // The one status of the whole add, as when the files are added together.
    Progress(options, log, AddStatusText(tally.Added, tally.NotAdded, tally.Damaged));
    return tally;
}

// Qt's own options, which QApplication takes out of the arguments, with one dash or two: the
// ones that take the next argument as their value, and the ones that stand alone.
// (-style=NAME, -stylesheet=FILE and -qmljsdebugger=... carry their value in themselves.)
constexpr const char* QtOptionsWithValue[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "name",          "title",   "visual"};
constexpr const char* QtFlags[] = {"reverse", "widgetcount", "nograb",
                                   "dograb",  "sync",        "testability"};
constexpr const char* QtOptionsWithEquals[] = {"style=", "stylesheet=", "qmljsdebugger="};

// The option's name without its one or two leading dashes.
std::string QtOptionName(const std::string& argument) {
    return argument.substr(argument.rfind("--", 0) == 0 ? 2 : 1);
}

bool OneOf(const std::string& name, const auto& names) {
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* candidate) { return name == candidate; });
}

// Whether `name` begins with one of `prefixes`.
bool StartsWithOneOf(const std::string& name, const auto& prefixes) {
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](const char* prefix) { return name.rfind(prefix, 0) == 0; });
}

// Whether `a` and `b` name one file (through links too).
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool IsBatchInvocation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            break;
        }
        const std::string arg = argv[i];
        const std::string option = arg.substr(0, arg.find('='));
        if (option == "--output" || arg == "--help" || arg == "--version") {
            return true;
        }
    }
    return false;
}

EBatchUsage OptionWithoutOutput(const std::string& argument) {
    return EBatchUsage(argument + " needs --output; without it only image files may be given");
}

void CheckWindowArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            continue; // an image file
        }
        const std::string name = QtOptionName(arg);
        if (OneOf(name, QtOptionsWithValue)) {
            ++i; // its value, whatever it looks like
        } else if (!OneOf(name, QtFlags) && !StartsWithOneOf(name, QtOptionsWithEquals)) {
            throw OptionWithoutOutput(arg);
        }
    }
}

BatchOptions ParseBatchArguments(const std::vector<std::string>& args) {
    BatchOptions options;
    bool landscape = false;
    int paper = 4;
    bool filesOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (filesOnly || arg.size() < 2 || arg[0] != '-') {
            options.Files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string option = arg.substr(0, equals);
        std::string value;
        if (TakesValue(option)) {
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw EBatchUsage(option + " needs a value");
            }
        } else if (equals != std::string::npos && arg.rfind("--", 0) == 0) {
            throw EBatchUsage(option + " takes no value");
        }
        ApplyOption(option, value, options, landscape, paper);
    }
    options.PaperIndex = paper + (landscape ? 1 : 0);
    if (options.Help || options.Version) {
        return options;
    }
    if (options.Output.empty()) {
        throw EBatchUsage("--output is missing");
    }
    if (options.Files.empty()) {
        throw EBatchUsage("no image file given");
    }
    return options;
}

std::string BatchUsageText() {
    return "Usage: quireon-varu --output OUT.pdf [options] FILE...\n"
           "Turns image files into one PDF, one image per page, in the order given.\n"
           "\n"
           "Options:\n"
           "  --output FILE      the PDF to write (replaced only once it is complete)\n"
           "  --paper NAME       a4, b5, letter or legal (default letter)\n"
           "  --landscape        landscape pages (default portrait)\n"
           "  --margins T,L,R,B  top, left, right and bottom margins in whole millimetres,\n"
           "                     1 to 60 (default 10 each)\n"
           "  --margin N         the same margin on all four sides\n"
           "  --page-numbers     print \"page / count\" below each image\n"
           "  --rotate cw|ccw    turn every image a quarter turn clockwise or counter-clockwise\n"
           "  --auto-orient      turn each JPEG upright by its EXIF orientation tag, before\n"
           "                     --rotate and --clean (the default)\n"
           "  --no-auto-orient   leave each JPEG as stored, whatever its orientation tag\n"
           "  --clean            clean every image (after turning it)\n"
           "  --color MODE       how page images are written: color (a colour JPEG, the\n"
           "                     default), gray (a grey JPEG), bw (black and white, smallest)\n"
           "                     or auto (bw for text on paper, gray for grey pages, else color)\n"
           "  --quiet            no progress messages\n"
           "  --help             show this help\n"
           "  --version          show the version\n"
           "\n"
           "Exit status: 0 every file added and the PDF written; 1 the PDF written but some\n"
           "files not added; 2 a usage error; 3 no PDF written.\n";
}

void CheckOutputIsNoInput(const BatchOptions& options) {
    struct stat output {};
    if (::stat(options.Output.c_str(), &output) != 0) {
        return; // a new file cannot be one of the inputs
    }
    for (const std::string& file : options.Files) {
        struct stat input {};
        if (::stat(file.c_str(), &input) == 0 && SameFile(input, output)) {
            throw EBatchUsage("--output \"" + options.Output + "\" is the image file \"" + file +
                              "\"; it would be overwritten");
        }
    }
}

int RunBatchJob(const BatchOptions& options, std::ostream& log) {
    // Each page's source says whether it is turned upright, on loading: --rotate and --clean
    // then work on the upright picture.
    const PageImageOperations operations = DefaultPageImageOperations();
    ExportOptions exportOptions;
    exportOptions.encodeThreads = 1; // the pipeline encodes
    exportOptions.clock = options.Clock;
    exportOptions.image.color = options.Color;
    try {
        PdfExportSession session(
            GeometryOf(options), options.PaperIndex, options.PageNumbers, options.Output,
            [&](int page) { Progress(options, log, WritingPageText(page)); }, exportOptions);
        const AddTally tally = AddAndExport(options, operations, exportOptions.image, session, log);
        if (tally.Added == 0) {
            log << ProgramName << ": no page to export; \"" << options.Output
                << "\" is not written\n";
            return BatchExitNotExported;
        }
        Progress(options, log, GeneratedText(session.Finish()));
        return tally.NotAdded > 0 ? BatchExitSomeFilesNotAdded : BatchExitOk;
    } catch (const std::exception& e) {
        log << ProgramName << ": " << e.what() << '\n';
        return BatchExitNotExported;
    }
}

int RunBatch(int argc, char** argv) {
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    BatchOptions options;
    try {
        options = ParseBatchArguments(args);
        if (!options.Help && !options.Version) {
            CheckOutputIsNoInput(options);
        }
    } catch (const EBatchUsage& e) {
        std::cerr << ProgramName << ": " << e.what() << "\n\n" << BatchUsageText();
        return BatchExitUsage;
    }
    if (options.Help) {
        std::cout << BatchUsageText();
        return BatchExitOk;
    }
    if (options.Version) {
        std::cout << "Quireon Varu " << QV_VERSION << '\n';
        return BatchExitOk;
    }
    return RunBatchJob(options, std::cerr);
}

} // namespace qv
