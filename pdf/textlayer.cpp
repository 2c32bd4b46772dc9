#include "pdf/textlayer.h"

#include <algorithm>
#include <cstdio>

#include "pdf/glyphless.h"

namespace qv {

namespace {

constexpr std::uint32_t Replacement = 0xFFFD;

// The next code point of `text` from `at`, which moves past it; Replacement for bytes that are
// not UTF-8.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at++);
    if (lead < 0x80)
        return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
    if (extra < 0 || lead > 0xF4)
        return Replacement;
    std::uint32_t code = lead & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if (at >= text.size() || (byte(at) & 0xC0) != 0x80)
            return Replacement;
        code = (code << 6) | (byte(at++) & 0x3F);
    }
    return code;
}

// An em of the glyph-less font in text space units: the font size times this is the advance
// of one code unit.
constexpr float AdvancePerSize = GlyphlessAdvance / 1000.0f;
constexpr float DescentPerSize = -GlyphlessDescent / 1000.0f;
// Scaling of a space in a gap narrower than nothing (boxes that touch or overlap).
constexpr float NarrowestSpace = 1.0f;

// The height of each block's words: the median of their boxes' heights, in image pixels.
// Readers put words in one line and lines in one block only when their font sizes agree, so
// the words of a block share one size, each centred on its own box; the median keeps the boxes
// of short words ("one", "a") and tall ones ("(Typ)") close to their ink.
std::vector<float> BlockHeights(const std::vector<TPDFImageWord>& words) {
    std::vector<float> heights(words.size());
    for (std::size_t first = 0; first < words.size();) {
        std::size_t end = first;
        std::vector<float> block;
        while (end < words.size() && words[end].Block == words[first].Block) {
            block.push_back(words[end].Bottom - words[end].Top);
            ++end;
        }
        std::nth_element(block.begin(), block.begin() + block.size() / 2, block.end());
        std::fill(heights.begin() + first, heights.begin() + end, block[block.size() / 2]);
        first = end;
    }
    return heights;
}

} // namespace

std::string GlyphlessHex(std::string_view utf8, int& units) {
    std::string hex;
    units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        std::uint32_t code = NextCodePoint(utf8, at);
        if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            continue;
        if (code > 0xFFFF || (code >= 0xD800 && code < 0xE000))
            code = Replacement;
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(code));
        hex += unit;
        ++units;
    }
    return hex;
}

TPDFTextLayer::TPDFTextLayer(TPDFDocument* document, std::int32_t fontIndex, TPDFImageText text,
                             TPDFCoord position, TPDFCoord size)
    : TPDFDocumentObject(document), fontIndex_(fontIndex), text_(std::move(text)),
      position_(position), size_(size) {}

// The text state (render mode, scaling, font) belongs to the graphics state: the layer keeps
// it between q and Q, so that text after it (the page number) is drawn as before.
void TPDFTextLayer::Write(ByteStream& stream) {
    if (text_.Empty())
        return;
    const float xScale = size_.X / float(text_.Width);
    const float yScale = size_.Y / float(text_.Height);
    const std::string font = "/F" + std::to_string(fontIndex_) + " ";
    const std::vector<TPDFImageWord>& words = text_.Words;
    const std::vector<float> heights = BlockHeights(words);
    WriteRaw("q\r\nBT\r\n3 Tr\r\n", stream);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const TPDFImageWord& word = words[i];
        int units = 0;
        const std::string hex = GlyphlessHex(word.Text, units);
        const float left = position_.X + word.Left * xScale;
        const float right = position_.X + word.Right * xScale;
        const float middle = position_.Y + size_.Y - (word.Top + word.Bottom) / 2 * yScale;
        const float fontSize = heights[i] * yScale;
        if (units == 0 || fontSize <= 0 || right <= left)
            continue;
        const float natural = float(units) * AdvancePerSize * fontSize;
        const float baseline = middle - fontSize / 2 + DescentPerSize * fontSize;
        WriteRaw(font + FormatNumber(fontSize) + " Tf " +
                     FormatNumber(100 * (right - left) / natural) + " Tz 1 0 0 1 " +
                     FormatNumber(left) + " " + FormatNumber(baseline) + " Tm <" + hex + "> Tj",
                 stream);
        // A space glyph over the gap to the next word of the line, so that a reader copying the
        // text finds one there, whatever it makes of the distance.
        if (i + 1 < words.size() && words[i + 1].Line == word.Line) {
            const float gap = position_.X + words[i + 1].Left * xScale - right;
            const float scale = gap > 0 ? 100 * gap / (AdvancePerSize * fontSize) : NarrowestSpace;
            WriteRaw(" " + FormatNumber(std::max(scale, NarrowestSpace)) + " Tz <0020> Tj", stream);
        }
        WriteRaw("\r\n", stream);
    }
    WriteRaw("ET\r\nQ\r\n", stream);
}

} // namespace qv
