/*
 * Turns values and a tree of objects into PDF syntax. Each object writes itself to a ByteStream,
 * and arrays, streams and dictionaries do so by calling Write on what they hold, in the order it
 * was added. The text helpers at the top do the number formatting, escaping and encoding that the
 * objects rely on. A dictionary written with an object number can also turn into an image stream:
 * its Name entry then selects an image of the document, whose bytes follow the entries.
 */
#include "pdf/objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "pdf/document.h"

namespace qv {

void CheckListIndex(std::int64_t index, std::size_t count) {
    // The negative test comes first because the cast would turn -1 into a huge number. With a
    // count of 0 every index throws.
    if (index < 0 || static_cast<std::uint64_t>(index) >= count)
        throw EListError("List index (" + std::to_string(index) + ") out of bounds");
}

// Writes at most two decimals, and none for a whole number: 3 gives "3", 12.5 gives "12.50" and
// -0.05 gives "-0.05". A value that rounds to zero, such as -0.001, gives "0" without a sign.
// Infinity and NaN throw.
std::string FormatNumber(float value) {
    if (!std::isfinite(value))
        throw EPDF("Error: Number out of range.");
    // The product is rounded in single precision, as the values themselves are single.
    const float hundredths = std::nearbyint(value * 100.0f);
    // Keeps the cast to a 64-bit integer below in range. A float this large has no fraction left,
    // so whole digits are enough. A product that overflowed to infinity also lands here, which is
    // why the digits come from `value` itself. The longest float has 39 digits and a sign, so the
    // buffer is large enough.
    if (std::fabs(hundredths) >= 1e17f) {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, std::nearbyint(double(value)),
                                 std::chars_format::fixed, 0);
        return std::string(buf, res.ptr);
    }
    const auto cents = static_cast<std::int64_t>(hundredths);
    const std::uint64_t magnitude = cents < 0 ? std::uint64_t(-cents) : std::uint64_t(cents);
    std::string text = cents < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    if (magnitude % 100 != 0) {
        // Both digits are written, so 1205 hundredths become "12.05" and not "12.5".
        const unsigned fraction = unsigned(magnitude % 100);
        text += '.';
        text += char('0' + fraction / 10);
        text += char('0' + fraction % 10);
    }
    return text;
}

// Works byte by byte: a space becomes #20, and a two-byte UTF-8 character becomes two such groups.
std::string EscapeName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // Without the cast, a byte above 0x7F could be negative where char is signed, and would
        // index outside the hex table.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x21 && b <= 0x7E) {
            out += c;
        } else {
            out += '#';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Puts a backslash before each parenthesis and backslash, and leaves other bytes, line ends
// included, as they are. Text with none of the three is returned unchanged.
std::string EscapeLiteral(std::string_view text) {
    if (text.find_first_of("()\\") == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')')
            out += '\\';
        out += c;
    }
    return out;
}

