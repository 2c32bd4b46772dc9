/*
 * Decodes XPM text into a bitmap. The text is first cut into its data strings: one of values, then
 * the colour lines, then the pixel rows. The colour lines fill a table from pixel characters to
 * colour, and each row is then looked up in it piece by piece. Strings, words and table keys are
 * views into the bytes read from the stream, so those bytes must stay alive until the last row is
 * done. The counts are checked against the strings and the file size before the bitmap is sized.
 */
#include "imaging/decoders.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

namespace {

// XPM3 is C source: the data are the string literals, in order, outside comments. XPM2 is
// the same data as plain lines after its "! XPM2" line.
std::vector<std::string_view> XpmStrings(std::string_view text, bool xpm2) {
    std::vector<std::string_view> out;
    if (xpm2) {
        std::size_t pos = text.find('\n');
        // A final newline adds no empty string, but a blank line in between does, and so counts as
        // a colour line or row.
        while (pos != std::string_view::npos && pos + 1 < text.size()) {
            const std::size_t start = pos + 1;
            pos = text.find('\n', start);
            std::string_view line =
                text.substr(start, pos == std::string_view::npos ? pos : pos - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            out.push_back(line);
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            // An unclosed comment ends the scan with the strings found so far, while an unclosed
            // string throws.
            if (end == std::string_view::npos)
                break;
            i = end + 1;
        } else if (text[i] == '"') {
            const std::size_t end = text.find('"', i + 1);
            if (end == std::string_view::npos)
                ThrowTruncated();
            out.push_back(text.substr(i + 1, end - i - 1));
            // Stops on the closing quote, which the loop's ++i then passes; otherwise that quote
            // would open a new string.
            i = end;
        }
    }
    return out;
}

std::vector<std::string_view> Words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            ++i;
        // Trailing blanks leave i at start, and no empty word is added.
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int Hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Setting this bit folds 'A' to 'F' onto 'a' to 'f', so both cases are accepted.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "#RGB", "#RRGGBB", "#RRRGGGBBB" or "#RRRRGGGGBBBB": the top 8 bits of each component.
bool ParseHex(std::string_view v, TBGRAPixel& out) {
    // The caller must pass at least the '#', or the subtraction wraps.
    const std::size_t digits = v.size() - 1;
    if (digits == 0 || digits % 3 != 0 || digits > 12)
        return false;
    const std::size_t n = digits / 3;
    unsigned c[3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
        unsigned value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int d = Hex(v[1 + k * n + i]);
            if (d < 0)
                return false;
            value = value << 4 | static_cast<unsigned>(d);
        }
        // One digit is spread over the whole byte, so "f" gives 15 * 17 = 255. Longer components
        // drop their low digits: "abc" is shifted right by 4 to give 0xab.
        c[k] = n == 1 ? value * 17 : value >> (4 * (n - 2));
    }
    out = TBGRAPixel{static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[1]),
                     static_cast<std::uint8_t>(c[0]), 255};
    return true;
}

// The colour names that drawing programs write; unknown names give black.
TBGRAPixel ParseColour(std::string_view value) {
    TBGRAPixel colour{0, 0, 0, 255};
    const std::string name = Lower(value);
    if (name == "none")
        return BGRATransparent;
    if (!name.empty() && name[0] == '#') {
        // The result can be ignored, because on failure ParseHex leaves the colour black.
        ParseHex(name, colour);
        return colour;
    }
    struct Named {
        const char* name;
        std::uint8_t r, g, b;
    };
    static constexpr Named names[] = {
        {"black", 0, 0, 0},       {"white", 255, 255, 255}, {"red", 255, 0, 0},
        {"green", 0, 255, 0},     {"blue", 0, 0, 255},      {"yellow", 255, 255, 0},
        {"cyan", 0, 255, 255},    {"magenta", 255, 0, 255}, {"gray", 190, 190, 190},
        {"grey", 190, 190, 190},  {"orange", 255, 165, 0},  {"brown", 165, 42, 42},
        {"purple", 160, 32, 240}, {"pink", 255, 192, 203},
    };
    for (const Named& n : names)
        if (name == n.name)
            return TBGRAPixel{n.b, n.g, n.r, 255};
    // "gray0" to "gray100" in steps of one percent.
    if ((name.rfind("gray", 0) == 0 || name.rfind("grey", 0) == 0) && name.size() > 4 &&
        name.size() <= 7 && name.find_first_not_of("0123456789", 4) == std::string::npos) {
        // At most three digits get here, so stoi cannot overflow. The 50 rounds to nearest:
        // "gray50" gives 12800 / 100 = 128. Numbers above 100 count as 100 and give 255.
        const int percent = std::min(std::stoi(name.substr(4)), 100);
        const auto v = static_cast<std::uint8_t>((percent * 255 + 50) / 100);
        return TBGRAPixel{v, v, v, 255};
    }
    return colour;
}

