#include "pdf/glyphless.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace qv {

namespace {

constexpr int GlyphCount = 2;
constexpr int UnitsPerEm = 1000;

class Writer {
public:
    void U16(int value) {
        bytes_.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    void U32(std::uint32_t value) {
        U16(static_cast<int>(value >> 16));
        U16(static_cast<int>(value & 0xFFFF));
    }
    void Tag(std::string_view tag) { bytes_.insert(bytes_.end(), tag.begin(), tag.end()); }
    void Bytes(const std::vector<std::uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void PadTo4() {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
    }
    std::vector<std::uint8_t>& Result() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

std::uint32_t CheckSum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < bytes.size() ? bytes[i + k] : 0u);
        sum += word;
    }
    return sum;
}

std::vector<std::uint8_t> Head() {
    Writer w;
    w.U32(0x00010000); // version
    w.U32(0x00010000); // font revision
    w.U32(0);          // checkSumAdjustment, set once the file is complete
    w.U32(0x5F0F3CF5); // magic number
    w.U16(0x000B);     // baseline at y 0, left side bearing at x 0, integer scaling
    w.U16(UnitsPerEm);
    for (int i = 0; i < 4; ++i)
        w.U32(0); // created and modified: none, for the same bytes every time
    w.U16(0);     // xMin
    w.U16(GlyphlessDescent & 0xFFFF);
    w.U16(GlyphlessAdvance);
    w.U16(GlyphlessAscent);
    w.U16(0); // macStyle
    w.U16(8); // lowestRecPPEM
    w.U16(2); // fontDirectionHint
    w.U16(0); // short loca offsets
    w.U16(0); // glyphDataFormat
    return std::move(w.Result());
}

std::vector<std::uint8_t> HorizontalHeader() {
    Writer w;
    w.U32(0x00010000);
    w.U16(GlyphlessAscent);
    w.U16(GlyphlessDescent & 0xFFFF);
    w.U16(0); // line gap
    w.U16(GlyphlessAdvance);
    w.U16(0); // min left side bearing
    w.U16(0); // min right side bearing
    w.U16(0); // x max extent
    w.U16(1); // caret slope rise
    w.U16(0); // caret slope run
    for (int i = 0; i < 6; ++i)
        w.U16(0); // caret offset, reserved, metric data format
    w.U16(GlyphCount);
    return std::move(w.Result());
}

std::vector<std::uint8_t> HorizontalMetrics() {
    Writer w;
    for (int g = 0; g < GlyphCount; ++g) {
        w.U16(GlyphlessAdvance);
        w.U16(0);
    }
    return std::move(w.Result());
}

std::vector<std::uint8_t> MaximumProfile() {
    Writer w;
    w.U32(0x00010000);
    w.U16(GlyphCount);
    for (int i = 0; i < 4; ++i)
        w.U16(0); // points and contours, simple and composite
    w.U16(2);     // zones
    for (int i = 0; i < 8; ++i)
        w.U16(0);
    return std::move(w.Result());
}

// Every glyph is empty: its data starts where the next one's does.
std::vector<std::uint8_t> Locations() {
    Writer w;
    for (int g = 0; g <= GlyphCount; ++g)
        w.U16(0);
    return std::move(w.Result());
}

// Windows Unicode with only the closing segment: no character has a glyph of its own; PDF
// readers reach the glyph through the CIDToGIDMap.
std::vector<std::uint8_t> CharacterMap() {
    Writer w;
    w.U16(0); // version
    w.U16(1); // subtables
    w.U16(3);
    w.U16(1);
    w.U32(12);
    w.U16(4);  // format
    w.U16(24); // length
    w.U16(0);  // language
    w.U16(2);  // segCountX2
    w.U16(2);  // searchRange
    w.U16(0);  // entrySelector
    w.U16(0);  // rangeShift
    w.U16(0xFFFF);
    w.U16(0); // reserved
    w.U16(0xFFFF);
    w.U16(1); // id delta
    w.U16(0); // id range offset
    return std::move(w.Result());
}

std::vector<std::uint8_t> Names() {
    const std::array<std::pair<int, std::string_view>, 4> names{
        {{1, GlyphlessFontName}, {2, "Regular"}, {4, GlyphlessFontName}, {6, GlyphlessFontName}}};
    Writer w;
    w.U16(0);
    w.U16(static_cast<int>(names.size()));
    w.U16(6 + 12 * static_cast<int>(names.size()));
    int offset = 0;
    for (const auto& [id, text] : names) {
        w.U16(3);      // Windows
        w.U16(1);      // Unicode BMP
        w.U16(0x0409); // English
        w.U16(id);
        w.U16(2 * static_cast<int>(text.size()));
        w.U16(offset);
        offset += 2 * static_cast<int>(text.size());
    }
    for (const auto& entry : names)
        for (const char c : entry.second)
            w.U16(static_cast<unsigned char>(c));
    return std::move(w.Result());
}

std::vector<std::uint8_t> PostScript() {
    Writer w;
    w.U32(0x00030000); // no glyph names
    w.U32(0);          // italic angle
    w.U16(-100 & 0xFFFF);
    w.U16(50);
    w.U32(1); // fixed pitch
    for (int i = 0; i < 4; ++i)
        w.U32(0);
    return std::move(w.Result());
}

} // namespace

