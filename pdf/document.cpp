/*
 * Builds a PDF 1.3 file in memory as a list of numbered objects and writes it to a stream. An
 * object's number is its index in `xrefs_`, so a method that has just added one reads its number
 * as the list's size less one, before adding another. BeginDocument empties the lists and makes
 * the catalog, the info dictionary and the trailer; fonts, images and pages are then registered,
 * and SaveToStream turns them into objects. Pages come first there, because fonts and images are
 * entered into the resource dictionaries the pages hold. Writing records where each object starts,
 * and the cross-reference table at the end is made from those positions.
 */
#include "pdf/document.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <md5.h>

#include "pdf/glyphless.h"
#include <zlib.h>

namespace qv {

namespace {

// 24 * 60 * 60 * 1000. A TDateTime counts days, with the time of day as the fraction.
constexpr std::int64_t kMsPerDay = 86400000;

// Day 0 of a TDateTime. EncodeDateTime and PdfDateText must count from the same day to undo each
// other; 1900-01-01 is day 2.
std::chrono::sys_days DateTimeEpoch() {
    using namespace std::chrono;
    return sys_days(year{1899} / December / 30);
}

const char* PageLayoutName(TPDFPageLayout layout) {
    switch (layout) {
    case lSingle:
        return "SinglePage";
    case lTwo:
        return "TwoColumnLeft";
    case lContinuous:
        return "OneColumn";
    }
    // Reached by a value outside the three cases, which then opens as single pages.
    return "SinglePage";
}

// Writes the high half of a byte before the low one, so 0x4F becomes "4f" and the 16 bytes of the
// digest make 32 characters.
std::string Md5Hex(std::string_view text) {
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5Final(digest, &context);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// zlib format with header and Adler-32 trailer; nothing at all for no input.
std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& input) {
    if (input.empty())
        return {};
    // compressBound gives the worst case, so compress2 cannot run out of room. `size` goes in as
    // the buffer's capacity and comes back as the length used, which is why the buffer is cut
    // afterwards.
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    std::vector<std::uint8_t> output(size);
    if (compress2(output.data(), &size, input.data(), static_cast<uLong>(input.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw EPDF("Error: Compression of page content failed.");
    output.resize(size);
    return output;
}

// The dictionary is const but the value comes back changeable: this is how "Count" and "Size" are
// corrected after their entries were added.
TPDFInteger& IntegerValue(const TPDFDictionary& dictionary, std::string_view key) {
    auto* value = dynamic_cast<TPDFInteger*>(&dictionary.EntryValueByKey(key));
    if (!value)
        throw EPDF("Error: Dictionary element \"" + std::string(key) + "\" is not an integer.");
    return *value;
}

TPDFArray& ArrayValue(const TPDFDictionary& dictionary, std::string_view key) {
    auto* value = dynamic_cast<TPDFArray*>(&dictionary.EntryValueByKey(key));
    if (!value)
        throw EPDF("Error: Dictionary element \"" + std::string(key) + "\" is not an array.");
    return *value;
}

// Null passes through, for entries that may be missing. A view is followed to the dictionary it
// shows, so pages sharing one dictionary give the same pointer, which ResourceTargets relies on to
// drop repeats.
TPDFDictionary* AsDictionary(TPDFObject* value, std::string_view key) {
    if (!value)
        return nullptr;
    if (auto* view = dynamic_cast<TPDFDictionaryView*>(value))
        return &view->Target();
    auto* dictionary = dynamic_cast<TPDFDictionary*>(value);
    if (!dictionary)
        throw EPDF("Error: Dictionary element \"" + std::string(key) + "\" is not a dictionary.");
    return dictionary;
}

// True when the first entry's value is the name `type`.
bool IsOfType(const TPDFDictionary& dictionary, std::string_view type) {
    // Just the first entry is looked at, so "Type" has to be added before anything else to a
    // dictionary that FindXRefByType or ResourceTargets must recognise.
    if (dictionary.ElementCount() == 0)
        return false;
    const auto* name = dynamic_cast<const TPDFName*>(&dictionary.Element(0).Value());
    return name && name->Name == type;
}

// Takes the running program's path from Linux's /proc; when the link cannot be read, the current
// folder stands in.
std::string ProgramFolder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : exe.parent_path().string();
}

} // namespace

// Whole days since the epoch plus the time as a fraction: noon on 1900-01-01 gives 2.5. The
// fraction is added before the epoch too, so 06:00 on 1899-12-29 is -1 + 0.25 = -0.75.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
    using namespace std::chrono;
    const sys_days date{std::chrono::year{year} / std::chrono::month{unsigned(month)} /
                        std::chrono::day{unsigned(day)}};
    const double days = double((date - DateTimeEpoch()).count());
    const double ms = ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
    return days + ms / double(kMsPerDay);
}

std::string PdfDateText(TDateTime date, std::int32_t utcOffsetMinutes) {
    using namespace std::chrono;
    // Rounding to whole milliseconds takes up the error of the binary fraction; cutting it off
    // could turn 10:00:00 into 09:59:59.
    const auto total = static_cast<std::int64_t>(std::llround(date * double(kMsPerDay)));
    std::int64_t days = total / kMsPerDay;
    std::int64_t ms = total % kMsPerDay;
    // Division rounds toward zero, so a date before the epoch leaves a negative rest. For -0.75
    // that is day 0 and -64800000 ms, which becomes day -1 and 21600000 ms, 06:00 on 1899-12-29.
    if (ms < 0) {
        ms += kMsPerDay;
        --days;
    }
    const year_month_day ymd{DateTimeEpoch() + std::chrono::days{days}};
    // What is left of a second is dropped, since the text ends at whole seconds.
    const std::int64_t seconds = ms / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "D:%04d%02u%02u%02d%02d%02d", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(seconds / 3600),
                  int(seconds / 60 % 60), int(seconds % 60));
    std::string out = text;
    if (utcOffsetMinutes == 0)
        return out + "Z";
    // The sign is written apart from the digits, so hours and minutes are taken from the absolute
    // value: -330 gives 5 and 30, written "-05'30'".
    const int offset = std::abs(utcOffsetMinutes);
    std::snprintf(text, sizeof text, "%c%.2d'%.2d'", utcOffsetMinutes > 0 ? '+' : '-', offset / 60,
                  offset % 60);
    return out + text;
}

// Both functions work in local time: Now gives the wall clock's reading and UtcOffsetMinutes its
// distance from UTC, which PdfDateText writes beside it.
TPDFClock SystemClock() {
    TPDFClock clock;
    clock.Now = [] {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&seconds, &local);
        // The broken-down time stops at seconds, so the milliseconds come from the same instant
        // `now`; reading the clock again could pair them with the next second.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
        return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec, int(ms));
    };
    clock.UtcOffsetMinutes = [] {
        // The offset in force at the moment of the call, daylight saving included, in seconds east
        // of UTC before the division.
        const std::time_t seconds = std::time(nullptr);
        std::tm local{};
        localtime_r(&seconds, &local);
        return static_cast<std::int32_t>(local.tm_gmtoff / 60);
    };
    return clock;
}

