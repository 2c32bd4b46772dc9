#pragma once

#include "imaging/bitmap.h"
#include "imaging/loader.h"
#include "straighten/corners.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class SpoolFile;

// What a page's image is made from: the file as the user named it and the private copy of
// its bytes taken when it was added. `Frame` is the image within a file that holds several
// (0 for the first, and for every single-image format).
struct PageSource {
    std::string FileName;
    std::shared_ptr<const SpoolFile> Copy; // null when the operations read FileName itself
    int Frame = 0;
    // Whether the picture is turned upright by the orientation its file records (a phone's
    // EXIF tag) when it is decoded. Fixed when the page is added, so that every decode of the
    // page gives the same picture whatever the setting is by then.
    bool Upright = true;

    // The file the pixels are decoded from: the copy when there is one.
    const std::string& ReadPath() const;
    // That file's size; 0 when it cannot be told.
    std::uint64_t ReadBytes() const;
};

// One change of a page's image, in the order the user made them.
enum class RecipeStep : char {
    TurnClockwise = 'R',
    TurnCounterClockwise = 'L',
    Clean = 'C',
    // The part of the page within four corners made a flat rectangle (see Flatten).
    Straighten = 'S',
};

// One step as the recipe records it: its letter and, for a straighten, its corners in the
// pixels the step starts from.
struct PageStep {
    RecipeStep Kind = RecipeStep::Clean;
    SheetCorners Corners{};

    PageStep() = default;
    // A step that is its letter alone.
    PageStep(RecipeStep kind) : Kind(kind) {} // NOLINT(google-explicit-constructor)
    // A straighten with these corners, placed on a grid of 1/64 pixel, so that the recorded
    // text names exactly the corners the step was made with.
    explicit PageStep(const SheetCorners& corners);

    // The recipe's text of the step: the letter, and for a straighten its corners in
    // parentheses, "S(x y x y x y x y)", written the same in every locale.
    std::string Text() const;
};

// The ordered steps as a text (see PageStep::Text): short, comparable, and usable as a key.
// A recipe of turns and cleaning is a text of step letters.
using Recipe = std::string;

// Where each step of `steps` begins, in order.
std::vector<std::size_t> StepStarts(std::string_view steps);
// Where the last step of `steps` begins; 0 when there is none.
std::size_t LastStepStart(std::string_view steps);
// The one step `text` records. Throws std::invalid_argument when it records none.
PageStep ParseStep(std::string_view text);

// The decoding and pixel work behind the pages. Injectable so that the model can be driven
// with failing, counting or slow stand-ins. Every function may be called on any thread, and
// on several at once.
struct PageImageOperations {
    // Keeps a private copy of the file at `path` (see Spool). Empty: pages read the original
    // file whenever they need their pixels (stand-ins in tests).
    std::function<std::shared_ptr<const SpoolFile>(const std::string& path)> Capture;
    // Decodes image `source.Frame` of the file, turned upright when `source.Upright` says so.
    // A decoder that reads past damage tells this thread's DecodeDamageListener.
    std::function<TBGRABitmap(const PageSource& source)> Load;
    // A picture of the same image, small where that costs less: no larger than needed to
    // cover `least`, or fitting its longer side (see LoadReducedBitmapFromFile), upright as
    // Load gives it, with the size Load's bitmap has; it fails, and reports damage, where Load
    // would. Empty: Load.
    std::function<ReducedBitmap(const PageSource& source, ImageSize least)> LoadReduced;
    // How many images the file holds as pages (a multi-page TIFF). Empty: one per file.
    std::function<int(const PageSource& source)> CountFrames;
    std::function<TBGRABitmap(const TBGRABitmap&)> RotateClockwise;
    std::function<TBGRABitmap(const TBGRABitmap&)> RotateCounterClockwise;
    std::function<TBGRABitmap(const TBGRABitmap&)> Clean;
    // The part of the bitmap within the corners as a flat page (see Flatten).
    std::function<TBGRABitmap(const TBGRABitmap&, const SheetCorners&)> Straighten;
    // Appends the page's JPEG file to `out`.
    std::function<void(const TBGRABitmap&, std::vector<std::uint8_t>& out)> Encode;
};

// The result of one step on `bitmap`, a new bitmap; `bitmap` stays as it is.
TBGRABitmap StepResult(const PageImageOperations& operations, const PageStep& step,
                       const TBGRABitmap& bitmap);

// Applies one step to `bitmap` (replaced by its result).
void ApplyStep(const PageImageOperations& operations, const PageStep& step, TBGRABitmap& bitmap);

// Applies `steps` in order. Replay is deterministic: the result has bit for bit the pixels
// the steps gave when the user made them.
void ApplySteps(const PageImageOperations& operations, const Recipe& steps, TBGRABitmap& bitmap);

} // namespace qv
