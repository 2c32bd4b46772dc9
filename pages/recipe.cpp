#include "pages/recipe.h"

#include "pages/spool.h"

#include <stdexcept>

namespace qv {

const std::string& PageSource::ReadPath() const {
    return Copy ? Copy->Path() : FileName;
}

TBGRABitmap StepResult(const PageImageOperations& operations, RecipeStep step,
                       const TBGRABitmap& bitmap) {
    switch (step) {
    case RecipeStep::TurnClockwise:
        return operations.RotateClockwise(bitmap);
    case RecipeStep::TurnCounterClockwise:
        return operations.RotateCounterClockwise(bitmap);
    case RecipeStep::Clean:
        return operations.Clean(bitmap);
    }
    throw std::invalid_argument("Unknown page recipe step");
}

void ApplyStep(const PageImageOperations& operations, RecipeStep step, TBGRABitmap& bitmap) {
    bitmap = StepResult(operations, step, bitmap);
}

void ApplySteps(const PageImageOperations& operations, const Recipe& steps, TBGRABitmap& bitmap) {
    for (const char step : steps)
        ApplyStep(operations, static_cast<RecipeStep>(step), bitmap);
}

} // namespace qv
