/*
 * Finds language data by the file names in one folder, which DataFiles() reads afresh on each
 * call, so a changed folder or environment shows at the next call. The other functions filter or
 * search that list, and SplitOcrLanguages() checks codes against it.
 */
#include "ocr/languages.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace qv {

namespace {

constexpr const char* OrientationData = "osd";
constexpr const char* DataSuffix = ".traineddata";

std::vector<std::string> DataFiles() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(OcrDataFolder(), error)) {
        const std::string name = entry.path().filename().string();
        // The name must be longer than the suffix, so that a file named just ".traineddata" gives
        // no empty code.
        if (name.size() > std::string_view(DataSuffix).size() && name.ends_with(DataSuffix))
            names.push_back(name.substr(0, name.size() - std::string_view(DataSuffix).size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string OcrDataFolder() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    // A variable that is set but empty counts as not set.
    return prefix && *prefix ? prefix : QV_TESSDATA_DIR;
}

std::vector<std::string> InstalledOcrLanguages() {
    std::vector<std::string> languages = DataFiles();
    std::erase(languages, OrientationData);
    return languages;
}

bool OrientationDataInstalled() {
    const std::vector<std::string> names = DataFiles();
    return std::find(names.begin(), names.end(), OrientationData) != names.end();
}

std::vector<std::string> SplitOcrLanguages(const std::string& languages) {
    const std::vector<std::string> installed = InstalledOcrLanguages();
    std::vector<std::string> codes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = languages.find('+', start);
        // "eng+deu" gives "eng" (start 0, plus 3), then "deu" from 4: without a further '+', the
        // length exceeds what is left and substr stops at the end. "eng+" ends in an empty code.
        const std::string code = languages.substr(start, plus - start);
        if (code.empty())
            throw EOcrError("an empty language code in \"" + languages + "\"");
        if (std::find(installed.begin(), installed.end(), code) == installed.end())
            throw EOcrError("no text recognition data for the language \"" + code +
                            "\" is installed");
        codes.push_back(code);
        if (plus == std::string::npos)
            return codes;
        start = plus + 1;
    }
}

} // namespace qv
