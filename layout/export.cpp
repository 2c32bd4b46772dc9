/*
 * Turns a list of bitmaps into a PDF file with one page each. The pages are first created with
 * their paper and unit, then filled in order with the encoded image and, if wanted, a page number;
 * only then is the finished document written, through a stream that is committed last. These steps
 * share one try block in ExportPdf, so a standard exception from any of them, the progress
 * callback included, reaches the caller as one error type.
 */
#include "layout/export.h"

#include <cmath>
#include <exception>
#include <thread>

#include "layout/page_encoder.h"
#include "layout/safe_file.h"

namespace qv {
namespace {

constexpr const char* DocumentTitle = "Photo PDF generated using Quireon Varu";
constexpr const char* DocumentProducer = "Brightoak Corp.";
constexpr const char* DocumentCreator = "Quireon Varu release date 2021/12/29";
constexpr std::uint32_t PageNumberColor = 0x808080;

// The writer's paper for each sheet of the paper list, by index / 2.
constexpr TPDFPaperType WriterPaperTypes[PaperSizeCount / 2] = {ptA4, ptB5, ptLetter, ptLegal};

// The page's paper. B5 is the exception: the writer's B5 (499 x 709 points) is smaller than
// the 182 x 257 mm the layout places the image on, so the page gets the layout's own size
// (516 x 729 points in portrait) and the image sits inside the margins as previewed.
void SetPaper(TPDFPage& page, int paperIndex, const PageGeometry& geometry) {
    if (!IsPaperIndex(paperIndex))
        return;
    // Two neighbouring rows of the paper list share a sheet: indexes 2 and 3 both give entry 1,
    // ptB5. FillPages sets the orientation.
    const TPDFPaperType type = WriterPaperTypes[paperIndex / 2];
    if (type == ptB5)
        page.SetCustomPaper(static_cast<std::int32_t>(std::lround(geometry.PaperWidthPt)),
                            static_cast<std::int32_t>(std::lround(geometry.PaperHeightPt)));
    else
        page.SetPaperType(type);
}

int EncoderThreads(const ExportOptions& options) {
    if (options.encodeThreads > 0)
        return options.encodeThreads;
    // hardware_concurrency may return 0 when the count is not known, hence the lower bound.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void CreatePages(TPDFDocument& document, std::size_t count, int paperIndex,
                 const PageGeometry& geometry) {
    TPDFSection& section = document.Sections().AddSection();
    for (std::size_t i = 0; i < count; ++i) {
        TPDFPage& page = document.Pages().AddPage();
        SetPaper(page, paperIndex, geometry);
        // FillPages places images and text in millimetres.
        page.SetUnitOfMeasure(uomMillimeters);
        section.AddPage(page);
    }
}

void WritePageNumber(TPDFDocument& document, TPDFPage& page, const RectF& image, int number,
                     int count) {
    page.SetFont(document.AddFont("Helvetica"), PageNumberFontSize);
    page.SetColor(PageNumberColor, false);
    const std::string text = PageNumberText(number, count);
    const PointF start = PageNumberPosition(image, text);
    page.WriteText(start.x, start.y, text);
}

void FillPages(TPDFDocument& document, std::span<const TBGRABitmap* const> pages,
               const PageGeometry& geometry, int paperIndex, bool pageNumbers,
               const std::function<void(int page)>& progress, int threads) {
    const int count = static_cast<int>(pages.size());
    const RectF area = geometry.PrintableAreaMm();
    PageEncoder encoder(pages, threads);
    // Counts from 1 for the callback and the printed number; the lookups of page, bitmap and
    // encoded image use i - 1.
    for (int i = 1; i <= count; ++i) {
        if (progress)
            progress(i);
        TPDFPage& page = document.Pages().Page(i - 1);
        if (IsLandscapeIndex(paperIndex))
            page.SetOrientation(ppoLandscape);
        const TBGRABitmap& bitmap = *pages[i - 1];
        const std::int32_t number = document.Images().AddJpegImage(
            encoder.Take(static_cast<std::size_t>(i - 1)), bitmap.Width(), bitmap.Height());
        // On portrait B5 with 10 mm margins the area is 162 x 237 mm, so a 4000 x 3000 bitmap is
        // drawn 162 x 121.5 mm, centred vertically.
        const RectF image = FitImage(area, bitmap.Width(), bitmap.Height());
        page.DrawImage(image.x, image.y, image.width, image.height, number, 0.0f);
        if (pageNumbers)
            WritePageNumber(document, page, image, i, count);
    }
}

void SaveDocument(TPDFDocument& document, const std::string& fileName,
                  const ExportOptions& options) {
    SafeFileStream file(fileName);
    if (options.wrapOutput) {
        // The wrapper must not be null. It is destroyed at the end of this block, before Commit,
        // so whatever it still writes on destruction comes ahead of the commit.
        const std::unique_ptr<ByteStream> stream = options.wrapOutput(file);
        document.SaveToStream(*stream);
    } else {
        document.SaveToStream(file);
    }
    file.Commit();
}

} // namespace

// The base class is initialised before the members, so the message is built from both strings
// before they are moved away.
EExportError::EExportError(std::string fileName, std::string detail)
    : std::runtime_error("Cannot write \"" + fileName + "\": " + detail),
      fileName_(std::move(fileName)), detail_(std::move(detail)) {}

int ExportPdf(std::span<const TBGRABitmap* const> pages, const PageGeometry& geometry,
              int paperIndex, bool pageNumbers, const std::string& fileName,
              const std::function<void(int page)>& progress, const ExportOptions& options) {
    if (pages.empty())
        return 0;
    try {
        TPDFDocument document;
        const TPDFClock clock = options.clock.Now ? options.clock : SystemClock();
        document.SetClock(clock);
        document.Infos.Title = DocumentTitle;
        document.Infos.Producer = DocumentProducer;
        document.Infos.Creator = DocumentCreator;
        document.Infos.CreationDate = clock.Now();
        document.BeginDocument();
        CreatePages(document, pages.size(), paperIndex, geometry);
        FillPages(document, pages, geometry, paperIndex, pageNumbers, progress,
                  EncoderThreads(options));
        SaveDocument(document, fileName, options);
    } catch (const std::exception& e) {
        // The document, encoder and file stream are already destroyed when this runs. Only the
        // text of the cause is kept, not its type; exceptions not derived from std::exception pass
        // through unchanged.
        throw EExportError(fileName, e.what());
    }
    return static_cast<int>(pages.size());
}

std::string DefaultPdfFileName(const std::tm& local) {
    // A four-digit year makes 13 characters and the terminator, well within the buffer. There are
    // no seconds, so two calls within the same minute give the same name.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M", &local);
    return std::string("Quireon_") + stamp + ".pdf";
}

std::string WritingPageText(int page) {
    return " Writing page " + std::to_string(page);
}

std::string GeneratedText(int pageCount) {
    return " PDF is generated with " + std::to_string(pageCount) +
           (pageCount > 1 ? " pages" : " page");
}

} // namespace qv
