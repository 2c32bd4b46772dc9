#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// The font of invisible text: every glyph is blank, so nothing it shows is ever painted, and
// every glyph has the same advance, so that a word is stretched into its box by the horizontal
// scaling alone. Its codes are the UTF-16 code units of the text (Identity-H), all drawn with
// glyph 1.
inline constexpr const char* GlyphlessFontName = "QuireonInvisibleText";
// In thousandths of the font size: the advance of every glyph, and the font's extent above
// and below the baseline. Ascent minus descent is the whole size, so that a reader's box of a
// word (from the descriptor's ascent and descent) is as high as the font size.
inline constexpr int GlyphlessAdvance = 500;
inline constexpr int GlyphlessAscent = 800;
inline constexpr int GlyphlessDescent = -200;

// A TrueType font file of two blank glyphs (.notdef and the one every code shows) with the
// metrics above. The same bytes every time.
std::vector<std::uint8_t> GlyphlessTrueType();

// The CIDToGIDMap of the font: every two-byte code to glyph 1.
std::vector<std::uint8_t> GlyphlessCidToGidMap();

// The ToUnicode CMap: every code of the Basic Multilingual Plane but the surrogates is the
// character of that number.
std::string GlyphlessToUnicode();

} // namespace qv
