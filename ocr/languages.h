#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// A failure of the text recognition; the text is the one the program shows.
class EOcrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of Tesseract's language data: $TESSDATA_PREFIX when set, else the one the
// Debian packages install.
std::string OcrDataFolder();

// The languages whose data is installed there, by their Tesseract codes ("eng", "deu"),
// sorted. The orientation data ("osd") is not a language of text and is not listed.
std::vector<std::string> InstalledOcrLanguages();

// Whether the orientation data is installed.
bool OrientationDataInstalled();

// The codes of a language list as the batch mode and the engines take it, joined by '+'
// ("eng+deu"). Throws EOcrError naming the first code that is not installed, or an empty one.
std::vector<std::string> SplitOcrLanguages(const std::string& languages);

} // namespace qv
