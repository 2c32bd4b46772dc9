#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "export/page_image.h"
#include "ocr/engines.h"
#include "pages/recipe.h"
#include "pdf/imagetext.h"

namespace qv {

// What an export reads off its pages: the languages of the invisible text (Tesseract codes
// joined by '+'; empty: no text), and whether each page is first turned upright by its text.
struct PageTextSettings {
    std::string Languages;
    bool Upright = false;
    bool Any() const { return !Languages.empty() || Upright; }
};

// The status of an export that reads the text: " Writing page %d with its text".
std::string ReadTextPageText(int page);

// The words of a recognised page, for the PDF's text layer.
TPDFImageText ImageTextOf(const OcrPage& page);

// The recipe steps of `turns` quarter turns clockwise: "R", "RR" or "L" (none for 0).
Recipe UprightSteps(int turns);

// The bitmap turned `turns` (1 to 3) quarter turns clockwise with the operations' turns, as
// replaying UprightSteps(turns) makes it.
TBGRABitmap TurnedUpright(const PageImageOperations& operations, const TBGRABitmap& bitmap,
                          int turns);

// Reads the pages of one export on its workers: each borrows an engine for a page and gives it
// back, so that an engine is made once per worker and reused page after page. Thread-safe.
class PageTextReader {
public:
    // Throws EOcrError for a language that is not installed.
    explicit PageTextReader(const PageTextSettings& settings);

    const PageTextSettings& Settings() const noexcept { return settings_; }

    // The quarter turns clockwise that put the bitmap's text upright (see UprightSteps); 0 when
    // not asked for or not sure.
    int UprightTurns(const TBGRABitmap& bitmap);

    // The words of the pixels a page writes (see EncodePageImage), placed at `ppi`; empty when
    // no text is asked for. Once a stop is requested through `cancel` the reading stops early and
    // gives no words.
    TPDFImageText Read(const WrittenPixels& pixels, int ppi, std::stop_token cancel = {});

private:
    PageTextSettings settings_;
    OcrEngines engines_;
};

} // namespace qv
