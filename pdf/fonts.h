#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/objects.h"

namespace qv {

// A font of the document. Only the standard fonts (no data embedded) are supported.
class TPDFFont {
public:
    std::string Name;
    bool IsStandard = false;
    // A TrueType file in the document's FontFolder; never set for standard fonts.
    std::string FileName;
    // The invisible text's font (glyphless.h), whose file the writer makes itself.
    bool IsGlyphless = false;
};

class TPDFFontDefs {
public:
    TPDFFont& NewFont();
    std::int64_t IndexOfFont(std::string_view name) const;
    TPDFFont& Item(std::int64_t index) const;
    std::size_t Count() const { return fonts_.size(); }
    void Clear() { fonts_.clear(); }

private:
    std::vector<std::unique_ptr<TPDFFont>> fonts_;
};

using TPDFFontWidths = std::array<std::uint16_t, 256>;

// The fourteen fonts every reader provides; exact, case-sensitive names.
bool IsStandardFontName(std::string_view name);
// Per byte value, in units of 1/1540 of the font size. EPDF for a name that is not standard.
const TPDFFontWidths& StandardFontWidths(std::string_view name);
// Font size times the summed widths of the text's bytes, divided by 1540.
float StandardTextWidth(std::string_view fontName, std::string_view text, float size);

} // namespace qv
