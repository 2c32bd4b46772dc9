#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "export/page_image.h"
#include "imaging/bitmap.h"
#include "imaging/threads.h"
#include "layout/geometry.h"
#include "pdf/document.h"
#include "saving/safe_file.h"

namespace qv {

// Any failure of an export. The message names the PDF file and the cause
// ("Cannot write \"/home/me/a.pdf\": JPEG error"); Detail() is the cause alone.
class EExportError : public std::runtime_error {
public:
    EExportError(std::string fileName, std::string detail);
    const std::string& FileName() const noexcept { return fileName_; }
    const std::string& Detail() const noexcept { return detail_; }

private:
    std::string fileName_;
    std::string detail_;
};

// A page whose image could not be encoded. The message names the PDF file, the page (its
// position in the list, from 1) and the page's image file; the window selects the page.
class EExportPageError : public EExportError {
public:
    EExportPageError(std::string fileName, int pageNumber, std::string imageFile,
                     std::string detail);
    int PageNumber() const noexcept { return pageNumber_; }
    const std::string& ImageFile() const noexcept { return imageFile_; }

private:
    int pageNumber_;
    std::string imageFile_;
};

struct ExportOptions {
    // Where the document learns the time (creation date, trailer ID); empty = the system's.
    TPDFClock clock;
    // Lets a caller put its own stream between the writer and the temporary file (tests use
    // it to make a write fail midway). Returns the stream the writer writes into.
    std::function<std::unique_ptr<ByteStream>(ByteStream& file)> wrapOutput;
    // How the file is replaced: the window sets replaceReadOnly once the user has agreed to
    // replace a read-only file of theirs; the batch mode never does.
    SafeFileOptions save;
    // The document information. The pages come encoded, their makers having read the image
    // settings here.
    OutputSettings output;
    // Where the pages' JPEG files wait until the save (empty: $TMPDIR, else /tmp); where no
    // file can be made there, they wait in $TMPDIR.
    std::string imageFolder;
};

// An export fed one encoded page at a time, so that a caller never has to hold every image:
// each page is placed after the ones before it. Nothing is written until Finish(); a session
// destroyed unfinished, or one that failed, leaves no file and leaves an existing file as it
// was.
class PdfExportSession {
public:
    // `progress` (may be empty) is called with 1, 2, ... on the calling thread, from
    // AddEncodedPage(), as each page is filled.
    PdfExportSession(const PageGeometry& geometry, int paperIndex, bool pageNumbers,
                     std::string fileName, std::function<void(int page)> progress = {},
                     const ExportOptions& options = {});
    ~PdfExportSession();
    PdfExportSession(const PdfExportSession&) = delete;
    PdfExportSession& operator=(const PdfExportSession&) = delete;

    // The next page, an image of width x height pixels in any format (see EncodePageImage,
    // KeepableJpeg), with the words read off it (boxes in the pixels of this image) as
    // invisible text over it; placed at once. Throws EExportError.
    void AddEncodedPage(const TPDFImageFormat& format, std::span<const std::uint8_t> bytes,
                        int width, int height, TPDFImageText text = {});

    int PageCount() const noexcept { return pageCount_; }

    // Writes the page numbers ("page / count" needs the count) and replaces the file. Returns
    // the number of pages; 0 when none was added, and then nothing is touched. Throws
    // EExportError.
    int Finish();

private:
    void Place(const TPDFImageFormat& format, std::span<const std::uint8_t> bytes, PixelSize size,
               TPDFImageText text = {});
    [[noreturn]] void Fail(const std::exception& e);
    void CheckOpen() const;

    PageGeometry geometry_;
    int paperIndex_;
    bool pageNumbers_;
    std::string fileName_;
    std::function<void(int page)> progress_;
    ExportOptions options_;
    std::unique_ptr<TPDFDocument> document_;
    std::vector<RectF> placed_; // where each filled page's image went
    int pageCount_ = 0;
    bool closed_ = false; // finished or failed
};

// "Quireon_yyyymmdd_hhnn.pdf" for the given local time.
std::string DefaultPdfFileName(const std::tm& local);

// Status texts of the export: " Writing page %d" and " PDF is generated with %d page(s)".
std::string WritingPageText(int page);
std::string GeneratedText(int pageCount);

} // namespace qv
