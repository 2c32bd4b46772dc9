/*
 * Turns a command line into one PDF and an exit status, without the window. RunBatch parses the
 * arguments into a BatchOptions, refuses an output that is also an input, answers help and
 * version, and hands the rest to RunBatchJob. That expands the files into a list of pages and
 * exports them once or, with a size target, measures them first and exports under a plan that is
 * corrected between attempts. Both ways end in ExportOnce, whose callbacks share the page list,
 * one recipe and one tally. Bad arguments travel as EBatchUsage; a failure during the job becomes
 * a log line and a status.
 */
#include "cli/batch.h"

#include "export/export.h"
#include "export/size_plan.h"
#include "imaging/decode_damage.h"
#include "imaging/orientation.h"
#include "layout/geometry.h"
#include "pages/pageexport.h"
#include "pages/pagelist.h"
#include "pages/pageoutput.h"
#include "pages/pipeline.h"
#include "pages/reasons.h"
#include "straighten/straighten.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

#ifndef QV_VERSION
// Fallback for a build that does not define the version itself; only --version prints it.
#define QV_VERSION "1.0.0"
#endif

namespace qv {

namespace {

constexpr const char* ProgramName = "quireon-varu";

// --- arguments

std::string LowerCase(std::string text) {
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which the bytes of UTF-8 text can be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The whole text must be a number: from_chars skips no spaces and accepts no plus sign, and `stop
// != end` refuses a tail, so "12mm" fails although 12 was read. A value too large for int comes
// back as an error, not as a wrapped number.
int ParseMargin(const std::string& text, const std::string& option) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 1 || value > 60) {
        throw EBatchUsage(option + " takes whole millimetres from 1 to 60, not \"" + text + "\"");
    }
    return value;
}

// Splits at every comma and keeps empty parts, so "10,10,20," gives four parts and the empty last
// one is then refused by ParseMargin. The order is top, left, right, bottom, which differs from
// the clockwise order of CSS.
void ParseMargins(const std::string& text, BatchOptions& options) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the length is computed from npos and is huge; substr cuts it to
        // the rest of the text, which is the last part.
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

// Each paper takes two neighbouring indexes, portrait on the even one and landscape right after
// it: "letter" is entry 2 and gives 4. ParseBatchArguments adds the 1 for landscape, so the order
// of this table must match the paper indexes that PageGeometry takes.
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

// Must agree with ApplyOption. An option that reads `value` there but is absent here would get an
// empty string, and the argument meant as its value would be taken for an image file.
bool TakesValue(const std::string& option) {
    return option == "--output" || option == "--paper" || option == "--margins" ||
           option == "--margin" || option == "--rotate" || option == "--dpi" ||
           option == "--quality" || option == "--target-size" || option == "--title" ||
           option == "--author" || option == "--subject" || option == "--keywords" ||
           option == "--color" || option == "--ocr";
}

// Both bounds are inclusive, and the text must be a number from its first character to its last,
// as in ParseMargin. `what` only words the error message.
int ParseWhole(const std::string& text, const std::string& option, int low, int high,
               const std::string& what) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
        throw EBatchUsage(option + " takes " + what + " from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not \"" + text + "\"");
    }
    return value;
}

