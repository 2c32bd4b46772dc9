#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/fonts.h"
#include "pdf/images.h"
#include "pdf/objects.h"
#include "pdf/pages.h"
#include "pdf/stream.h"

namespace qv {

// A date and time as days since 30 December 1899 with the time of day as the fraction;
// 0 stands for "no date".
using TDateTime = double;
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

// "D:yyyymmddhhnnss" and the zone: "Z" at UTC, else "+hh'mm'" or "-hh'mm'".
std::string PdfDateText(TDateTime date, std::int32_t utcOffsetMinutes);

// Where the writer learns the time. Tests give fixed values; the program uses SystemClock.
struct TPDFClock {
    std::function<TDateTime()> Now;                 // local date and time
    std::function<std::int32_t()> UtcOffsetMinutes; // local time minus UTC, now
};
TPDFClock SystemClock();

enum TPDFOption {
    poOutLine,
    poCompressText,
    poCompressFonts,
    poCompressImages,
    poUseRawJPEG,
    poNoEmbeddedFonts,
    poPageOriginAtTop,
    poSubsetFont,
    poMetadataEntry,
    poNoTrailerID,
    poUseImageTransparency
};

class TPDFOptions {
public:
    TPDFOptions() = default;
    TPDFOptions(std::initializer_list<TPDFOption> options) {
        for (TPDFOption o : options)
            Include(o);
    }
    bool Contains(TPDFOption o) const { return (bits_ >> o) & 1u; }
    void Include(TPDFOption o) { bits_ |= 1u << o; }
    void Exclude(TPDFOption o) { bits_ &= ~(1u << o); }
    friend bool operator==(TPDFOptions, TPDFOptions) = default;

private:
    std::uint32_t bits_ = 0;
};

enum TPDFPageLayout { lSingle, lTwo, lContinuous };

struct TPDFInfos {
    std::string Creator;
    std::string Author;
    TDateTime CreationDate = 0;
    std::string Producer = "Vobix Toolkit 1.4";
    std::string Title;
    std::string Keywords;
    std::string Subject;
};

// A section lists pages of the document's page list without owning them.
class TPDFSection {
public:
    std::string Title;
    void AddPage(TPDFPage& page);
    // EPDF "Error: Invalid section page index." while the section has no page.
    TPDFPage& Page(std::int64_t index) const;
    std::size_t PageCount() const { return pages_ ? pages_->size() : 0; }

private:
    std::unique_ptr<std::vector<TPDFPage*>> pages_; // created with the first page
};

class TPDFSectionList {
public:
    TPDFSection& AddSection();
    TPDFSection& Section(std::int64_t index) const;
    std::size_t Count() const { return sections_.size(); }

private:
    std::vector<std::unique_ptr<TPDFSection>> sections_;
};

class TPDFDocument {
public:
    TPDFDocument();
    virtual ~TPDFDocument();
    TPDFDocument(const TPDFDocument&) = delete;
    TPDFDocument& operator=(const TPDFDocument&) = delete;

    // Settings, read by BeginDocument, the pages and SaveToStream.
    TPDFOptions Options() const { return options_; }
    void SetOptions(TPDFOptions options);
    TPDFPageLayout PageLayout = lSingle;
    TPDFPaperType DefaultPaperType = ptA4;
    TPDFPaperOrientation DefaultOrientation = ppoPortrait;
    TPDFUnitOfMeasure DefaultUnitOfMeasure = uomMillimeters;
    std::string OpenZoom = "100";
    std::string FontFolder;
    TPDFInfos Infos;
    // Functions left empty in `clock` fall back to the system clock.
    void SetClock(TPDFClock clock);
    const TPDFClock& Clock() const { return clock_; }

    // Creates the catalog, information and viewer-preferences objects and the trailer ID.
    // Pages and sections added before are discarded.
    void BeginDocument();
    // Builds the page tree, fonts and images and writes the whole file from position 0.
    // Called once per document.
    void SaveToStream(ByteStream& stream);

    TPDFSectionList& Sections() { return *sections_; }
    TPDFPages& Pages() { return *pages_; }
    TPDFImages& Images() { return *images_; }
    TPDFFontDefs& Fonts() { return *fonts_; }
    // The number of the font, added on first use.
    std::int32_t AddFont(std::string_view name);
    // The number of the invisible text's font (glyphless.h), added on first use.
    std::int32_t AddGlyphlessFont();

