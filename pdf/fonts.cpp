/*
 * Keeps a document's list of fonts and answers questions about the standard ones. A font enters
 * the list blank, is filled in by the caller through the returned reference, and can later be
 * found by name, which gives the index that fetches it again. The standard-font functions never
 * touch that list: they work from constant tables, so they can be called before a font is added.
 */
#include "pdf/fonts.h"

#include <algorithm>

namespace qv {

namespace {

constexpr std::string_view kStandardFontNames[] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats"};

// Indexed by byte value, sixteen to a row, so the third row starts at the space (32). "A" is byte
// 65, the second entry of the fifth row: 1366.
constexpr TPDFFontWidths kHelveticaWidths = {
    1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536,
    1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536,
    569,  569,  727,  1139, 1139, 1821, 1366, 391,  682,  682,  797,  1196, 569,  682,  569,  569,
    1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 1139, 569,  569,  1196, 1196, 1196, 1139,
    2079, 1366, 1366, 1479, 1479, 1366, 1251, 1593, 1479, 569,  1024, 1366, 1139, 1706, 1479, 1593,
    1366, 1593, 1479, 1366, 1251, 1479, 1366, 1933, 1366, 1366, 1251, 569,  569,  569,  961,  1139,
    682,  1139, 1139, 1024, 1139, 1139, 569,  1139, 1139, 455,  455,  1024, 455,  1706, 1139, 1139,
    1139, 1139, 682,  1024, 569,  1139, 1024, 1479, 1024, 1024, 1024, 684,  532,  684,  1196, 1536,
    1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536,
    1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536, 1536,
    569,  682,  1139, 1139, 1139, 1139, 532,  1139, 682,  1509, 758,  1139, 1196, 682,  1509, 1131,
    819,  1124, 682,  682,  682,  1180, 1100, 682,  682,  682,  748,  1139, 1708, 1708, 1708, 1251,
    1366, 1366, 1366, 1366, 1366, 1366, 2048, 1479, 1366, 1366, 1366, 1366, 569,  569,  569,  569,
    1479, 1479, 1593, 1593, 1593, 1593, 1593, 1196, 1593, 1479, 1479, 1479, 1479, 1366, 1366, 1251,
    1139, 1139, 1139, 1139, 1139, 1139, 1821, 1024, 1139, 1139, 1139, 1139, 569,  569,  569,  569,
    1139, 1139, 1139, 1139, 1139, 1139, 1139, 1124, 1251, 1139, 1139, 1139, 1139, 1024, 1139, 1024};

constexpr TPDFFontWidths FilledWidths(std::uint16_t width) {
    TPDFFontWidths table{};
    for (auto& w : table)
        w = width;
    return table;
}

// Every Courier glyph has the same advance.
constexpr TPDFFontWidths kCourierWidths = FilledWidths(1229);

} // namespace

// Each font has its own allocation, so the reference stays valid while the list grows, until Clear
// destroys the font.
TPDFFont& TPDFFontDefs::NewFont() {
    fonts_.push_back(std::make_unique<TPDFFont>());
    return *fonts_.back();
}

// Scans from the front, so of two fonts with the same name the earlier is found. Test for -1
// before passing the result to Item, which throws on it.
std::int64_t TPDFFontDefs::IndexOfFont(std::string_view name) const {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i]->Name == name)
            return static_cast<std::int64_t>(i);
    return -1;
}

TPDFFont& TPDFFontDefs::Item(std::int64_t index) const {
    // Has to come before the cast, which would turn -1 into a huge position.
    CheckListIndex(index, fonts_.size());
    return *fonts_[static_cast<std::size_t>(index)];
}

bool IsStandardFontName(std::string_view name) {
    return std::find(std::begin(kStandardFontNames), std::end(kStandardFontNames), name) !=
           std::end(kStandardFontNames);
}

const TPDFFontWidths& StandardFontWidths(std::string_view name) {
    // Comes before the prefix test, so that "Courier-Light" throws instead of getting the Courier
    // table.
    if (!IsStandardFontName(name))
        throw EPDF("Unknown standard PDF font name <" + std::string(name) + ">.");
    if (name.starts_with("Courier"))
        return kCourierWidths;
    // Only the Helvetica widths are used (for page numbers); the other proportional fonts
    // share them as an estimate, since nothing of this program measures text in them.
    return kHelveticaWidths;
}

} // namespace qv