// Bytes, or a number (decimals allowed) with K, M or G for thousands, millions, billions.
std::uint64_t ParseSize(const std::string& text) {
    const auto wrong = [&] {
        return EBatchUsage("--target-size takes bytes, or a number with K, M or G (as 3.8M), "
                           "not \"" +
                           text + "\"");
    };
    std::string number = text;
    double unit = 1;
    // The unit letter counts in either case and is cut off before the digits are checked: "1.5k"
    // leaves "1.5" with unit 1000 and gives 1500 bytes. A lone "M" leaves nothing and is refused
    // below.
    if (!number.empty()) {
        const char last =
            static_cast<char>(std::toupper(static_cast<unsigned char>(number.back())));
        if (last == 'K' || last == 'M' || last == 'G') {
            unit = last == 'K' ? 1e3 : last == 'M' ? 1e6 : 1e9;
            number.pop_back();
        }
    }
    // Lets only digits and at most one point reach stod, which would otherwise also accept signs,
    // exponents and words such as "inf", and would throw its own exception for a lone point.
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos ||
        std::count(number.begin(), number.end(), '.') > 1 || number == ".") {
        throw wrong();
    }
    // Fractions of a byte are dropped before the range check, so "0.5" becomes 0 and is refused.
    // The result is thus never 0, which leaves 0 free to mean that no target was given. The upper
    // bound lies where a double still holds every whole number exactly, so the cast loses nothing.
    const double bytes = std::floor(std::stod(number) * unit);
    if (bytes < 1 || bytes > 1e15) {
        throw wrong();
    }
    return static_cast<std::uint64_t>(bytes);
}

// Tesseract codes joined by '+', each of an installed language; the usage error names the
// installed ones.
std::string OcrLanguages(const std::string& text) {
    try {
        // Called only for the exception it throws on a bad code; the parts are dropped and the
        // text goes on unsplit. Checking here makes a missing language a usage error before any
        // image is read.
        SplitOcrLanguages(text);
    } catch (const EOcrError& e) {
        std::string installed;
        for (const std::string& code : InstalledOcrLanguages())
            installed += (installed.empty() ? "" : ", ") + code;
        throw EBatchUsage("--ocr: " + std::string(e.what()) +
                          " (installed: " + (installed.empty() ? "none" : installed) + ")");
    }
    return text;
}

// A text for the document information: the reader shows it, so it must be UTF-8.
std::string InfoText(const std::string& text, const std::string& option) {
    try {
        // The converted string is dropped: the call only shows whether the text can be converted,
        // so that bad input stops the program now and not when the document is written.
        PdfTextString(text);
    } catch (const EPDF&) {
        throw EBatchUsage(option + " takes UTF-8 text");
    }
    return text;
}