    // Numbered objects; the position in the list is the object number, 0 the free entry.
    std::size_t XRefCount() const { return xrefs_.size(); }
    TPDFXRef& XRef(std::int64_t number) const;
    TPDFXRef& NewXRef();
    // The first object whose first entry's value is the name `type`; EPDF when none.
    TPDFXRef& FindXRefByType(std::string_view type) const;
    TPDFDictionary* Trailer() const { return trailer_.get(); }
    // One (empty) entry per font object written; TrueType files would be listed here.
    const std::vector<std::string>& FontFileList() const { return fontFileList_; }
    std::int32_t CatalogNumber() const { return catalogNumber_; }
    void WriteIndirectObject(std::int32_t number, ByteStream& stream);

    // "D:..." of the date with the zone offset of this moment.
    std::string PdfDateText(TDateTime date) const;

    // Object factories.
    std::unique_ptr<TPDFBoolean> CreateBoolean(bool value);
    std::unique_ptr<TPDFInteger> CreateInteger(std::int32_t value);
    std::unique_ptr<TPDFReference> CreateReference(std::int32_t objectNumber);
    std::unique_ptr<TPDFString> CreateString(std::string_view text);
    std::unique_ptr<TPDFName> CreateName(std::string name, bool mustEscape = true);
    std::unique_ptr<TPDFArray> CreateArray();
    std::unique_ptr<TPDFStream> CreateStream(bool ownsObjects);
    std::unique_ptr<TPDFDictionary> CreateDictionary();
    std::unique_ptr<TPDFXRef> CreateXRef();

    // Objects constructed with this document; never written.
    std::int32_t ObjectCounter = 0;
    // Memos of the last colour and line style written in the current content stream.
    std::string LastColorCommand;
    std::string LastLineStyleCommand;

protected:
    virtual void BuildPageTree();
    virtual void StartXRefList();
    virtual void StartTrailer();
    virtual void AddFontObjects();
    virtual void AddImageObjects();
    virtual void AddContentsObject(std::int64_t pageIndex);
    virtual void AddCatalogObject();
    virtual void AddInfoObject();
    virtual void MakeTrailerID();
    virtual void AddViewerPreferencesObject();
    virtual std::int32_t AddPagesObject(std::int32_t parent);
    virtual std::int32_t AddPageObject(std::int32_t parent, std::int64_t pageIndex);
    virtual void AddStdFontObject(const std::string& name, std::int32_t fontNumber);
    // The Type0 font with its CID font, descriptor, font file, ToUnicode and CIDToGIDMap.
    virtual void AddGlyphlessFontObjects(std::int32_t fontNumber);
    virtual void AddImageObject(std::int32_t width, std::int32_t height, std::int32_t number);

private:
    void ResetLists();
    // A numbered stream object of `bytes`, deflated; its dictionary for the caller's entries.
    TPDFXRef& NewDataStream(std::vector<std::uint8_t> bytes);
    void AddOpenAction();
    // The `kind` dictionaries of every page's resources, each once; when not required,
    // pages without one are skipped.
    std::vector<TPDFDictionary*> ResourceTargets(std::string_view kind, bool required) const;
    void AddImageObjectTo(std::int32_t width, std::int32_t height, std::int32_t number,
                          const std::vector<TPDFDictionary*>& targets,
                          const TPDFImageFormat& format = TPDFImageFormat::Jpeg());

    TPDFOptions options_{poCompressFonts, poCompressImages};
    TPDFClock clock_;
    std::unique_ptr<TPDFPages> pages_;
    std::unique_ptr<TPDFFontDefs> fonts_;
    std::unique_ptr<TPDFImages> images_;
    std::unique_ptr<TPDFSectionList> sections_;
    std::vector<std::string> fontFileList_;
    std::vector<std::unique_ptr<TPDFXRef>> xrefs_;
    std::unique_ptr<TPDFDictionary> trailer_;
    std::unique_ptr<TPDFDictionary> imageResources_; // shared by the pages' "XObject" entries
    std::int32_t catalogNumber_ = 0;
    bool saved_ = false;
};

} // namespace qv