// The list is made with the first page and holds plain pointers, so the page must outlive its use
// through the section.
void TPDFSection::AddPage(TPDFPage& page) {
    if (!pages_)
        pages_ = std::make_unique<std::vector<TPDFPage*>>();
    pages_->push_back(&page);
}

// A section without pages has no list to check the index against, hence the separate error.
TPDFPage& TPDFSection::Page(std::int64_t index) const {
    if (!pages_)
        throw EPDF("Error: Invalid section page index.");
    CheckListIndex(index, pages_->size());
    return *(*pages_)[static_cast<std::size_t>(index)];
}

// Sections are held by pointer, so a reference returned here stays good when more are added.
TPDFSection& TPDFSectionList::AddSection() {
    sections_.push_back(std::make_unique<TPDFSection>());
    return *sections_.back();
}

TPDFSection& TPDFSectionList::Section(std::int64_t index) const {
    CheckListIndex(index, sections_.size());
    return *sections_[static_cast<std::size_t>(index)];
}

// `trailer_` stays null until BeginDocument makes it; SaveToStream takes that as the sign that the
// document was not begun.
TPDFDocument::TPDFDocument()
    : clock_(SystemClock()), pages_(std::make_unique<TPDFPages>(this)),
      fonts_(std::make_unique<TPDFFontDefs>()), images_(std::make_unique<TPDFImages>(this)),
      sections_(std::make_unique<TPDFSectionList>()) {}

TPDFDocument::~TPDFDocument() = default;

// Each function left empty is taken from the system clock, so the rest of the class can call both
// without a check. A clock given with Now alone keeps the system's offset.
void TPDFDocument::SetClock(TPDFClock clock) {
    const TPDFClock system = SystemClock();
    clock_.Now = clock.Now ? std::move(clock.Now) : system.Now;
    clock_.UtcOffsetMinutes =
        clock.UtcOffsetMinutes ? std::move(clock.UtcOffsetMinutes) : system.UtcOffsetMinutes;
}

// A subset is a reduced copy of an embedded font, so it has no meaning once embedding is off; that
// option wins whatever the caller combined.
void TPDFDocument::SetOptions(TPDFOptions options) {
    if (options.Contains(poNoEmbeddedFonts))
        options.Exclude(poSubsetFont);
    options_ = options;
}

