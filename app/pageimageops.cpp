/*
 * Binds the page list's image operations to the imaging functions, so that PageList reaches them
 * only through the callables it is given.
 */
#include "app/pagelist.h"
#include "imaging/clean.h"
#include "imaging/loader.h"
#include "imaging/rotate.h"

namespace qv {

PageImageOperations DefaultPageImageOperations() {
    PageImageOperations ops;
    ops.Load = [](const std::string& path) { return LoadBitmapFromFile(path); };
    ops.CountFrames = [](const std::string& path) { return CountImageFrames(path); };
    ops.LoadFrame = [](const std::string& path, int frame) {
        return LoadBitmapFromFile(path, frame);
    };
    ops.RotateClockwise = [](const TBGRABitmap& b) { return RotateClockwise(b); };
    ops.RotateCounterClockwise = [](const TBGRABitmap& b) { return RotateCounterClockwise(b); };
    // Works in place, unlike the two turns, which return a new bitmap.
    ops.Clean = [](TBGRABitmap& b) { CleanBitmap(b); };
    return ops;
}

} // namespace qv
