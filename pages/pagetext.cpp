/*
 * Finds the words on a page and the turns that put it upright, in the forms the export uses. A
 * number of turns becomes recipe steps in UprightSteps, and TurnedUpright replays those same steps
 * on a bitmap, so recipe and pixels agree. PageTextReader borrows an engine for each call that
 * needs one.
 */
#include "pages/pagetext.h"

#include <stdexcept>

namespace qv {

std::string ReadTextPageText(int page) {
    return " Writing page " + std::to_string(page) + " with its text";
}

TPDFImageText ImageTextOf(const OcrPage& page) {
    TPDFImageText text;
    text.Width = page.Width;
    text.Height = page.Height;
    text.Words.reserve(page.Words.size());
    for (const OcrWord& word : page.Words)
        text.Words.push_back({word.Text, float(word.Left), float(word.Top), float(word.Right),
                              float(word.Bottom), word.Line, word.Block});
    return text;
}

Recipe UprightSteps(int turns) {
    switch (turns) {
    case 1:
        return {static_cast<char>(RecipeStep::TurnClockwise)};
    case 2:
        return {static_cast<char>(RecipeStep::TurnClockwise),
                static_cast<char>(RecipeStep::TurnClockwise)};
    case 3:
        // Three quarter turns clockwise end where one counter-clockwise does, so a single step is
        // enough.
        return {static_cast<char>(RecipeStep::TurnCounterClockwise)};
    default:
        return {};
    }
}

TBGRABitmap TurnedUpright(const PageImageOperations& operations, const TBGRABitmap& bitmap,
                          int turns) {
    const Recipe steps = UprightSteps(turns);
    if (steps.empty())
        throw std::invalid_argument("TurnedUpright: no turn");
    // The first turn makes a new bitmap, leaving the caller's as it was. Only a half turn ("RR")
    // has a second step left to apply to it.
    TBGRABitmap turned = StepResult(operations, static_cast<RecipeStep>(steps[0]), bitmap);
    ApplySteps(operations, steps.substr(1), turned);
    return turned;
}

PageTextReader::PageTextReader(const PageTextSettings& settings)
    : settings_(settings), engines_(settings.Languages) {
    if (settings_.Upright && !OrientationDataInstalled())
        throw EOcrError("the orientation data of the text recognition (\"osd\") is not installed");
}

int PageTextReader::UprightTurns(const TBGRABitmap& bitmap) {
    return settings_.Upright ? engines_.Borrow()->UprightTurns(bitmap) : 0;
}

TPDFImageText PageTextReader::Read(const WrittenPixels& pixels, int ppi, std::stop_token cancel) {
    if (settings_.Languages.empty())
        return {};
    // Borrowed after the check above, so an export without text takes no engine here; the lease is
    // held until the words are converted.
    const OcrEngines::Lease engine = engines_.Borrow();
    return ImageTextOf(pixels.bits ? engine->Recognize(*pixels.bits, ppi, cancel)
                                   : engine->Recognize(pixels.pixels, ppi, cancel));
}

} // namespace qv
