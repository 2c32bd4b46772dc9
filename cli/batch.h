#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/batch_main.h"
#include "export/page_image.h"
#include "pages/pagetext.h"
#include "pages/pipeline.h"
#include "pdf/document.h"

namespace qv {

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

// Reads the arguments after the program name. Throws EBatchUsage.
BatchOptions ParseBatchArguments(const std::vector<std::string>& args);

// Refuses (EBatchUsage) an output that is one of the input files, by device and inode, so
// also through a symbolic or hard link: writing it would destroy the photo.
void CheckOutputIsNoInput(const BatchOptions& options);

// Adds the files, applies the options and exports, writing progress and problems to `log`.
// Returns the exit status.
int RunBatchJob(const BatchOptions& options, std::ostream& log);

} // namespace qv
