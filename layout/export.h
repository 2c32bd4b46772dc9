#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "imaging/bitmap.h"
#include "layout/geometry.h"
#include "pdf/document.h"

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

struct ExportOptions {
    // Where the document learns the time (creation date, trailer ID); empty = the system's.
    TPDFClock clock;
    // Threads that encode pages ahead of the writer. 0 = one per core; 1 = everything on the
    // calling thread. The file's bytes do not depend on it.
    int encodeThreads = 0;
    // Lets a caller put its own stream between the writer and the temporary file (tests use
    // it to make a write fail midway). Returns the stream the writer writes into.
    std::function<std::unique_ptr<ByteStream>(ByteStream& file)> wrapOutput;
};

// Writes one PDF page per bitmap, in the given order, onto paper row `paperIndex` with the
// image fitted into the margins of `geometry`, and "page / count" under each image when
// `pageNumbers` is set. `progress` (may be empty) is called with 1, 2, ... on the calling
// thread as each page is filled. The file is replaced only when the whole document has been
// written; on any failure an existing file is left as it was, no partial file remains and
// EExportError is thrown. Returns the number of pages written (0 for no pages: nothing is
// touched).
int ExportPdf(std::span<const TBGRABitmap* const> pages, const PageGeometry& geometry,
              int paperIndex, bool pageNumbers, const std::string& fileName,
              const std::function<void(int page)>& progress, const ExportOptions& options = {});

// "Quireon_yyyymmdd_hhnn.pdf" for the given local time.
std::string DefaultPdfFileName(const std::tm& local);

// Status texts of the export: " Writing page %d" and " PDF is generated with %d page(s)".
std::string WritingPageText(int page);
std::string GeneratedText(int pageCount);

} // namespace qv
