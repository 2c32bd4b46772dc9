#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qv {

// One row of the paper list. Rows alternate portrait (even index) and landscape (odd
// index), so the index alone tells the orientation and index / 2 the sheet.
struct PaperSize {
    std::string_view ComboItem; // UTF-8, the name, two spaces and a tall or wide block
    float WidthMm;
    float HeightMm;
};

inline constexpr int PaperSizeCount = 8;
// The window starts with Letter portrait.
inline constexpr int InitialPaperIndex = 4;

// The paper list of the window. (The PDF writer's `PaperSizes` is the writer's own table of
// paper types in points.)
extern const std::array<PaperSize, PaperSizeCount> PaperTable;

constexpr bool IsPaperIndex(int index) noexcept {
    return index >= 0 && index < PaperSizeCount;
}
constexpr bool IsLandscapeIndex(int index) noexcept {
    return index % 2 != 0;
}

// Millimetres to dots at `dpi` dots per inch: the product in single precision, the
// division in double, the result rounded to single (the numbers the preview and the PDF
// share depend on exactly this order).
float DotsFromMm(float mm, std::int32_t dpi) noexcept;
// Dots to millimetres, computed in double and rounded to single.
float MmFromDots(float dots, std::int32_t dpi) noexcept;

// Advance widths of Helvetica in 1/2048 em, indexed by a byte of text.
extern const std::array<std::int32_t, 256> CharWidths;

// Width estimate of `text` at `fontSize`, used as points. The divisor is 1540, not 2048:
// the PDF writer estimates text widths the same way, and page numbers are placed with it.
float PageNumberWidth(std::string_view text, std::int32_t fontSize) noexcept;

} // namespace qv