namespace {

// The code points of `utf8`; EPDF for bytes that are not UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included), which a reader would show as something else.
std::vector<char32_t> DecodeUtf8(std::string_view utf8) {
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The number of bytes that must follow the lead byte. -1 stands for 0x80 to 0xC1, which
        // are continuation bytes or could only begin an overlong form.
        const int extra = lead < 0x80    ? 0
                          : lead >= 0xF0 ? 3
                          : lead >= 0xE0 ? 2
                          : lead >= 0xC2 ? 1
                                         : -1;
        // A sequence takes extra + 1 bytes, so it is cut short when no more than `extra` are left:
        // a lead byte of 0xE2 with two bytes remaining is refused before anything is read past the
        // end.
        if (extra < 0 || lead > 0xF4 || utf8.size() - i <= static_cast<std::size_t>(extra))
            throw EPDF("Error: The text is not UTF-8.");
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes. E2 82 AC starts with 2, goes on to 0x82 and ends as 0x20AC.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                throw EPDF("Error: The text is not UTF-8.");
            point = (point << 6) | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by `extra`. E0 80 80 decodes to
        // 0, which is below 0x800, so it is refused as overlong.
        static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            throw EPDF("Error: The text is not UTF-8.");
        points.push_back(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return points;
}

} // namespace

// Returns a complete string object with its delimiters. Pure ASCII, empty text included, becomes a
// literal in parentheses; one character beyond ASCII turns the whole text into UTF-16 in hex after
// the mark FEFF, so that U+00E9 alone gives <FEFF00E9>. Throws EPDF for input that is not UTF-8.
std::string PdfTextString(std::string_view utf8) {
    static const char hex[] = "0123456789ABCDEF";
    const std::vector<char32_t> points = DecodeUtf8(utf8);
    std::string out;
    if (std::all_of(points.begin(), points.end(), [](char32_t c) { return c < 0x80; })) {
        out = "(";
        for (const char32_t c : points) {
            switch (c) {
            case '\\':
            case '(':
            case ')':
                out += '\\';
                out += static_cast<char>(c);
                break;
            // A raw line end would be read back as a plain line feed.
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Three octal digits are written even for small values, so that a digit following
                // in the text is not read as part of the escape. 0x1B becomes 033 after the
                // backslash.
                if (c < 0x20 || c == 0x7F) {
                    out += '\\';
                    out += static_cast<char>('0' + (c >> 6));
                    out += static_cast<char>('0' + ((c >> 3) & 7));
                    out += static_cast<char>('0' + (c & 7));
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        return out + ")";
    }
    out = "<FEFF";
    // Four hex digits, the highest first, as the big-endian mark FEFF promises.
    const auto unit = [&](char32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4)
            out += hex[(u >> shift) & 15];
    };
    for (const char32_t c : points) {
        if (c < 0x10000) {
            unit(c);
        } else {
            // Above U+FFFF a character takes a surrogate pair. For U+1F600 the remainder is
            // 0xF600: its upper part 0x3D gives D83D and its lower ten bits 0x200 give DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out + ">";
}

void WriteRaw(std::string_view text, ByteStream& stream) {
    if (!text.empty())
        stream.Write(text.data(), text.size());
}

// Each object built this way with a document raises that document's counter; without a document
// nothing is counted.
TPDFObject::TPDFObject(TPDFDocument* document) {
    if (document)
        ++document->ObjectCounter;
}

void TPDFObject::Write(ByteStream&) {}

void TPDFBoolean::Write(ByteStream& stream) {
    WriteRaw(Value ? "true" : "false", stream);
}

void TPDFInteger::Write(ByteStream& stream) {
    WriteRaw(std::to_string(Value), stream);
}

// The generation is written as 0, matching the 00000 in the lines of TPDFXRef::Write.
void TPDFReference::Write(ByteStream& stream) {
    WriteRaw(std::to_string(Value) + " 0 R", stream);
}

void TPDFName::Write(ByteStream& stream) {
    // An empty name writes nothing, not even the slash. WriteEntries relies on this for a value
    // that has no key.
    if (Name.empty())
        return;
    // Font-file length keys are written without their suffix.
    if (Name.find("Length1") != std::string::npos)
        WriteRaw("/Length1", stream);
    else
        WriteRaw("/" + (MustEscape ? EscapeName(Name) : Name), stream);
}

// Escaping happens once, here, so value_ already holds the escaped form and Write only adds the
// parentheses.
TPDFString::TPDFString(TPDFDocument* document, std::string_view text)
    : TPDFAbstractString(document), value_(EscapeLiteral(text)) {}

void TPDFString::Write(ByteStream& stream) {
    WriteRaw("(" + value_ + ")", stream);
}

// Adds no delimiters, so Value must already be complete PDF syntax, as the result of PdfTextString
// is.
void TPDFFreeFormString::Write(ByteStream& stream) {
    WriteRaw(Value, stream);
}

void TPDFRawHexString::Write(ByteStream& stream) {
    WriteRaw("<" + Value + ">", stream);
}

void TPDFArray::Write(ByteStream& stream) {
    WriteRaw("[", stream);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0)
            WriteRaw(" ", stream);
        items_[i]->Write(stream);
    }
    WriteRaw("]", stream);
}

void TPDFArray::AddItem(std::unique_ptr<TPDFObject> item) {
    items_.push_back(std::move(item));
}

TPDFObject& TPDFArray::Item(std::int64_t index) const {
    CheckListIndex(index, items_.size());
    return *items_[static_cast<std::size_t>(index)];
}

// Nothing is put between the items, so each must bring the separators it needs.
void TPDFStream::Write(ByteStream& stream) {
    for (TPDFObject* item : items_)
        item->Write(stream);
}

// For a stream that only borrows its objects: the caller keeps them alive until the stream has
// been written for the last time.
void TPDFStream::AddItem(TPDFObject* item) {
    if (ownsObjects_)
        throw EPDF("Error: A stream that owns its objects takes them with their ownership.");
    items_.push_back(item);
}

void TPDFStream::AddItem(std::unique_ptr<TPDFObject> item) {
    if (!ownsObjects_)
        throw EPDF("Error: A stream that does not own its objects cannot take them.");
    // The pointer is taken before the move empties `item`. The object itself does not move, so the
    // pointer stays good as long as owned_ holds it.
    items_.push_back(item.get());
    owned_.push_back(std::move(item));
}

TPDFDictionaryItem::TPDFDictionaryItem(TPDFDocument* document, std::string_view key,
                                       std::unique_ptr<TPDFObject> value)
    : TPDFDocumentObject(document),
      key_(std::make_unique<TPDFName>(document, std::string(key), true)), value_(std::move(value)) {
}

void TPDFDictionaryItem::Write(ByteStream& stream) {
    key_->Write(stream);
    WriteRaw(" ", stream);
    value_->Write(stream);
    WriteRaw("\r\n", stream);
}

// -1 means that this is not a numbered object, so a Name entry is written as it is and no image is
// looked up.
void TPDFDictionary::Write(ByteStream& stream) {
    WriteEntries(stream, -1);
}

// The number itself is not written; zero or more only allows an image stream to follow. An empty
// dictionary throws EListError from Element(0).
void TPDFDictionary::WriteEntries(ByteStream& stream, std::int32_t objectNumber) {
    TPDFDictionaryItem& first = Element(0);
    // An empty first key marks an object that is a bare value: only that entry is written, without
    // the angle brackets.
    if (first.Key().Name.empty()) {
        first.Write(stream);
        return;
    }
    WriteRaw("<<\r\n", stream);
    // Only the entries present now: writing an image stream appends "Length".
    const std::size_t count = elements_.size();
    for (std::size_t i = 0; i < count; ++i)
        elements_[i]->Write(stream);

    bool wroteStream = false;
    if (objectNumber >= 0) {
        for (std::size_t i = 0; i < count; ++i) {
            // A value of I3 stands for the data of image 3, and M3 for its mask. In a numbered
            // object, a Name value starting with either letter must therefore go on with an image
            // number, or the lookup throws.
            if (elements_[i]->Key().Name != "Name")
                continue;
            const auto* name = dynamic_cast<const TPDFName*>(&elements_[i]->Value());
            if (!name || name->Name.empty() || (name->Name[0] != 'I' && name->Name[0] != 'M'))
                continue;
            const std::string text = name->Name;
            WriteImageStream(stream, text[0], text.substr(1));
            wroteStream = true;
        }
    }
    // WriteImageStream closes the dictionary itself, ahead of the bytes.
    if (!wroteStream)
        WriteRaw(">>", stream);
}

void TPDFDictionary::WriteImageStream(ByteStream& stream, char kind, const std::string& digits) {
    std::int64_t number = -1;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The digits must be a number to the last character. "3x" or an empty text gives -1, which the
    // index check refuses.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
        number = -1;
    // Without a document there are no images, so a count of 0 makes this throw for any number and
    // Document() is not null below.
    if (!Document())
        CheckListIndex(number, 0);
    const TPDFImageItem& item = Document()->Images().Item(number);
    const bool mask = kind == 'M';
    const TPDFByteArray& bytes = mask ? item.MaskData : item.Data;
    const std::int32_t filter = mask ? item.MaskFilter : item.DataFilter;

    // The new entry lies beyond the count that WriteEntries took, so its loop did not write it and
    // it is written here. The length is that of the stored bytes, still under their filter.
    AddIntegerEntry("Length", static_cast<std::int32_t>(bytes.size()));
    LastEntry()->Write(stream);
    // ifNone matches no branch, so such a stream gets no Filter entry.
    if (filter == ifFlate)
        WriteRaw("/Filter /FlateDecode\r\n", stream);
    else if (filter == ifDCT)
        WriteRaw("/Filter /DCTDecode\r\n", stream);
    else if (filter == ifCCITTFax)
        WriteRaw("/Filter /CCITTFaxDecode\r\n", stream);
    WriteRaw(">>", stream);
    item.WriteStream(bytes, stream);
}

// Does not look for an existing key. With duplicates both are written, and lookups find the first.
// The returned reference survives later additions, as each entry is allocated on its own.
TPDFDictionaryItem& TPDFDictionary::AddEntry(std::string_view key,
                                             std::unique_ptr<TPDFObject> value) {
    elements_.push_back(std::make_unique<TPDFDictionaryItem>(Document(), key, std::move(value)));
    return *elements_.back();
}

// `mustEscape` concerns the value only; the key is marked for escaping in any case.
void TPDFDictionary::AddNameEntry(std::string_view key, std::string name, bool mustEscape) {
    AddEntry(key, std::make_unique<TPDFName>(Document(), std::move(name), mustEscape));
}

void TPDFDictionary::AddIntegerEntry(std::string_view key, std::int32_t value) {
    AddEntry(key, std::make_unique<TPDFInteger>(Document(), value));
}

void TPDFDictionary::AddReferenceEntry(std::string_view key, std::int32_t objectNumber) {
    AddEntry(key, std::make_unique<TPDFReference>(Document(), objectNumber));
}

// Escapes the bytes but does not convert them; text in UTF-8 that may go beyond ASCII belongs in
// AddTextEntry.
void TPDFDictionary::AddStringEntry(std::string_view key, std::string_view text) {
    AddEntry(key, std::make_unique<TPDFString>(Document(), text));
}

void TPDFDictionary::AddTextEntry(std::string_view key, std::string_view utf8) {
    AddEntry(key, std::make_unique<TPDFFreeFormString>(Document(), PdfTextString(utf8)));
}

// A linear search for the key as it was given, without slash or escapes; -1 if there is none.
std::int64_t TPDFDictionary::IndexOfKey(std::string_view key) const {
    for (std::size_t i = 0; i < elements_.size(); ++i)
        if (elements_[i]->Key().Name == key)
            return static_cast<std::int64_t>(i);
    return -1;
}

TPDFDictionaryItem* TPDFDictionary::FindEntry(std::string_view key) const {
    const std::int64_t i = IndexOfKey(key);
    return i < 0 ? nullptr : elements_[static_cast<std::size_t>(i)].get();
}

TPDFObject* TPDFDictionary::FindEntryValue(std::string_view key) const {
    TPDFDictionaryItem* item = FindEntry(key);
    return item ? &item->Value() : nullptr;
}

// For entries that must exist: throws EPDF naming the key, where FindEntry returns null.
TPDFDictionaryItem& TPDFDictionary::EntryByKey(std::string_view key) const {
    TPDFDictionaryItem* item = FindEntry(key);
    if (!item)
        throw EPDF("Error: Dictionary element \"" + std::string(key) + "\" not found.");
    return *item;
}

TPDFObject& TPDFDictionary::EntryValueByKey(std::string_view key) const {
    return EntryByKey(key).Value();
}

TPDFDictionaryItem* TPDFDictionary::LastEntry() const {
    return elements_.empty() ? nullptr : elements_.back().get();
}

TPDFDictionaryItem& TPDFDictionary::Element(std::int64_t index) const {
    CheckListIndex(index, elements_.size());
    return *elements_[static_cast<std::size_t>(index)];
}

// Without a document it makes a dictionary of its own, bound to none, which cannot write an image
// stream.
TPDFXRef::TPDFXRef(TPDFDocument* document)
    : TPDFDocumentObject(document, Uncounted{}),
      dictionary_(document ? document->CreateDictionary()
                           : std::make_unique<TPDFDictionary>(nullptr)) {}

TPDFXRef::~TPDFXRef() = default;

// Takes ownership; a content stream set before is destroyed.
void TPDFXRef::SetContentStream(std::unique_ptr<TPDFStream> stream) {
    contentStream_ = std::move(stream);
}

// Offset must hold the object's final place in the file by now. Each line has exactly 20 bytes,
// since readers find an entry by its position: 1234 gives "0000001234 00000 n" and a line end of
// two bytes.
void TPDFXRef::Write(ByteStream& stream) {
    // The offset field has ten digits; a larger file cannot be described.
    if (Offset < 0 || Offset > 9999999999)
        throw EPDF("Error: The PDF file is too large.");
    char line[32];
    std::snprintf(line, sizeof line, "%010lld 00000 n\r\n", static_cast<long long>(Offset));
    WriteRaw(line, stream);
}

} // namespace qv
