/*
 * Builds one PDF from page images that arrive already encoded, then replaces the target file in a
 * single step at the end. The constructor prepares the document, each added page is drawn at once
 * and the rectangle of its image remembered, and the finishing step uses those rectangles to put
 * the numbers in before it saves. A failure while pages are added or saved drops the document and
 * closes the session, and a closed session refuses both adding and finishing.
 */
#include "export/export.h"

#include <cmath>
#include <exception>

#include "export/release.h"
#include "saving/safe_file.h"

namespace qv {
namespace {

constexpr const char* DocumentTitle = "Photo PDF generated using Quireon Varu";
constexpr const char* DocumentProducer = "Brightoak Corp.";
// All three channels are equal, so the grey is the same whichever end red is read from.
constexpr std::uint32_t PageNumberColor = 0x808080;

// The writer's paper for each sheet of the paper list, by index / 2.
constexpr TPDFPaperType WriterPaperTypes[PaperSizeCount / 2] = {ptA4, ptB5, ptLetter, ptLegal};

// The page's paper. B5 is the exception: the writer's B5 (499 x 709 points) is smaller than
// the 182 x 257 mm the layout places the image on, so the page gets the layout's own size
// (516 x 729 points in portrait) and the image sits inside the margins as previewed.
void SetPaper(TPDFPage& page, int paperIndex, const PageGeometry& geometry) {
    // An index outside the paper list leaves the page with the paper it was created with.
    if (!IsPaperIndex(paperIndex))
        return;
    // Two neighbouring indices share one sheet: 2 and 3 both give entry 1, ptB5. The orientation
    // is not decided here but in Place.
    const TPDFPaperType type = WriterPaperTypes[paperIndex / 2];
    if (type == ptB5)
        page.SetCustomPaper(static_cast<std::int32_t>(std::lround(geometry.PaperWidthPt)),
                            static_cast<std::int32_t>(std::lround(geometry.PaperHeightPt)));
    else
        page.SetPaperType(type);
}

// Runs from Finish only, since the text needs the final page count. The image rectangle is the one
// Place recorded, in the millimetres that Place set as the page's unit.
void WritePageNumber(TPDFDocument& document, TPDFPage& page, const RectF& image, int number,
                     int count) {
    page.SetFont(document.AddFont("Helvetica"), PageNumberFontSize);
    page.SetColor(PageNumberColor, false);
    const std::string text = PageNumberText(number, count);
    const PointF start = PageNumberPosition(image, text);
    page.WriteText(start.x, start.y, text);
}

// An exception from either save skips Commit, so a half-written document does not replace the
// target.
void SaveDocument(TPDFDocument& document, const std::string& fileName,
                  const ExportOptions& options) {
    SafeFileStream file(fileName, options.save);
    if (options.wrapOutput) {
        // The wrapper is destroyed at the end of this block, before Commit, so whatever it still
        // writes while closing reaches the file in time.
        const std::unique_ptr<ByteStream> stream = options.wrapOutput(file);
        document.SaveToStream(*stream);
    } else {
        document.SaveToStream(file);
    }
    file.Commit();
}

} // namespace

// The base class is initialised first, so the message is built from both strings before they are
// moved into the members.
EExportError::EExportError(std::string fileName, std::string detail)
    : std::runtime_error("Cannot write \"" + fileName + "\": " + detail),
      fileName_(std::move(fileName)), detail_(std::move(detail)) {}

// Detail() of a page error includes the page prefix, as in: page 3 ("a.jpg"): JPEG error. The
// image name is copied into that text before the member takes it over.
EExportPageError::EExportPageError(std::string fileName, int pageNumber, std::string imageFile,
                                   std::string detail)
    : EExportError(std::move(fileName),
                   "page " + std::to_string(pageNumber) + " (\"" + imageFile + "\"): " + detail),
      pageNumber_(pageNumber), imageFile_(std::move(imageFile)) {}

PdfExportSession::PdfExportSession(const PageGeometry& geometry, int paperIndex, bool pageNumbers,
                                   std::string fileName, std::function<void(int page)> progress,
                                   const ExportOptions& options)
    : geometry_(geometry), paperIndex_(paperIndex), pageNumbers_(pageNumbers),
      fileName_(std::move(fileName)), progress_(std::move(progress)), options_(options) {
    try {
        document_ = std::make_unique<TPDFDocument>();
        // One clock serves both the document and the creation date below, so a caller's clock
        // governs both.
        const TPDFClock clock = options_.clock.Now ? options_.clock : SystemClock();
        document_->SetClock(clock);
        const OutputSettings& output = options_.output;
        document_->Infos.Title = output.title.empty() ? DocumentTitle : output.title;
        document_->Infos.Author = output.author;
        document_->Infos.Subject = output.subject;
        document_->Infos.Keywords = output.keywords;
        document_->Infos.Producer = DocumentProducer;
        document_->Infos.Creator = std::string("Quireon Varu release date ") + ReleaseDate;
        document_->Infos.CreationDate = clock.Now();
        document_->BeginDocument();
        // A thousand photos' JPEG files wait in a file, not in memory, until the save.
        try {
            document_->Images().SpoolTo(options_.imageFolder);
        } catch (const EPDF&) {
            // With no folder given, the default place has just been tried and a second attempt
            // would only repeat the failure.
            if (options_.imageFolder.empty())
                throw;
            document_->Images().SpoolTo();
        }
        // The only section; Place adds each page to it as section 0.
        document_->Sections().AddSection();
    } catch (const std::exception& e) {
        throw EExportError(fileName_, e.what());
    }
}

// The document is dropped unwritten.
PdfExportSession::~PdfExportSession() = default;

// Both callers run this outside their try blocks, so misuse surfaces as a logic_error and is not
// turned into an EExportError.
void PdfExportSession::CheckOpen() const {
    if (closed_)
        throw std::logic_error("The export of \"" + fileName_ + "\" is finished");
}

void PdfExportSession::Fail(const std::exception& e) {
    closed_ = true;
    document_.reset();
    // An error that already names the file is not wrapped again, which would put "Cannot write"
    // into the message twice.
    if (const auto* error = dynamic_cast<const EExportError*>(&e))
        throw *error;
    throw EExportError(fileName_, e.what());
}

void PdfExportSession::AddEncodedPage(const TPDFImageFormat& format,
                                      std::span<const std::uint8_t> bytes, int width, int height,
                                      TPDFImageText text) {
    CheckOpen();
    try {
        // Finish indexes placed_ by this count, so the two must agree. When Place throws, the
        // count is one ahead, but Fail closes the session and Finish can no longer reach that
        // loop.
        ++pageCount_;
        Place(format, bytes, {width, height}, std::move(text));
    } catch (const std::exception& e) {
        Fail(e);
    }
}

void PdfExportSession::Place(const TPDFImageFormat& format, std::span<const std::uint8_t> bytes,
                             PixelSize size, TPDFImageText text) {
    // The rectangle is stored as the last step, so with two pages placed this gives 3.
    const int number = static_cast<int>(placed_.size()) + 1;
    // Called before the page exists; a standard exception from the callback ends the export like
    // any other failure.
    if (progress_)
        progress_(number);
    TPDFDocument& document = *document_;
    TPDFPage& page = document.Pages().AddPage();
    SetPaper(page, paperIndex_, geometry_);
    // The rectangle from FitImage is in millimetres, so the unit must be set before anything is
    // drawn with it.
    page.SetUnitOfMeasure(uomMillimeters);
    document.Sections().Section(0).AddPage(page);
    if (IsLandscapeIndex(paperIndex_))
        page.SetOrientation(ppoLandscape);
    const std::int32_t image = document.Images().AddImage(format, bytes, size.width, size.height);
    const RectF area = FitImage(geometry_.PrintableAreaMm(), size.width, size.height);
    page.DrawImage(area.x, area.y, area.width, area.height, image, 0.0f);
    // The words get the same rectangle as the image, which keeps them over the places they were
    // read from.
    if (!text.Empty())
        page.DrawInvisibleText(area.x, area.y, area.width, area.height, std::move(text));
    placed_.push_back(area);
}

int PdfExportSession::Finish() {
    CheckOpen();
    // An empty session is closed without saving, so a second Finish throws instead of returning 0
    // again.
    if (pageCount_ == 0) {
        closed_ = true;
        return 0;
    }
    try {
        // Each page's number follows its image in the page's content, as when both are
        // written together.
        if (pageNumbers_) {
            // Pages and rectangles were added in the same order, so index i means the same page in
            // both.
            for (int i = 0; i < pageCount_; ++i)
                WritePageNumber(*document_, document_->Pages().Page(i),
                                placed_[static_cast<std::size_t>(i)], i + 1, pageCount_);
        }
        SaveDocument(*document_, fileName_, options_);
    } catch (const std::exception& e) {
        Fail(e);
    }
    closed_ = true;
    document_.reset();
    return pageCount_;
}

// For a four-digit year the stamp takes 13 characters, well within the buffer. It stops at
// minutes, so two exports in the same minute get the same name.
std::string DefaultPdfFileName(const std::tm& local) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M", &local);
    return std::string("Quireon_") + stamp + ".pdf";
}

std::string WritingPageText(int page) {
    return " Writing page " + std::to_string(page);
}

// Only counts above 1 take the plural, so 0 also reads "page".
std::string GeneratedText(int pageCount) {
    return " PDF is generated with " + std::to_string(pageCount) +
           (pageCount > 1 ? " pages" : " page");
}

} // namespace qv