// A colour line: the pixel's characters, then pairs of key and value. The colour visual
// ("c") wins over grey ("g", "g4") and monochrome ("m"); the symbolic name ("s") is skipped.
TBGRAPixel ColourOf(std::string_view colourText) {
    const std::vector<std::string_view> words = Words(colourText);
    std::string best;
    int bestRank = 0;
    for (std::size_t i = 0; i < words.size();) {
        const std::string key = Lower(words[i]);
        int rank = key == "c"    ? 4
                   : key == "g"  ? 3
                   : key == "g4" ? 2
                   : key == "m"  ? 1
                   : key == "s"  ? 0
                                 : -1;
        // Happens only before the first key, because a value takes all words up to the next key.
        if (rank < 0) {
            ++i;
            continue;
        }
        std::string value;
        std::size_t j = i + 1;
        // Names may hold spaces ("light blue"): the value runs to the next key.
        for (; j < words.size(); ++j) {
            const std::string w = Lower(words[j]);
            if (w == "c" || w == "g" || w == "g4" || w == "m" || w == "s")
                break;
            value += (value.empty() ? "" : " ") + std::string(words[j]);
        }
        // The strict comparison keeps the first of two equal keys and never lets "s" in, whose
        // rank is 0. With "m white c red", white is taken at rank 1 and then replaced by red at
        // rank 4.
        if (rank > bestRank && !value.empty()) {
            best = value;
            bestRank = rank;
        }
        i = j;
    }
    // Spaces are dropped so that "gray 50" is looked up as "gray50". A line with no usable key
    // ends up black.
    std::string compact;
    for (char c : best)
        if (c != ' ')
            compact += c;
    return ParseColour(compact);
}

} // namespace

void DecodeXpm(std::istream& stream, TBGRABitmap& bitmap) {
    const StreamBytes data = ReadRemaining(stream);
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const bool xpm2 = text.rfind("! XPM2", 0) == 0;
    if (!xpm2 && text.find("XPM") == std::string_view::npos)
        ThrowWrongFormat();
    const std::vector<std::string_view> strings = XpmStrings(text, xpm2);
    if (strings.empty())
        ThrowCorrupt("XPM values missing");

    const std::vector<std::string_view> values = Words(strings[0]);
    if (values.size() < 4)
        ThrowCorrupt("XPM values missing");
    std::uint64_t v[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::string_view word = values[static_cast<std::size_t>(i)];
        // At most nine digits keep stoull from failing, and keep the sum of the counts and width *
        // height within 64 bits. A sign is refused as well.
        if (word.size() > 9 || word.find_first_not_of("0123456789") != std::string_view::npos)
            ThrowCorrupt("Invalid XPM values");
        v[i] = std::stoull(std::string(word));
    }
    const std::uint64_t width = v[0], height = v[1], colours = v[2], cpp = v[3];
    if (cpp == 0 || cpp > 8)
        ThrowCorrupt("Invalid XPM characters per pixel");
    // The colour and row loops index strings without further checks and rely on this.
    if (strings.size() < 1 + colours + height)
        ThrowTruncated();
    if (width * height > 0x7FFFFFFF)
        throw EImageError("Image too big"); // before the product below can overflow
    // Every row string must hold width * cpp characters of the file.
    if (width * cpp * height > data.size())
        ThrowTruncated();

    // Views are hashed by their characters, so a piece of a row finds its colour without a copy.
    std::unordered_map<std::string_view, TBGRAPixel> table;
    for (std::uint64_t i = 0; i < colours; ++i) {
        const std::string_view line = strings[1 + i];
        if (line.size() < cpp)
            ThrowCorrupt("Invalid XPM colour");
        // The key is cut by position, not by words, since a space may be a pixel character: with
        // cpp 1, "  c None" has the key " ". A repeated key takes the later colour.
        table[line.substr(0, cpp)] = ColourOf(line.substr(cpp));
    }
    SetDecodedSize(bitmap, width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::string_view row = strings[1 + colours + y];
        // A longer row is accepted and its tail ignored; in a shorter one, substr would cut a
        // short key or throw.
        if (row.size() < width * cpp)
            ThrowTruncated();
        TBGRAPixel* dst = bitmap.ScanLine(static_cast<int>(y));
        for (std::uint64_t x = 0; x < width; ++x) {
            // Uses find because operator[] would add unknown characters to the table instead of
            // letting them be refused.
            const auto found = table.find(row.substr(x * cpp, cpp));
            if (found == table.end())
                ThrowCorrupt("Unknown XPM pixel");
            dst[x] = found->second;
        }
    }
}

} // namespace qv