// Returns the font's index in the font list, and the same index when the name is added again. The
// index later makes the resource name, "F0" for the first font. Whether the name is a standard one
// is not checked until AddFontObjects. Add fonts after BeginDocument, which clears the list.
std::int32_t TPDFDocument::AddFont(std::string_view name) {
    const std::int64_t index = fonts_->IndexOfFont(name);
    if (index >= 0)
        return static_cast<std::int32_t>(index);
    TPDFFont& font = fonts_->NewFont();
    font.Name = std::string(name);
    font.IsStandard = true;
    return static_cast<std::int32_t>(fonts_->Count() - 1);
}

// Shares the list and its numbering with AddFont. A second call finds the font by its name, so the
// file carries its objects once.
std::int32_t TPDFDocument::AddGlyphlessFont() {
    const std::int64_t index = fonts_->IndexOfFont(GlyphlessFontName);
    if (index >= 0)
        return static_cast<std::int32_t>(index);
    TPDFFont& font = fonts_->NewFont();
    font.Name = GlyphlessFontName;
    font.IsGlyphless = true;
    return static_cast<std::int32_t>(fonts_->Count() - 1);
}

TPDFXRef& TPDFDocument::XRef(std::int64_t number) const {
    CheckListIndex(number, xrefs_.size());
    return *xrefs_[static_cast<std::size_t>(number)];
}

// Entries are held by pointer, so callers may keep a reference to one dictionary while adding
// further objects, as AddGlyphlessFontObjects does with three.
TPDFXRef& TPDFDocument::NewXRef() {
    xrefs_.push_back(CreateXRef());
    return *xrefs_.back();
}

// Starts at 1 because entry 0 heads the free list and is no object. The first match is returned.
TPDFXRef& TPDFDocument::FindXRefByType(std::string_view type) const {
    for (std::size_t i = 1; i < xrefs_.size(); ++i)
        if (IsOfType(xrefs_[i]->Dictionary(), type))
            return *xrefs_[i];
    throw EPDF("Error: no global XRef named \"" + std::string(type) + "\".");
}

std::string TPDFDocument::PdfDateText(TDateTime date) const {
    return qv::PdfDateText(date, clock_.UtcOffsetMinutes());
}

// The Create methods tie a value to this document but hand its ownership to the caller, who moves
// it into a dictionary, an array or an entry of the object list.
std::unique_ptr<TPDFBoolean> TPDFDocument::CreateBoolean(bool value) {
    return std::make_unique<TPDFBoolean>(this, value);
}
std::unique_ptr<TPDFInteger> TPDFDocument::CreateInteger(std::int32_t value) {
    return std::make_unique<TPDFInteger>(this, value);
}
std::unique_ptr<TPDFReference> TPDFDocument::CreateReference(std::int32_t objectNumber) {
    return std::make_unique<TPDFReference>(this, objectNumber);
}
std::unique_ptr<TPDFString> TPDFDocument::CreateString(std::string_view text) {
    return std::make_unique<TPDFString>(this, text);
}
std::unique_ptr<TPDFName> TPDFDocument::CreateName(std::string name, bool mustEscape) {
    return std::make_unique<TPDFName>(this, std::move(name), mustEscape);
}
std::unique_ptr<TPDFArray> TPDFDocument::CreateArray() {
    return std::make_unique<TPDFArray>(this);
}
// `ownsObjects` is false for page contents, whose commands belong to the page, and true for
// NewDataStream, where the stream is the sole holder of its bytes.
std::unique_ptr<TPDFStream> TPDFDocument::CreateStream(bool ownsObjects) {
    return std::make_unique<TPDFStream>(this, ownsObjects);
}
std::unique_ptr<TPDFDictionary> TPDFDocument::CreateDictionary() {
    return std::make_unique<TPDFDictionary>(this);
}
std::unique_ptr<TPDFXRef> TPDFDocument::CreateXRef() {
    return std::make_unique<TPDFXRef>(this);
}

void TPDFDocument::ResetLists() {
    fonts_->Clear();
    images_->Clear();
    fontFileList_.clear();
    pages_ = std::make_unique<TPDFPages>(this);
    sections_ = std::make_unique<TPDFSectionList>();
}

// The order matters: the trailer's "Size" is read from the object list, the catalog and the info
// dictionary enter themselves in the trailer, and the viewer preferences look the catalog up.
// PageLayout and Infos are copied into objects here, so set them before the call; OpenZoom is not
// read until saving.
void TPDFDocument::BeginDocument() {
    ResetLists();
    StartXRefList();
    StartTrailer();
    AddCatalogObject();
    AddInfoObject();
    if (options_.Contains(poMetadataEntry))
        throw EPDF("Error: Metadata entries are not supported.");
    if (!options_.Contains(poNoTrailerID))
        MakeTrailerID();
    AddViewerPreferencesObject();
    if (FontFolder.empty())
        FontFolder = ProgramFolder();
}

void TPDFDocument::StartXRefList() {
    xrefs_.clear();
    // Entry 0 is the head of the free list that the format requires, so the first real object, the
    // catalog, gets number 1.
    xrefs_.push_back(CreateXRef());
}

