#include "app/pagelist.h"
#include "imaging/clean.h"
#include "imaging/loader.h"
#include "imaging/rotate.h"

namespace qv {

PageImageOperations DefaultPageImageOperations() {
    PageImageOperations ops;
    ops.Load = [](const std::string& path) { return LoadBitmapFromFile(path); };
    ops.RotateClockwise = [](const TBGRABitmap& b) { return RotateClockwise(b); };
    ops.RotateCounterClockwise = [](const TBGRABitmap& b) { return RotateCounterClockwise(b); };
    ops.Clean = [](TBGRABitmap& b) { CleanBitmap(b); };
    return ops;
}

} // namespace qv