std::vector<std::uint8_t> GlyphlessTrueType() {
    // Sorted by tag, as the table directory must be.
    const std::array<std::pair<std::string_view, std::vector<std::uint8_t>>, 9> tables{{
        {"cmap", CharacterMap()},
        {"glyf", {}},
        {"head", Head()},
        {"hhea", HorizontalHeader()},
        {"hmtx", HorizontalMetrics()},
        {"loca", Locations()},
        {"maxp", MaximumProfile()},
        {"name", Names()},
        {"post", PostScript()},
    }};
    const int count = static_cast<int>(tables.size());
    int power = 1;
    int log2 = 0;
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    Writer w;
    w.U32(0x00010000);
    w.U16(count);
    w.U16(power * 16);
    w.U16(log2);
    w.U16(count * 16 - power * 16);
    std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(count);
    std::size_t headAt = 0;
    for (const auto& [tag, bytes] : tables) {
        if (tag == "head")
            headAt = offset;
        w.Tag(tag);
        w.U32(CheckSum(bytes));
        w.U32(offset);
        w.U32(static_cast<std::uint32_t>(bytes.size()));
        offset += static_cast<std::uint32_t>((bytes.size() + 3) / 4 * 4);
    }
    for (const auto& entry : tables) {
        w.Bytes(entry.second);
        w.PadTo4();
    }
    std::vector<std::uint8_t> file = std::move(w.Result());
    const std::uint32_t adjustment = 0xB1B0AFBAu - CheckSum(file);
    for (int k = 0; k < 4; ++k)
        file[headAt + 8 + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(adjustment >> (24 - 8 * k));
    return file;
}

std::vector<std::uint8_t> GlyphlessCidToGidMap() {
    std::vector<std::uint8_t> map(2 * 65536);
    for (std::size_t i = 1; i < map.size(); i += 2)
        map[i] = 1;
    return map;
}

std::string GlyphlessToUnicode() {
    std::string cmap = "/CIDInit /ProcSet findresource begin\n"
                       "12 dict begin\n"
                       "begincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n"
                       "/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    // A range may only vary the last byte of its destination, and a section holds at most 100
    // ranges: one range per high byte, the surrogates left out.
    std::vector<int> highs;
    for (int high = 0; high < 256; ++high)
        if (high < 0xD8 || high > 0xDF)
            highs.push_back(high);
    for (std::size_t first = 0; first < highs.size(); first += 100) {
        const std::size_t last = std::min(highs.size(), first + 100);
        cmap += std::to_string(last - first) + " beginbfrange\n";
        for (std::size_t i = first; i < last; ++i) {
            char line[40];
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[i], highs[i],
                          highs[i]);
            cmap += line;
        }
        cmap += "endbfrange\n";
    }
    cmap += "endcmap\n"
            "CMapName currentdict /CMap defineresource pop\n"
            "end\n"
            "end\n";
    return cmap;
}

} // namespace qv