void TPDFDocument::StartTrailer() {
    trailer_ = CreateDictionary();
    trailer_->AddIntegerEntry("Size", static_cast<std::int32_t>(xrefs_.size()));
}

void TPDFDocument::AddCatalogObject() {
    TPDFDictionary& catalog = NewXRef().Dictionary();
    catalogNumber_ = static_cast<std::int32_t>(xrefs_.size() - 1);
    trailer_->AddReferenceEntry("Root", catalogNumber_);
    catalog.AddNameEntry("Type", "Catalog");
    catalog.AddNameEntry("PageLayout", PageLayoutName(PageLayout));
    // Empty for now; AddOpenAction fills it once the first page has a number to refer to.
    catalog.AddEntry("OpenAction", CreateArray());
}

void TPDFDocument::AddInfoObject() {
    TPDFDictionary& info = NewXRef().Dictionary();
    trailer_->AddReferenceEntry("Info", static_cast<std::int32_t>(xrefs_.size() - 1));
    // Provisional, as more objects follow; SaveToStream sets the final count.
    IntegerValue(*trailer_, "Size").Value = static_cast<std::int32_t>(xrefs_.size());
    // The texts a reader shows are text strings: UTF-16 when they are not ASCII. An ASCII
    // text without control characters has the same bytes either way.
    if (!Infos.Title.empty())
        info.AddTextEntry("Title", Infos.Title);
    if (!Infos.Author.empty())
        info.AddTextEntry("Author", Infos.Author);
    if (!Infos.Subject.empty())
        info.AddTextEntry("Subject", Infos.Subject);
    if (!Infos.Creator.empty())
        info.AddStringEntry("Creator", Infos.Creator);
    info.AddStringEntry("Producer", Infos.Producer);
    // Day 0 stands for "no date given", and the entry is then left out.
    if (Infos.CreationDate != 0)
        info.AddStringEntry("CreationDate", PdfDateText(Infos.CreationDate));
    if (!Infos.Keywords.empty())
        info.AddTextEntry("Keywords", Infos.Keywords);
}

// Hashes the current time, the number of entries so far and the info texts, so with a fixed clock
// the same texts give the same ID. The two halves are equal because the file is new: the format
// keeps the first for the file's whole life and changes the second when the file is updated.
void TPDFDocument::MakeTrailerID() {
    const std::string source = PdfDateText(clock_.Now()) + std::to_string(xrefs_.size()) +
                               Infos.Title + Infos.Author + Infos.Creator + Infos.Producer +
                               PdfDateText(Infos.CreationDate);
    const std::string digest = Md5Hex(source);
    auto id = CreateArray();
    id->AddItem(std::make_unique<TPDFRawHexString>(this, digest));
    id->AddItem(std::make_unique<TPDFRawHexString>(this, digest));
    trailer_->AddEntry("ID", std::move(id));
}

void TPDFDocument::AddViewerPreferencesObject() {
    TPDFDictionary& preferences = NewXRef().Dictionary();
    const auto number = static_cast<std::int32_t>(xrefs_.size() - 1);
    preferences.AddNameEntry("Type", "ViewerPreferences");
    preferences.AddEntry("FitWindow", CreateBoolean(true));
    FindXRefByType("Catalog").Dictionary().AddReferenceEntry("ViewerPreferences", number);
}

// `parent` 0 makes the root of the tree and hangs it in the catalog; 0 is free for this because no
// object has that number. Otherwise the node and its parent are linked both ways.
std::int32_t TPDFDocument::AddPagesObject(std::int32_t parent) {
    TPDFDictionary& node = NewXRef().Dictionary();
    const auto number = static_cast<std::int32_t>(xrefs_.size() - 1);
    node.AddNameEntry("Type", "Pages");
    node.AddEntry("Kids", CreateArray());
    node.AddIntegerEntry("Count", 0);
    if (parent == 0) {
        XRef(catalogNumber_).Dictionary().AddReferenceEntry("Pages", number);
    } else {
        node.AddReferenceEntry("Parent", parent);
        const TPDFDictionary& parentNode = XRef(parent).Dictionary();
        IntegerValue(parentNode, "Count").Increment();
        ArrayValue(parentNode, "Kids").AddItem(CreateReference(number));
    }
    return number;
}