// Stores one option that has already been split from its value; options without a value arrive
// with an empty `value`. A later option overwrites an earlier one, so "--margins 10,20,20,10
// --margin 15" ends with 15 on all sides. Paper and orientation are kept apart in `paper` and
// `landscape` because they form a single index, and the two options may come in either order.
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
        options.Settings.color = ParseColorMode(value);
    } else if (option == "--dpi") {
        options.Settings.dpi = ParseWhole(value, option, 10, 10000, "pixels per inch");
    } else if (option == "--quality") {
        options.Settings.quality = ParseWhole(value, option, 1, 100, "a JPEG quality");
    } else if (option == "--target-size") {
        options.Settings.targetSize = ParseSize(value);
    } else if (option == "--ocr") {
        options.Text.Languages = OcrLanguages(value);
    } else if (option == "--rotate-by-text") {
        // Looked up while parsing, so that absent data ends the run as a usage error before any
        // page is decoded.
        if (!OrientationDataInstalled())
            throw EBatchUsage("--rotate-by-text needs the orientation data of the text "
                              "recognition (\"osd\"), which is not installed");
        options.Text.Upright = true;
    } else if (option == "--keep-jpeg") {
        options.Settings.keepJpeg = true;
    } else if (option == "--title") {
        options.Settings.title = InfoText(value, option);
    } else if (option == "--author") {
        options.Settings.author = InfoText(value, option);
    } else if (option == "--subject") {
        options.Settings.subject = InfoText(value, option);
    } else if (option == "--keywords") {
        options.Settings.keywords = InfoText(value, option);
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
    } else if (option == "--straighten") {
        options.Straighten = true;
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

// Used for measuring as well as for exporting, so a size plan is computed for the same paper and
// margins as the pages that are written.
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

// Counts pages, not files. A damaged page is counted twice, in Added and in Damaged: of five pages
// with one unreadable and one damaged, Added is 4, NotAdded 1 and Damaged 1.
struct AddTally {
    int Added = 0;
    int NotAdded = 0; // not decoded
    int Damaged = 0;  // added, but only part of it decoded
};

// The pages of the files, in order: a file that holds several pages (a multi-page TIFF) gives
// them all, in file order.
std::vector<PageSource> PagesOf(const BatchOptions& options,
                                const PageImageOperations& operations) {
    std::vector<PageSource> pages;
    for (const std::string& path : options.Files) {
        PageSource source{path, nullptr, 0, options.AutoOrient};
        int frames = 1;
        // The operation may be unset, in which case each file counts as one page.
        if (operations.CountFrames) {
            try {
                frames = operations.CountFrames(source);
            } catch (const std::exception&) {
                frames = 1; // the load then says why the file cannot be read
            }
        }
        // At least one entry is made per file, even for a count of 0, so that a broken file still
        // reaches the load and is reported instead of vanishing from the list. Each entry is a
        // copy with its own frame number: a file of three pages gives frames 0, 1 and 2.
        for (source.Frame = 0; source.Frame < std::max(frames, 1); ++source.Frame) {
            pages.push_back(source);
        }
    }
    return pages;
}

// Decoded and changed as the options say; the reason in `page` when the file cannot be read.
// With `straighten`, the page is straightened first, when it has a sheet or a tilted text to
// go by; `straightened` then says so.
std::optional<TBGRABitmap> MakePage(const PageImageOperations& operations, const Recipe& steps,
                                    const PageSource& source, PipelinePage& page,
                                    bool straighten = false, bool* straightened = nullptr) {
    TBGRABitmap bitmap;
    // Only the loading is guarded: a file that cannot be read costs its own page, while an
    // exception from straightening or from the steps goes on to the caller.
    try {
        // Has to exist before the load, whose damage it collects; its findings are read while it
        // is still in scope.
        DecodeDamageListener damage;
        bitmap = operations.Load(source);
        if (!damage.Damage().empty())
            page.Damage = DamagedFileReason(damage.Damage());
    } catch (const std::exception& e) {
        page.Skipped = UnreadableFileReason(source.FileName, e.what());
        return std::nullopt;
    }
    // Comes before the recipe because the corners are found in the picture as loaded; a turn
    // applied first would leave them pointing at other places. `straightened` is written only when
    // something was done, so the caller must set it to false beforehand.
    if (straighten) {
        if (const std::optional<SheetCorners> corners = FindStraightening(bitmap)) {
            ApplyStep(operations, PageStep(*corners), bitmap);
            if (straightened)
                *straightened = true;
        }
    }
    ApplySteps(operations, steps, bitmap);
    return bitmap;
}

// What the log says of page i as it is placed, and the tally; false for a file that could not
// be read, which is left out.
bool ReportPage(const BatchOptions& options, const PageSource& source, const PipelinePage& page,
                AddTally& tally, std::ostream& log) {
    const std::string& path = source.FileName;
    // A file of several pages is announced once, at its first frame.
    if (source.Frame == 0) {
        Progress(options, log, " Reading " + path);
    }
    if (!page.Skipped.empty()) {
        // Written past --quiet. The page gets no row number, so when the first of two files is
        // unreadable, the second is reported as page 1.
        log << ProgramName << ": cannot read \"" << path << "\": " << page.Skipped << '\n';
        ++tally.NotAdded;
        return false;
    }
    // Numbers the page by its place among the pages added so far, not by its index in the list of
    // sources.
    const int row = ++tally.Added;
    // Added all the same, as the window adds it; not a failure, but never quiet.
    if (!page.Damage.empty()) {
        log << ProgramName << ": warning: \"" << path << "\": " << page.Damage << '\n';
        ++tally.Damaged;
    }
    if (options.Straighten) {
        Progress(options, log, " Straightening page " + std::to_string(row));
    }
    if (options.Rotate != 0) {
        Progress(options, log, " Rotating page " + std::to_string(row));
    }
    if (options.Clean) {
        Progress(options, log, " Cleaning page " + std::to_string(row));
    }
    // Depends on the page and not on the option, so pages that needed no turn are not mentioned.
    if (page.UprightTurns != 0) {
        Progress(options, log, " Turning page " + std::to_string(row) + " upright by its text");
    }
    if (!options.Text.Languages.empty()) {
        Progress(options, log, " Reading the text of page " + std::to_string(row));
    }
    return true;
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
    // `rfind("--", 0)` looks at position 0 only, so this asks whether the argument begins with two
    // dashes: "--platform" and "-platform" both give "platform". The argument must have at least
    // one character.
    return argument.substr(argument.rfind("--", 0) == 0 ? 2 : 1);
}

// Takes the arrays by reference to `auto`, which keeps their differing lengths. Comparing a
// std::string with a C string compares the text, not the pointers.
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
    // Both numbers are needed, since an inode number is unique only within one device.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// Decides on the raw arguments whether to run without the window, before anything is validated.
// Cutting at '=' makes "--output=a.pdf" count like "--output a.pdf"; help and version must match
// exactly. The search ends at "--", because a later "--output" would be a file name.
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
        // A lone "-" and an empty argument count as file names, as they do in ParseBatchArguments.
        if (arg.size() < 2 || arg[0] != '-') {
            continue; // an image file
        }
        const std::string name = QtOptionName(arg);
        // The next argument is skipped unseen, so in "-platform offscreen" the second word is not
        // checked. "-style=fusion" is not found here, since its name includes the '=' and what
        // follows; the prefix test below lets it through.
        if (OneOf(name, QtOptionsWithValue)) {
            ++i; // its value, whatever it looks like
        } else if (!OneOf(name, QtFlags) && !StartsWithOneOf(name, QtOptionsWithEquals)) {
            throw OptionWithoutOutput(arg);
        }
    }
}

