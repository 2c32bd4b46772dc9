#include "pages/recipe.h"

#include "pages/spool.h"

#include <stdexcept>

namespace qv {

const std::string& PageSource::ReadPath() const {
    return Copy ? Copy->Path() : FileName;
}

void ApplyStep(const PageImageOperations& operations, RecipeStep step, TBGRABitmap& bitmap) {
    switch (step) {
    case RecipeStep::TurnClockwise:
        bitmap = operations.RotateClockwise(bitmap);
        return;
    case RecipeStep::TurnCounterClockwise:
        bitmap = operations.RotateCounterClockwise(bitmap);
        return;
    case RecipeStep::Clean:
        operations.Clean(bitmap);
        return;
    }
    throw std::invalid_argument("Unknown page recipe step");
}

void ApplySteps(const PageImageOperations& operations, const Recipe& steps, TBGRABitmap& bitmap) {
    for (const char step : steps)
        ApplyStep(operations, static_cast<RecipeStep>(step), bitmap);
}

} // namespace qv