std::int32_t TPDFDocument::AddPageObject(std::int32_t parent, std::int64_t pageIndex) {
    const TPDFPage& page = pages_->Page(pageIndex);
    TPDFDictionary& dictionary = NewXRef().Dictionary();
    const auto number = static_cast<std::int32_t>(xrefs_.size() - 1);
    dictionary.AddNameEntry("Type", "Page");
    dictionary.AddReferenceEntry("Parent", parent);
    // The page names its parent and the parent lists the page. The order of "Kids" is the order a
    // reader shows, so pages must be added in reading order.
    const TPDFDictionary& parentNode = XRef(parent).Dictionary();
    IntegerValue(parentNode, "Count").Increment();
    ArrayValue(parentNode, "Kids").AddItem(CreateReference(number));

    auto mediaBox = CreateArray();
    // Left, bottom, right and top: the page's lower left corner is the origin.
    for (std::int32_t v : {0, 0, page.MediaWidth(), page.MediaHeight()})
        mediaBox->AddItem(CreateInteger(v));
    dictionary.AddEntry("MediaBox", std::move(mediaBox));

    auto resources = CreateDictionary();
    auto procSet = CreateArray();
    for (const char* name : {"PDF", "Text", "ImageC"})
        procSet->AddItem(CreateName(name));
    if (images_->HasGrayImages())
        procSet->AddItem(CreateName("ImageB"));
    resources->AddEntry("ProcSet", std::move(procSet));
    // Filled with one entry per font and image before the file is written.
    if (fonts_->Count() > 0)
        resources->AddEntry("Font", CreateDictionary());
    // Pages with images share one dictionary through views, so an image is entered once rather
    // than once per page. Pages without images have no "XObject" entry, which is why the image
    // methods ask for it as optional.
    if (page.HasImages()) {
        if (!imageResources_)
            imageResources_ = CreateDictionary();
        resources->AddEntry("XObject",
                            std::make_unique<TPDFDictionaryView>(this, *imageResources_));
    }
    dictionary.AddEntry("Resources", std::move(resources));
    return number;
}

void TPDFDocument::AddContentsObject(std::int64_t pageIndex) {
    (void)pageIndex; // pages have no annotations, so the page object is the one before
    TPDFXRef& contents = NewXRef();
    contents.SetContentStream(CreateStream(false));
    const auto number = static_cast<std::int32_t>(xrefs_.size() - 1);
    // Relies on nothing being added since AddPageObject. AddOpenAction may run in between because
    // it adds no object of its own.
    XRef(number - 1).Dictionary().AddReferenceEntry("Contents", number);
}

// Makes a flat tree: one root with the pages directly beneath it, each page object followed by its
// contents. AddPageObject takes the page's size from the document's own list and the commands come
// from the section, both by the same index, so the two lists must run in the same order.
void TPDFDocument::BuildPageTree() {
    if (sections_->Count() > 1)
        throw EPDF("Error: Documents with more than one section are not supported.");
    const std::int32_t root = AddPagesObject(0);
    std::int32_t total = 0;
    for (std::size_t s = 0; s < sections_->Count(); ++s) {
        const TPDFSection& section = sections_->Section(static_cast<std::int64_t>(s));
        for (std::size_t j = 0; j < section.PageCount(); ++j) {
            const auto index = static_cast<std::int64_t>(j);
            AddPageObject(root, index);
            // Must come between the page and its contents, since AddOpenAction refers to the
            // object added last.
            if (s == 0 && j == 0)
                AddOpenAction();
            AddContentsObject(index);
            TPDFStream& content = *xrefs_.back()->ContentStream();
            for (const auto& command : section.Page(index).Commands())
                content.AddItem(command.get());
            // A page's words take several times the bytes of its other commands; they deflate
            // well.
            content.Compress = section.Page(index).HasTextLayer();
            ++total;
        }
    }
    // The root's count was raised by one for each page added, so this writes the same total again.
    IntegerValue(XRef(root).Dictionary(), "Count").Value = total;
}

void TPDFDocument::AddOpenAction() {
    int zoom = 0;
    // The whole text must be a number: "100" passes, while "100%", " 100" and an empty text throw.
    // The number is a percentage.
    const auto res = std::from_chars(OpenZoom.data(), OpenZoom.data() + OpenZoom.size(), zoom);
    if (res.ec != std::errc() || res.ptr != OpenZoom.data() + OpenZoom.size())
        throw EPDF("Error: Invalid zoom \"" + OpenZoom + "\".");
    TPDFArray& action = ArrayValue(XRef(catalogNumber_).Dictionary(), "OpenAction");
    action.AddItem(CreateReference(static_cast<std::int32_t>(xrefs_.size() - 1)));
    // The rest of the destination goes in as one name, unescaped so that its spaces survive as
    // separators. The two nulls leave the position to the reader, and a zoom of 150 is passed on
    // as 1.5.
    action.AddItem(CreateName("XYZ null null " + FormatNumber(float(zoom) / 100.0f), false));
}