// Options and files may be mixed in any order, and files keep the order in which they are given,
// which becomes the page order. Each option is checked as it is read; rules that involve several
// options wait until the loop is over.
BatchOptions ParseBatchArguments(const std::vector<std::string>& args) {
    BatchOptions options;
    bool landscape = false;
    // Letter in portrait, the same value as the default of BatchOptions::PaperIndex. That field is
    // always overwritten after the loop, so the two defaults must be changed together.
    int paper = 4;
    bool filesOnly = false;
    // Remembers that --quality was given. The stored number cannot tell, because a user may ask
    // for exactly the default.
    bool quality = false;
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
                // Takes the next argument even when it begins with a dash, so a title such as
                // "-draft-" can be given. Advancing `i` keeps the loop from reading it again.
                value = args[++i];
            } else {
                throw EBatchUsage(option + " needs a value");
            }
        } else if (equals != std::string::npos && arg.rfind("--", 0) == 0) {
            throw EBatchUsage(option + " takes no value");
        }
        ApplyOption(option, value, options, landscape, paper);
        quality = quality || option == "--quality";
    }
    // Joined only now, when both parts are final: "--landscape --paper a4" and the reverse order
    // both give 0 + 1.
    options.PaperIndex = paper + (landscape ? 1 : 0);
    // Help and version need neither an output nor files, so they return before those checks. An
    // error in the arguments still throws from the loop, even when --help is among them.
    if (options.Help || options.Version) {
        return options;
    }
    if (options.Output.empty()) {
        throw EBatchUsage("--output is missing");
    }
    if (options.Files.empty()) {
        throw EBatchUsage("no image file given");
    }
    if (options.Settings.targetSize > 0 && quality) {
        throw EBatchUsage("--target-size chooses the quality; it cannot be given with --quality");
    }
    if (options.Settings.targetSize > 0 && options.Settings.keepJpeg) {
        throw EBatchUsage("--target-size re-encodes every page; it cannot be given with "
                          "--keep-jpeg");
    }
    return options;
}

