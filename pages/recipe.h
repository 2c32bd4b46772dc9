#pragma once

#include "imaging/bitmap.h"
#include "imaging/loader.h"

#include <functional>
#include <memory>
#include <string>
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
};

// One change of a page's image, in the order the user made them.
enum class RecipeStep : char {
    TurnClockwise = 'R',
    TurnCounterClockwise = 'L',
    Clean = 'C',
};

// The ordered steps as a text of step letters: short, comparable, and usable as a key.
using Recipe = std::string;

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
    // A picture of the same image, decoded no larger than needed to cover `least` where
    // that costs less (see LoadReducedBitmapFromFile), upright as Load gives it, with the
    // size Load's bitmap has; it fails, and reports damage, where Load would. Empty: Load.
    std::function<ReducedBitmap(const PageSource& source, ImageSize least)> LoadReduced;
    // How many images the file holds as pages (a multi-page TIFF). Empty: one per file.
    std::function<int(const PageSource& source)> CountFrames;
    std::function<TBGRABitmap(const TBGRABitmap&)> RotateClockwise;
    std::function<TBGRABitmap(const TBGRABitmap&)> RotateCounterClockwise;
    std::function<TBGRABitmap(const TBGRABitmap&)> Clean;
    // Appends the page's JPEG file to `out`.
    std::function<void(const TBGRABitmap&, std::vector<std::uint8_t>& out)> Encode;
};

// The result of one step on `bitmap`, a new bitmap; `bitmap` stays as it is.
TBGRABitmap StepResult(const PageImageOperations& operations, RecipeStep step,
                       const TBGRABitmap& bitmap);

// Applies one step to `bitmap` (replaced by its result).
void ApplyStep(const PageImageOperations& operations, RecipeStep step, TBGRABitmap& bitmap);

// Applies `steps` in order. Replay is deterministic: the result has bit for bit the pixels
// the steps gave when the user made them.
void ApplySteps(const PageImageOperations& operations, const Recipe& steps, TBGRABitmap& bitmap);

} // namespace qv
