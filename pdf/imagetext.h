#pragma once

#include <string>
#include <vector>

namespace qv {

// A word read off an image: its text (UTF-8) and its box in the image's pixels, y downwards.
// `Line` numbers the text line it is on (neighbours on one line get a space between them),
// `Block` the block of lines (a paragraph, a column) it belongs to.
struct TPDFImageWord {
    std::string Text;
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    int Line = 0;
    int Block = 0;
};

// The words of an image of Width x Height pixels, in reading order.
struct TPDFImageText {
    int Width = 0;
    int Height = 0;
    std::vector<TPDFImageWord> Words;
    bool Empty() const { return Words.empty() || Width <= 0 || Height <= 0; }
};

} // namespace qv