// Shown by --help and after each usage error. The defaults and ranges here are plain text, so a
// change in BatchOptions or in the parsing has to be repeated by hand.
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
           "  --straighten       cut the sheet of paper out of each photo and make it flat,\n"
           "                     or turn a scanned page level by its text lines, before\n"
           "                     --rotate and --clean; a page with neither is left as it is\n"
           "  --color MODE       how page images are written: color (a colour JPEG, the\n"
           "                     default), gray (a grey JPEG), bw (black and white, smallest)\n"
           "                     or auto (bw for text on paper, gray for grey pages, else color)\n"
           "  --dpi N            make images finer than N pixels per inch where placed\n"
           "                     smaller, to N (never larger)\n"
           "  --quality Q        JPEG quality of colour and grey page images, 1 to 100\n"
           "                     (default 75)\n"
           "  --keep-jpeg        put JPEG files with nothing to change (no turn, no cleaning,\n"
           "                     no orientation tag to apply, within --dpi, in colour or, for\n"
           "                     grey files, in grey) in as they are\n"
           "  --target-size SIZE keep the file at most SIZE bytes (K, M, G: thousands,\n"
           "                     millions, billions), at the best resolution and quality\n"
           "                     that fit; not with --quality or --keep-jpeg\n"
           "  --title TEXT       the document's title (default \"Photo PDF generated using\n"
           "                     Quireon Varu\")\n"
           "  --author TEXT      the document's author\n"
           "  --subject TEXT     the document's subject\n"
           "  --keywords TEXT    the document's keywords\n"
           "  --ocr LANGS        make the text searchable: an invisible layer of the words\n"
           "                     Tesseract reads in the languages LANGS (codes joined by '+',\n"
           "                     as eng or eng+deu)\n"
           "  --rotate-by-text   turn each page that lies at 90, 180 or 270 degrees upright\n"
           "                     by its text (before --ocr reads it)\n"
           "  --quiet            no progress messages\n"
           "  --help             show this help\n"
           "  --version          show the version\n"
           "\n"
           "Exit status: 0 every file added and the PDF written; 1 the PDF written but some\n"
           "files not added, or larger than --target-size; 2 a usage error; 3 no PDF written.\n";
}

// RunBatch calls this before the job starts; RunBatchJob does not repeat it. stat follows symbolic
// links, and hard links share an inode, so another name for the same photo is found too.
void CheckOutputIsNoInput(const BatchOptions& options) {
    struct stat output {};
    if (::stat(options.Output.c_str(), &output) != 0) {
        return; // a new file cannot be one of the inputs
    }
    for (const std::string& file : options.Files) {
        struct stat input {};
        // An input that cannot be examined is passed over here; loading it later reports the
        // reason.
        if (::stat(file.c_str(), &input) == 0 && SameFile(input, output)) {
            throw EBatchUsage("--output \"" + options.Output + "\" is the image file \"" + file +
                              "\"; it would be overwritten");
        }
    }
}

