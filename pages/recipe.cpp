/*
 * Converts page image steps to and from recipe text and replays that text on a bitmap.
 * PageStep::Text writes a step; StepStarts and LastStepStart find step boundaries by letters and
 * parentheses alone, leaving validation to ParseStep. ApplySteps cuts the text at those boundaries
 * and feeds each parsed step through ApplyStep, so one step's output is the next one's input. The
 * pixel work itself is done by the callbacks in PageImageOperations.
 */
#include "pages/recipe.h"

#include "pages/spool.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace qv {

const std::string& PageSource::ReadPath() const {
    return Copy ? Copy->Path() : FileName;
}

std::uint64_t PageSource::ReadBytes() const {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(ReadPath(), error);
    // On failure file_size returns the largest uintmax_t, which must not pass for a size.
    return error ? 0 : bytes;
}

namespace {

// A straighten's corners are written on this grid: a few digits each, and every value on it
// is a double that the text gives back exactly.
constexpr double CornerGrid = 64.0;

std::invalid_argument NoStep(std::string_view text) {
    return std::invalid_argument("Unknown page recipe step \"" + std::string(text) + "\"");
}

} // namespace

PageStep::PageStep(const SheetCorners& corners) : Kind(RecipeStep::Straighten) {
    // Rounds to the nearest 1/64: 10.3 * 64 = 659.2 becomes 659, stored as 10.296875.
    for (std::size_t i = 0; i < corners.size(); ++i)
        Corners[i] = {std::round(corners[i].X * CornerGrid) / CornerGrid,
                      std::round(corners[i].Y * CornerGrid) / CornerGrid};
}

std::string PageStep::Text() const {
    std::string text(1, static_cast<char>(Kind));
    if (Kind != RecipeStep::Straighten)
        return text;
    text += '(';
    for (const SheetPoint& corner : Corners)
        for (const double value : {corner.X, corner.Y}) {
            // The shortest form of a double takes at most 24 characters, so to_chars cannot run
            // out of room.
            char number[32];
            // Shortest exact form, independent of the locale.
            const auto written = std::to_chars(number, number + sizeof number, value);
            if (text.back() != '(')
                text += ' ';
            text.append(number, written.ptr);
        }
    return text + ')';
}

// "RS(0 0 9 0 9 9 0 9)C" gives 0, 1 and 19. An unclosed parenthesis makes the rest one step, which
// ParseStep then refuses.
std::vector<std::size_t> StepStarts(std::string_view steps) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < steps.size();) {
        starts.push_back(at);
        if (at + 1 < steps.size() && steps[at + 1] == '(') {
            const std::size_t close = steps.find(')', at);
            at = close == std::string_view::npos ? steps.size() : close + 1;
        } else {
            ++at;
        }
    }
    return starts;
}

std::size_t LastStepStart(std::string_view steps) {
    if (steps.empty())
        return 0;
    if (steps.back() != ')')
        return steps.size() - 1;
    // Searching from the end avoids a full scan; the step's letter stands just before its
    // parenthesis.
    const std::size_t open = steps.rfind('(');
    return open == std::string_view::npos || open == 0 ? 0 : open - 1;
}

PageStep ParseStep(std::string_view text) {
    if (text.size() == 1 && (text[0] == 'R' || text[0] == 'L' || text[0] == 'C'))
        return PageStep(static_cast<RecipeStep>(text[0]));
    if (text.size() < 4 || text[0] != 'S' || text[1] != '(' || text.back() != ')')
        throw NoStep(text);
    SheetCorners corners;
    const char* at = text.data() + 2;
    const char* const end = text.data() + text.size() - 1;
    for (SheetPoint& corner : corners)
        for (double* value : {&corner.X, &corner.Y}) {
            // from_chars does not skip leading spaces itself.
            while (at < end && *at == ' ')
                ++at;
            const auto read = std::from_chars(at, end, *value);
            // from_chars also accepts "inf" and "nan", which are no usable corners.
            if (read.ec != std::errc() || !std::isfinite(*value))
                throw NoStep(text);
            at = read.ptr;
        }
    // A ninth number, or even a space before the closing parenthesis, is refused.
    if (at != end)
        throw NoStep(text);
    // Set directly, since the constructor taking corners would round them to the grid again.
    PageStep step;
    step.Kind = RecipeStep::Straighten;
    step.Corners = corners;
    return step;
}

TBGRABitmap StepResult(const PageImageOperations& operations, const PageStep& step,
                       const TBGRABitmap& bitmap) {
    switch (step.Kind) {
    case RecipeStep::TurnClockwise:
        return operations.RotateClockwise(bitmap);
    case RecipeStep::TurnCounterClockwise:
        return operations.RotateCounterClockwise(bitmap);
    case RecipeStep::Clean:
        return operations.Clean(bitmap);
    case RecipeStep::Straighten:
        return operations.Straighten(bitmap, step.Corners);
    }
    throw std::invalid_argument("Unknown page recipe step");
}

void ApplyStep(const PageImageOperations& operations, const PageStep& step, TBGRABitmap& bitmap) {
    // The assignment comes last, so an operation that throws leaves the bitmap unchanged.
    bitmap = StepResult(operations, step, bitmap);
}

void ApplySteps(const PageImageOperations& operations, const Recipe& steps, TBGRABitmap& bitmap) {
    const std::vector<std::size_t> starts = StepStarts(steps);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : steps.size();
        // Parsed only when its turn comes: a bad step throws with the earlier ones already
        // applied.
        ApplyStep(operations, ParseStep(std::string_view(steps).substr(starts[i], end - starts[i])),
                  bitmap);
    }
}

} // namespace qv
