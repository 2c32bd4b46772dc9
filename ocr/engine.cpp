#include "ocr/engine.h"

#include <algorithm>
#include <leptonica/allheaders.h>
#include <mutex>
#include <stdexcept>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/publictypes.h>
#include <tesseract/resultiterator.h>

namespace qv {

namespace {

// Below this the orientation detection guesses: a page with a few words, a photo, a drawing.
// Clear text scores from about 5 upwards.
constexpr float UprightConfidence = 2.0f;

// Tesseract writes its warnings (resolution estimates, empty pages) to standard error, which is
// the batch mode's log.
const std::vector<std::string> QuietNames{"debug_file"};
const std::vector<std::string> QuietValues{"/dev/null"};

// Tesseract keeps some settings in globals that every engine's start writes (where its
// messages go among them), so engines that start on several workers at once would write the
// same strings together: they start one at a time.
std::mutex& EngineStartMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<tesseract::TessBaseAPI> StartEngine(const std::string& languages,
                                                    tesseract::OcrEngineMode mode) {
    const std::lock_guard lock(EngineStartMutex());
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    const std::string folder = OcrDataFolder();
    if (api->Init(folder.c_str(), languages.c_str(), mode, nullptr, 0, &QuietNames, &QuietValues,
                  false) != 0)
        throw EOcrError("The text recognition data for \"" + languages +
                        "\" cannot be loaded from \"" + folder + "\"");
    return api;
}

int ClampedPpi(int ppi) {
    return std::clamp(ppi, 70, 2400);
}

} // namespace

void OcrEngine::PixDeleter::operator()(Pix* pix) const noexcept {
    pixDestroy(&pix);
}

OcrEngine::OcrEngine(const std::string& languages) : languages_(languages) {
    if (languages.empty())
        return;
    SplitOcrLanguages(languages);
    api_ = StartEngine(languages, tesseract::OEM_LSTM_ONLY);
    api_->SetPageSegMode(tesseract::PSM_AUTO);
    // Sauvola's threshold follows the light of a photographed page, where one threshold for
    // the whole page (Otsu's, the default) loses the text in the shadow.
    const std::lock_guard lock(EngineStartMutex());
    api_->SetVariable("thresholding_method", "2");
}

OcrEngine::~OcrEngine() = default;

OcrEngine::PixHandle OcrEngine::GrayPix(const TBGRABitmap& bitmap) {
    PixHandle pix(pixCreate(bitmap.Width(), bitmap.Height(), 8));
    if (!pix)
        throw EOcrError("Not enough memory for the text recognition");
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        GrayRow(bitmap.ScanLine(y), row.data(), bitmap.Width());
        l_uint32* line = pixGetData(pix.get()) + static_cast<std::size_t>(y) * pixGetWpl(pix.get());
        for (int x = 0; x < bitmap.Width(); ++x)
            SET_DATA_BYTE(line, x, row[static_cast<std::size_t>(x)]);
    }
    return pix;
}

OcrPage OcrEngine::Recognize(const TBGRABitmap& bitmap, int ppi, std::stop_token cancel) {
    return Read(GrayPix(bitmap), ppi, cancel);
}

OcrPage OcrEngine::Recognize(const BitImage& bits, int ppi, std::stop_token cancel) {
    // Leptonica's one-bit pixels are ink when set, as ours, packed from the most significant bit
    // of 32-bit words.
    PixHandle pix(pixCreate(bits.Width, bits.Height, 1));
    if (!pix)
        throw EOcrError("Not enough memory for the text recognition");
    const int wpl = pixGetWpl(pix.get());
    for (int y = 0; y < bits.Height; ++y) {
        const std::uint8_t* in = bits.Bits.data() + static_cast<std::size_t>(y) * bits.Stride;
        l_uint32* line = pixGetData(pix.get()) + static_cast<std::size_t>(y) * wpl;
        for (int w = 0; w < wpl; ++w) {
            l_uint32 word = 0;
            for (int b = 0; b < 4; ++b) {
                const std::size_t at =
                    static_cast<std::size_t>(w) * 4 + static_cast<std::size_t>(b);
                word = (word << 8) | (at < bits.Stride ? in[at] : 0u);
            }
            line[w] = word;
        }
    }
    return Read(pix, ppi, cancel);
}

OcrPage OcrEngine::Read(const PixHandle& pix, int ppi, std::stop_token cancel) {
    if (!api_)
        throw std::logic_error("OcrEngine: no language to read");
    OcrPage page;
    page.Width = static_cast<int>(pixGetWidth(pix.get()));
    page.Height = static_cast<int>(pixGetHeight(pix.get()));
    api_->SetImage(pix.get());
    if (ppi > 0)
        api_->SetSourceResolution(ClampedPpi(ppi));
    // Tesseract asks the monitor between words whether to go on.
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = [](void* token, int) {
        return static_cast<const std::stop_token*>(token)->stop_requested();
    };
    monitor.cancel_this = &cancel;
    const int status = api_->Recognize(cancel.stop_possible() ? &monitor : nullptr);
    if (cancel.stop_requested()) {
        api_->Clear();
        return page;
    }
    if (status != 0) {
        api_->Clear();
        throw EOcrError("The text recognition failed");
    }
    const std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    int block = -1;
    int line = -1;
    while (it && !it->Empty(tesseract::RIL_BLOCK)) {
        if (it->IsAtBeginningOf(tesseract::RIL_BLOCK))
            ++block;
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            ++line;
        if (PTIsTextType(it->BlockType()) && !it->Empty(tesseract::RIL_WORD)) {
            const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            OcrWord word;
            word.Text = text ? text.get() : "";
            word.Line = line;
            word.Block = block;
            it->BoundingBox(tesseract::RIL_WORD, &word.Left, &word.Top, &word.Right, &word.Bottom);
            if (word.Text.find_first_not_of(" \t\r\n") != std::string::npos &&
                word.Right > word.Left && word.Bottom > word.Top)
                page.Words.push_back(std::move(word));
        }
        if (!it->Next(tesseract::RIL_WORD))
            break;
    }
    // The page's layout and results go now, not when the next page comes.
    api_->Clear();
    return page;
}

int OcrEngine::UprightTurns(const TBGRABitmap& bitmap) {
    if (!orientation_) {
        // Orientation is detected by the older engine, whose data is the "osd" file.
        orientation_ = StartEngine("osd", tesseract::OEM_TESSERACT_ONLY);
        orientation_->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    }
    const PixHandle pix = GrayPix(bitmap);
    orientation_->SetImage(pix.get());
    int degrees = 0;
    float confidence = 0;
    const char* script = nullptr;
    float scriptConfidence = 0;
    const bool found =
        orientation_->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    orientation_->Clear();
    if (!found || confidence < UprightConfidence)
        return 0;
    // Tesseract reports how far the text is turned clockwise; turning on to a full turn puts it
    // upright.
    return (4 - ((degrees / 90) % 4 + 4) % 4) % 4;
}

} // namespace qv
