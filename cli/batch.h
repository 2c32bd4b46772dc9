#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout/page_image.h"
#include "pages/pagetext.h"
#include "pages/pipeline.h"
#include "pdf/document.h"

namespace qv {

// Exit statuses of the batch command line.
inline constexpr int BatchExitOk = 0;
inline constexpr int BatchExitSomeFilesNotAdded = 1;
inline constexpr int BatchExitUsage = 2;
inline constexpr int BatchExitNotExported = 3;

// A command line the batch mode cannot run; the text says what is wrong with it.
class EBatchUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BatchOptions {
    std::string Output;
    std::vector<std::string> Files;
    int PaperIndex = 4; // Letter portrait, as the window starts
    int MarginTop = 10;
    int MarginLeft = 10;
    int MarginRight = 10;
    int MarginBottom = 10;
    bool PageNumbers = false;
    bool Clean = false;
    // Each page's sheet of paper cut out and made flat, or a scan turned level, before the
    // turn and cleaning; a page with neither is left as it is.
    bool Straighten = false;
    int Rotate = 0;         // 1 clockwise, -1 counter-clockwise, 0 none
    bool AutoOrient = true; // JPEGs turned upright by their EXIF orientation on loading
    // Colour mode, resolution, quality, kept JPEGs, file size and document information.
    OutputSettings Settings;
    // The invisible text layer's languages (--ocr) and pages turned upright by their text
    // (--rotate-by-text).
    PageTextSettings Text;
    bool Quiet = false;
    bool Help = false;
    bool Version = false;
    // Threads that decode files and encode pages; 0 = one per core, 1 = all on the caller.
    int Threads = 0;

    // Where the PDF learns the time (creation date, file ID); empty = the system's.
    TPDFClock Clock;
};

// Whether the program was started as a batch command (--output, --help or --version among
// its arguments) rather than as the desktop program.
bool IsBatchInvocation(int argc, char** argv);

// Reads the arguments after the program name. Throws EBatchUsage.
BatchOptions ParseBatchArguments(const std::vector<std::string>& args);

// The usage error of an option given to the desktop program, which takes image files only:
// the options belong to the batch mode and need --output.
EBatchUsage OptionWithoutOutput(const std::string& argument);

// Checks the desktop program's arguments before the window system is touched, so that a
// usage error needs no display: Qt's own options (-platform NAME, -style NAME, ... with one
// or two dashes) pass, as does everything after "--"; any other argument that begins with a
// dash throws OptionWithoutOutput.
void CheckWindowArguments(int argc, char** argv);

// The help text, "Usage: ..." first.
std::string BatchUsageText();

// Refuses (EBatchUsage) an output that is one of the input files, by device and inode, so
// also through a symbolic or hard link: writing it would destroy the photo.
void CheckOutputIsNoInput(const BatchOptions& options);

// Adds the files, applies the options and exports, writing progress and problems to `log`.
// Returns the exit status.
int RunBatchJob(const BatchOptions& options, std::ostream& log);

// The whole command: parse, run, report. Creates no window and needs no display.
int RunBatch(int argc, char** argv);

} // namespace qv