namespace {

// One export of the pages into the output file, through the window's export: each page is
// decoded, changed and encoded by the pipeline's workers and placed in the order given. With
// `plan`, page i is written at the resolution, quality and colour mode plan[i] gives. Returns
// the exit status.
int ExportOnce(const BatchOptions& options, const PageImageOperations& operations,
               const std::vector<PageSource>& pages, const std::vector<PagePlan>* plan,
               std::ostream& log) {
    PageExportSettings settings;
    settings.Geometry = GeometryOf(options);
    settings.PaperIndex = options.PaperIndex;
    settings.PageNumbers = options.PageNumbers;
    settings.FileName = options.Output;
    settings.Clock = options.Clock;
    settings.Threads = options.Threads;
    settings.Output = options.Settings;
    const Recipe steps = RecipeOf(options);
    AddTally tally;
    PageExportJob job;
    job.Count = pages.size();
    job.Operations = operations;
    job.Source = [&](std::size_t i) -> const PageSource& { return pages[i]; };
    job.Steps = [&](std::size_t) -> const Recipe& { return steps; };
    // A null bitmap means that the file could not be read; MakePage has then put the reason in
    // `page.Skipped`, from which ReportPage logs it and leaves the page out. `changed` is set when
    // the page was straightened, something that the recipe does not show.
    job.Make = [&](std::size_t i, PipelinePage& page, bool& changed) -> BitmapCache::Bitmap {
        std::optional<TBGRABitmap> bitmap =
            MakePage(operations, steps, pages[i], page, options.Straighten, &changed);
        if (!bitmap)
            return nullptr;
        return std::make_shared<const TBGRABitmap>(std::move(*bitmap));
    };
    if (plan)
        job.Plan = [plan](std::size_t i) { return (*plan)[i]; };
    // Whether a page will be straightened can be told only from its decoded picture, not from its
    // source and recipe.
    job.NeedsPixels = options.Straighten;
    // Left unset when no text option is given. When set, each call makes a new reader, so readers
    // are not shared between calls.
    if (options.Text.Any())
        job.Reader = [&] { return std::make_unique<PageTextReader>(options.Text); };
    job.Placing = [&](std::size_t i, PipelinePage& page) {
        return ReportPage(options, pages[i], page, tally, log);
    };
    // The one status of the whole add, as when the files are added together.
    job.Placed = [&] {
        Progress(options, log, AddStatusText(tally.Added, tally.NotAdded, tally.Damaged));
    };
    const int written = ExportPageJob(
        job, settings, [&](int page) { Progress(options, log, WritingPageText(page)); });
    // Tested on the tally rather than on the status text: with no page added there is no PDF,
    // whatever the number of files given.
    if (tally.Added == 0) {
        log << ProgramName << ": no page to export; \"" << options.Output << "\" is not written\n";
        return BatchExitNotExported;
    }
    Progress(options, log, GeneratedText(written));
    // Damaged pages do not change the status, since they were added; a single unreadable page
    // does.
    return tally.NotAdded > 0 ? BatchExitSomeFilesNotAdded : BatchExitOk;
}

// Every page is decoded once to measure what it costs at each resolution and quality on a
// sample of its rows; the plan from those measures is written, and when the file comes out
// larger than the estimate the plan is made again with the estimates corrected by what the
// write showed. Only the last write's messages reach the log.
int ExportForSize(const BatchOptions& options, const PageImageOperations& operations,
                  const std::vector<PageSource>& pages, std::ostream& log) {
    const std::uint64_t target = options.Settings.targetSize;
    Progress(options, log,
             " Measuring " + std::to_string(pages.size()) + " pages for a file of at most " +
                 std::to_string(target) + " bytes");
    const Recipe steps = RecipeOf(options);
    const PageGeometry geometry = GeometryOf(options);
    // One slot per page, allocated before the workers start. Each worker writes only the slot of
    // its own page, so no lock is needed and the order in which pages finish does not matter.
    std::vector<std::optional<PageCurve>> curves(pages.size());
    // A measured page keeps nothing but its curve: the workers may run far ahead.
    PagePipeline measuring(options.Threads, 16);
    measuring.BeginCostliestFirst([&](std::size_t i) { return PageCost(pages[i]); });
    measuring.Run(
        pages.size(),
        [&](std::size_t i, PipelinePage& page) {
            // Uses the same straightening and steps as the export, so the curve describes the
            // picture that will be written. Reasons for unreadable or damaged files are dropped in
            // this pass, and the export finds them again and reports them once.
            const std::optional<TBGRABitmap> bitmap =
                MakePage(operations, steps, pages[i], page, options.Straighten);
            if (bitmap) {
                curves[i] =
                    MeasurePage(*bitmap, geometry, options.Settings.dpi, options.Settings.color);
            }
        },
        [](std::size_t, PipelinePage&) {});
    // The planner gets only the pages that have a curve, closed up but still in page order;
    // fullPlan relies on that order to undo the closing up.
    std::vector<PageCurve> measured;
    for (const auto& curve : curves) {
        if (curve) {
            measured.push_back(*curve);
        }
    }
    // Pages that could not be measured are not read by the export either: they keep the
    // default settings and are reported there.
    const auto fullPlan = [&](const SizePlan& plan) {
        std::vector<PagePlan> full(pages.size(), PagePlan{options.Settings.dpi, DefaultJpegQuality,
                                                          options.Settings.color});
        // `k` counts measured pages and advances only on those. With page 1 of 0, 1, 2 unreadable,
        // plan entry 0 goes to page 0 and entry 1 to page 2, while page 1 keeps the defaults.
        std::size_t k = 0;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (curves[i]) {
                full[i] = plan.pages[k++];
            }
        }
        return full;
    };
    double scale = 1.0;
    constexpr int Attempts = 3;
    // Makes up to four exports, each replacing the file of the one before. The first three aim at
    // the target, and the fourth has a budget of 0.
    for (int attempt = 0; attempt <= Attempts; ++attempt) {
        // The last attempt is the smallest file the pages make.
        const std::uint64_t budget = attempt == Attempts ? 0 : target;
        const SizePlan plan = PlanForSize(measured, budget, options.PageNumbers, scale);
        const std::vector<PagePlan> full = fullPlan(plan);
        // Holds back the messages of this attempt; they are logged only if its result is final,
        // otherwise the user would read the same page reports several times.
        std::ostringstream attemptLog;
        const int status = ExportOnce(options, operations, pages, &full, attemptLog);
        // The size is asked for only after a successful export, because otherwise the path may
        // name no file or an older one. A failure to read the size throws and ends the job in
        // RunBatchJob.
        const std::uint64_t written =
            status == BatchExitNotExported ? 0 : std::filesystem::file_size(options.Output);
        // Stops when a new plan cannot help: nothing was exported, the file is small enough, the
        // planner already says that the pages do not fit, or the attempts are used up.
        if (status == BatchExitNotExported || written <= target || !plan.fits ||
            attempt == Attempts) {
            log << attemptLog.str();
            if (status == BatchExitNotExported || written <= target) {
                return status;
            }
            log << ProgramName << ": \"" << options.Output << "\" cannot be made as small as "
                << target << " bytes; the smallest it could be made is " << written
                << " bytes, written\n";
            return BatchExitSomeFilesNotAdded;
        }
        // Corrects the estimates by how far the file exceeded them, plus 2 percent to avoid
        // missing narrowly again: 1,100,000 bytes written against 1,000,000 estimated gives 1.1 ×
        // 1.02 = 1.122. It multiplies the old scale because that estimate was already made with
        // it. The minimum of 1 prevents a division by zero.
        scale *= double(written) / double(std::max<std::uint64_t>(plan.estimatedBytes, 1)) * 1.02;
    }
    return BatchExitNotExported; // not reached
}

} // namespace

// Expects options that have passed ParseBatchArguments. Exceptions derived from std::exception end
// here as one log line and the status for no export, including those that MakePage lets through.
int RunBatchJob(const BatchOptions& options, std::ostream& log) {
    // Each page's source says whether it is turned upright, on loading: --rotate and --clean
    // then work on the upright picture.
    const PageImageOperations operations = DefaultPageImageOperations();
    try {
        const std::vector<PageSource> pages = PagesOf(options, operations);
        if (options.Settings.targetSize > 0) {
            return ExportForSize(options, operations, pages, log);
        }
        return ExportOnce(options, operations, pages, nullptr, log);
    } catch (const std::exception& e) {
        log << ProgramName << ": " << e.what() << '\n';
        return BatchExitNotExported;
    }
}

int RunBatch(int argc, char** argv) {
    // Skips the program name; with an argc of 0 the range is simply empty instead of starting past
    // its end.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    BatchOptions options;
    try {
        options = ParseBatchArguments(args);
        if (!options.Help && !options.Version) {
            CheckOutputIsNoInput(options);
        }
    } catch (const EBatchUsage& e) {
        // Errors and progress go to standard error, while help and version that were asked for go
        // to standard output, where they can be piped. With both given, help wins.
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