// Collects the dictionaries of one kind, such as "Font", from the resources of the pages. When
// `required` is false, a page without the entry is passed over.
std::vector<TPDFDictionary*> TPDFDocument::ResourceTargets(std::string_view kind,
                                                           bool required) const {
    std::vector<TPDFDictionary*> targets;
    for (std::size_t i = 1; i < xrefs_.size(); ++i) {
        const TPDFDictionary& page = xrefs_[i]->Dictionary();
        if (!IsOfType(page, "Page"))
            continue;
        TPDFDictionary* resources = AsDictionary(&page.EntryValueByKey("Resources"), "Resources");
        TPDFDictionary* target = required ? AsDictionary(&resources->EntryValueByKey(kind), kind)
                                          : AsDictionary(resources->FindEntryValue(kind), kind);
        // Pages sharing their image dictionary yield the same pointer again and again; without
        // this check each image would be entered in it once per page.
        if (target && std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    }
    return targets;
}

// The position in the list becomes the number in the resource name, so it must equal the index
// AddFont returned. A font that is neither glyphless nor standard ends in an exception, with a
// message that depends on whether its file exists.
void TPDFDocument::AddFontObjects() {
    for (std::size_t k = 0; k < fonts_->Count(); ++k) {
        const TPDFFont& font = fonts_->Item(static_cast<std::int64_t>(k));
        if (font.IsGlyphless) {
            AddGlyphlessFontObjects(static_cast<std::int32_t>(k));
            continue;
        }
        if (IsStandardFontName(font.Name)) {
            AddStdFontObject(font.Name, static_cast<std::int32_t>(k));
            continue;
        }
        std::filesystem::path path(FontFolder);
        path /= font.FileName;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            throw EPDF("Font File \"" + path.string() + "\" does not exist.");
        throw EPDF("Error: TrueType fonts are not supported.");
    }
}

// No widths or font file are written, since readers know the metrics of the standard fonts. The
// font is then entered under its "F" name in the resources of each page.
void TPDFDocument::AddStdFontObject(const std::string& name, std::int32_t fontNumber) {
    TPDFDictionary& font = NewXRef().Dictionary();
    const auto number = static_cast<std::int32_t>(xrefs_.size() - 1);
    font.AddNameEntry("Type", "Font");
    font.AddNameEntry("Subtype", "Type1");
    font.AddNameEntry("Encoding", "WinAnsiEncoding");
    font.AddIntegerEntry("FirstChar", 32);
    font.AddIntegerEntry("LastChar", 255);
    font.AddNameEntry("BaseFont", name);
    font.AddNameEntry("Name", "F" + std::to_string(fontNumber));
    for (TPDFDictionary* target : ResourceTargets("Font", true))
        target->AddReferenceEntry("F" + std::to_string(fontNumber), number);
    // One entry per font, here and for the glyphless font, keeps this list in step with the font
    // list.
    fontFileList_.emplace_back();
}

namespace {

// A stream's bytes, written as they are.
class TPDFRawBytes : public TPDFObject {
public:
    // Needs no document, as Write copies the bytes without any encoding.
    explicit TPDFRawBytes(std::vector<std::uint8_t> bytes)
        : TPDFObject(nullptr), bytes_(std::move(bytes)) {}
    void Write(ByteStream& stream) override {
        if (!bytes_.empty())
            stream.Write(bytes_.data(), bytes_.size());
    }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace

// The stream is compressed whatever the document's options say. The entry is returned so that the
// caller can add to its dictionary before the object is written.
TPDFXRef& TPDFDocument::NewDataStream(std::vector<std::uint8_t> bytes) {
    TPDFXRef& xref = NewXRef();
    auto content = CreateStream(true);
    content->Compress = true;
    content->AddItem(std::make_unique<TPDFRawBytes>(std::move(bytes)));
    xref.SetContentStream(std::move(content));
    return xref;
}

// CID fonts, their ToUnicode maps and stream CIDToGIDMaps are PDF 1.2, within the 1.3 of the
// header.
void TPDFDocument::AddGlyphlessFontObjects(std::int32_t fontNumber) {
    // The number of the object added last. It changes with the next NewXRef, which is why the
    // font's own number is put aside in `fontObject` at once.
    const auto number = [this] { return static_cast<std::int32_t>(xrefs_.size() - 1); };
    TPDFDictionary& font = NewXRef().Dictionary();
    const std::int32_t fontObject = number();
    font.AddNameEntry("Type", "Font");
    font.AddNameEntry("Subtype", "Type0");
    font.AddNameEntry("BaseFont", GlyphlessFontName);
    // Text is written as two-byte codes that are used directly as CIDs.
    font.AddNameEntry("Encoding", "Identity-H");

    TPDFDictionary& cidFont = NewXRef().Dictionary();
    auto descendants = CreateArray();
    descendants->AddItem(CreateReference(number()));
    font.AddEntry("DescendantFonts", std::move(descendants));
    cidFont.AddNameEntry("Type", "Font");
    cidFont.AddNameEntry("Subtype", "CIDFontType2");
    cidFont.AddNameEntry("BaseFont", GlyphlessFontName);
    auto system = CreateDictionary();
    system->AddStringEntry("Registry", "Adobe");
    system->AddStringEntry("Ordering", "Identity");
    system->AddIntegerEntry("Supplement", 0);
    cidFont.AddEntry("CIDSystemInfo", std::move(system));
    // The default width of a glyph; with no "W" array beside it, it holds for each CID.
    cidFont.AddIntegerEntry("DW", GlyphlessAdvance);

    TPDFDictionary& descriptor = NewXRef().Dictionary();
    cidFont.AddReferenceEntry("FontDescriptor", number());
    descriptor.AddNameEntry("Type", "FontDescriptor");
    descriptor.AddNameEntry("FontName", GlyphlessFontName);
    descriptor.AddIntegerEntry("Flags", 5); // fixed pitch, symbolic
    auto box = CreateArray();
    // Left, bottom, right and top of the box, so the descent comes before the ascent.
    for (std::int32_t v : {0, GlyphlessDescent, GlyphlessAdvance, GlyphlessAscent})
        box->AddItem(CreateInteger(v));
    descriptor.AddEntry("FontBBox", std::move(box));
    descriptor.AddIntegerEntry("ItalicAngle", 0);
    descriptor.AddIntegerEntry("Ascent", GlyphlessAscent);
    descriptor.AddIntegerEntry("Descent", GlyphlessDescent);
    descriptor.AddIntegerEntry("CapHeight", GlyphlessAscent);
    descriptor.AddIntegerEntry("StemV", 80);

    std::vector<std::uint8_t> file = GlyphlessTrueType();
    // Taken before the bytes are moved away. "Length1" is the font's size once decompressed, while
    // "Length", set on writing, counts the compressed bytes.
    const auto fileSize = static_cast<std::int32_t>(file.size());
    NewDataStream(std::move(file)).Dictionary().AddIntegerEntry("Length1", fileSize);
    descriptor.AddReferenceEntry("FontFile2", number());
    NewDataStream(GlyphlessCidToGidMap());
    cidFont.AddReferenceEntry("CIDToGIDMap", number());
    const std::string cmap = GlyphlessToUnicode();
    NewDataStream(std::vector<std::uint8_t>(cmap.begin(), cmap.end()));
    // This map gives readers the characters behind the codes, so the text can be searched and
    // copied.
    font.AddReferenceEntry("ToUnicode", number());

    for (TPDFDictionary* target : ResourceTargets("Font", true))
        target->AddReferenceEntry("F" + std::to_string(fontNumber), fontObject);
    fontFileList_.emplace_back();
}

void TPDFDocument::AddImageObjects() {
    // The pages do not change while the images are added: look them up once.
    const std::vector<TPDFDictionary*> targets = ResourceTargets("XObject", false);
    // The position in the list makes the resource name, "I0" for the first image.
    for (std::size_t i = 0; i < images_->Count(); ++i) {
        const TPDFImageItem& item = images_->Item(static_cast<std::int64_t>(i));
        if (item.HasMask())
            throw EPDF("Error: Image masks are not supported.");
        AddImageObjectTo(item.Width, item.Height, static_cast<std::int32_t>(i), targets,
                         item.Format);
    }
}

// Adds a single image in the default format and searches the pages anew on each call;
// AddImageObjects searches once for the whole list.
void TPDFDocument::AddImageObject(std::int32_t width, std::int32_t height, std::int32_t number) {
    AddImageObjectTo(width, height, number, ResourceTargets("XObject", false));
}

void TPDFDocument::AddImageObjectTo(std::int32_t width, std::int32_t height, std::int32_t number,
                                    const std::vector<TPDFDictionary*>& targets,
                                    const TPDFImageFormat& format) {
    TPDFDictionary& image = NewXRef().Dictionary();
    const auto objectNumber = static_cast<std::int32_t>(xrefs_.size() - 1);
    image.AddNameEntry("Type", "XObject");
    image.AddNameEntry("Subtype", "Image");
    image.AddIntegerEntry("Width", width);
    image.AddIntegerEntry("Height", height);
    const TPDFImageColor& color = format.Color;
    image.AddNameEntry("ColorSpace", color.Space);
    image.AddIntegerEntry("BitsPerComponent", format.Bits);
    if (color.Inverted) {
        // Samples stored as the maximum minus the value, as Adobe writes CMYK JPEGs.
        auto decode = CreateArray();
        // One pair per component, so four components give [1 0 1 0 1 0 1 0], which turns each of
        // them round.
        for (int c = 0; c < color.Components(); ++c) {
            decode->AddItem(CreateInteger(1));
            decode->AddItem(CreateInteger(0));
        }
        image.AddEntry("Decode", std::move(decode));
    }
    if (format.Filter == ifCCITTFax) {
        // Group 4, black coded as 0 (BlackIs1 false, the default).
        auto parameters = CreateDictionary();
        parameters->AddIntegerEntry("K", -1);
        // The format assumes 1728 columns when this is missing, so any other width would decode
        // wrongly without it.
        parameters->AddIntegerEntry("Columns", width);
        parameters->AddIntegerEntry("Rows", height);
        image.AddEntry("DecodeParms", std::move(parameters));
    }
    image.AddNameEntry("Name", "I" + std::to_string(number));
    for (TPDFDictionary* target : targets)
        target->AddReferenceEntry("I" + std::to_string(number), objectNumber);
}

// Writes one object between its "obj" and "endobj" marks. A content stream is first written to
// memory, because its dictionary stands before the bytes and must state their length after
// compression.
void TPDFDocument::WriteIndirectObject(std::int32_t number, ByteStream& stream) {
    WriteRaw(std::to_string(number) + " 0 obj\r\n", stream);
    TPDFXRef& xref = XRef(number);
    TPDFStream* content = xref.ContentStream();
    if (!content) {
        // Objects without a content stream, images among them, come this way and pass their number
        // along.
        xref.Dictionary().WriteEntries(stream, number);
    } else {
        // Emptied before and after the content is written, so that no stream meets what an earlier
        // one left in these two texts.
        LastColorCommand.clear();
        LastLineStyleCommand.clear();
        MemoryStream buffer;
        content->Write(buffer);
        std::vector<std::uint8_t> bytes = buffer.TakeBytes();
        // Either the document's option or the stream's own wish compresses it, but NoCompression
        // overrules both.
        if ((options_.Contains(poCompressText) || content->Compress) && !content->NoCompression) {
            bytes = Deflate(bytes);
            xref.Dictionary().AddNameEntry("Filter", "FlateDecode");
        }
        // Counts the bytes of the stream alone; the line breaks after "stream" and before
        // "endstream" are not part of it.
        xref.Dictionary().AddIntegerEntry("Length", static_cast<std::int32_t>(bytes.size()));
        xref.Dictionary().WriteEntries(stream, -1);
        LastColorCommand.clear();
        LastLineStyleCommand.clear();
        WriteRaw("\r\nstream\r\n", stream);
        if (!bytes.empty())
            stream.Write(bytes.data(), bytes.size());
        WriteRaw("\r\nendstream", stream);
    }
    WriteRaw("\r\nendobj\r\n\r\n", stream);
}

void TPDFDocument::SaveToStream(ByteStream& stream) {
    if (!trailer_)
        throw EPDF("Error: BeginDocument must be called before SaveToStream.");
    if (saved_)
        throw EPDF("Error: The document was already saved.");
    if (options_.Contains(poOutLine))
        throw EPDF("Error: Document outlines are not supported.");
    // Set before the work starts, so a save that throws halfway also bars another try, which would
    // add the pages, fonts and images to the object list a second time.
    saved_ = true;
    BuildPageTree();
    AddFontObjects();
    AddImageObjects();
    // No objects are added after this point, so the count is final.
    IntegerValue(*trailer_, "Size").Value = static_cast<std::int32_t>(xrefs_.size());

    // Offsets in the cross-reference table count from the start of the file, so the header has to
    // stand at position 0.
    stream.SetPosition(0);
    WriteRaw("%PDF-1.3\r\n", stream);
    // A comment with bytes above 127, by which transfer programs recognise the file as binary and
    // leave its line ends alone.
    WriteRaw("%\xC3\xA4\xC3\xBC\xC3\xB6\xC3\x9F\r\n", stream);
    for (std::size_t n = 1; n < xrefs_.size(); ++n) {
        // Taken before the object is written: the table must point at the object's number, not
        // past its end.
        const std::int64_t position = stream.Position();
        WriteIndirectObject(static_cast<std::int32_t>(n), stream);
        xrefs_[n]->Offset = position;
    }

    const std::int64_t xrefPosition = stream.Position();
    WriteRaw("xref\r\n0 " + std::to_string(xrefs_.size()) + "\r\n", stream);
    char freeEntry[32];
    // A table entry is exactly 20 bytes, so that readers can jump to one by its number: 10 digits,
    // a space, 5 digits, a space, the letter and the two-byte line end. 65535 is the generation
    // the format gives the head of the free list.
    std::snprintf(freeEntry, sizeof freeEntry, "%010lld 65535 f\r\n",
                  static_cast<long long>(xrefs_[0]->Offset));
    WriteRaw(freeEntry, stream);
    for (std::size_t n = 1; n < xrefs_.size(); ++n)
        xrefs_[n]->Write(stream);
    WriteRaw("trailer\r\n", stream);
    trailer_->Write(stream);
    // Readers begin at the end of the file and find the table through this position, so it has to
    // be the one noted just before "xref" was written.
    WriteRaw("\r\nstartxref\r\n" + std::to_string(xrefPosition) + "\r\n", stream);
    WriteRaw("%%EOF", stream);
}

} // namespace qv
