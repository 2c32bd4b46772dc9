#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/page_color.h"
#include "ocr/languages.h"

struct Pix;
namespace tesseract {
class TessBaseAPI;
}

namespace qv {

// A recognised word: its text (UTF-8) and the box of its ink in the pixels of the image it was
// read from, right and bottom exclusive, y downwards. Words come in reading order; `Line` and
// `Block` number the text line and the block (a column, a paragraph apart) they belong to,
// counting from 0 over the whole page.
struct OcrWord {
    std::string Text;
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Line = 0;
    int Block = 0;
};

// The words of one page image of Width x Height pixels.
struct OcrPage {
    int Width = 0;
    int Height = 0;
    std::vector<OcrWord> Words;
};

// One Tesseract engine for the languages given (codes joined by '+'; none: orientation only),
// made once and used for page after page by one thread at a time. Loading a language's data takes
// longer than reading a page, so engines are kept; each page's recognition is released before the
// next is read, so that an engine holds no more than its models between pages. Throws EOcrError.
class OcrEngine {
public:
    explicit OcrEngine(const std::string& languages);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    const std::string& Languages() const noexcept { return languages_; }

    // The words of the page, read from its grey (GrayOf) or from its black and white pixels.
    // `ppi` is the resolution the image has where it is placed (0: unknown). Once a stop is
    // requested through `cancel` the reading stops soon, with no words.
    OcrPage Recognize(const TBGRABitmap& bitmap, int ppi, std::stop_token cancel = {});
    OcrPage Recognize(const BitImage& bits, int ppi, std::stop_token cancel = {});

    // The quarter turns clockwise (0 to 3) that make the page's text upright, by Tesseract's
    // orientation detection; 0 when it is not sure. Loads the orientation data on first use.
    int UprightTurns(const TBGRABitmap& bitmap);

private:
    struct PixDeleter {
        void operator()(Pix* pix) const noexcept;
    };
    using PixHandle = std::unique_ptr<Pix, PixDeleter>;
    static PixHandle GrayPix(const TBGRABitmap& bitmap);
    OcrPage Read(const PixHandle& pix, int ppi, std::stop_token cancel);

    std::string languages_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::unique_ptr<tesseract::TessBaseAPI> orientation_; // made on first use
};

} // namespace qv
