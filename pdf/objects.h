#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/stream.h"

namespace qv {

class TPDFDocument;

// The writer's own failures; the message is the whole report.
class EPDF : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A position outside a list (entries, items, pages, images, fonts).
class EListError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// Throws EListError "List index (%d) out of bounds" unless 0 <= index < count.
void CheckListIndex(std::int64_t index, std::size_t count);

// The one rule for numbers in PDF text: whole when the value times 100 rounds to a
// multiple of 100, else two decimals; "." whatever the locale.
std::string FormatNumber(float value);
// Bytes 0x21..0x7E stay, every other byte becomes "#XX".
std::string EscapeName(std::string_view name);
// Backslash, "(" and ")" get a backslash; nothing else changes.
std::string EscapeLiteral(std::string_view text);
// A text for readers to show (document information): "(...)" when every byte is ASCII, with
// the delimiters and control characters escaped, else "<FEFF...>", the text in UTF-16BE after
// its byte-order mark. Throws EPDF when `utf8` is not valid UTF-8.
std::string PdfTextString(std::string_view utf8);
// Writes the text's bytes in one call; nothing at all for an empty text.
void WriteRaw(std::string_view text, ByteStream& stream);

class TPDFObject {
public:
    explicit TPDFObject(TPDFDocument* document);
    virtual ~TPDFObject() = default;
    TPDFObject(const TPDFObject&) = delete;
    TPDFObject& operator=(const TPDFObject&) = delete;

    virtual void Write(ByteStream& stream);

protected:
    struct Uncounted {};
    explicit TPDFObject(Uncounted) {}
};

class TPDFDocumentObject : public TPDFObject {
public:
    explicit TPDFDocumentObject(TPDFDocument* document)
        : TPDFObject(document), document_(document) {}
    TPDFDocument* Document() const { return document_; }

protected:
    TPDFDocumentObject(TPDFDocument* document, Uncounted tag)
        : TPDFObject(tag), document_(document) {}

private:
    TPDFDocument* document_;
};

class TPDFBoolean : public TPDFDocumentObject {
public:
    TPDFBoolean(TPDFDocument* document, bool value) : TPDFDocumentObject(document), Value(value) {}
    void Write(ByteStream& stream) override;
    bool Value;
};

class TPDFInteger : public TPDFDocumentObject {
public:
    TPDFInteger(TPDFDocument* document, std::int32_t value)
        : TPDFDocumentObject(document), Value(value) {}
    void Write(ByteStream& stream) override;
    void Increment() { ++Value; }
    std::int32_t Value;
};

class TPDFReference : public TPDFDocumentObject {
public:
    TPDFReference(TPDFDocument* document, std::int32_t value)
        : TPDFDocumentObject(document), Value(value) {}
    void Write(ByteStream& stream) override;
    std::int32_t Value;
};

class TPDFName : public TPDFDocumentObject {
public:
    TPDFName(TPDFDocument* document, std::string name, bool mustEscape = true)
        : TPDFDocumentObject(document), Name(std::move(name)), MustEscape(mustEscape) {}
    void Write(ByteStream& stream) override;
    std::string Name;
    bool MustEscape;
};

class TPDFAbstractString : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
};

class TPDFString : public TPDFAbstractString {
public:
    // The text is escaped here, once.
    TPDFString(TPDFDocument* document, std::string_view text);
    void Write(ByteStream& stream) override;
    const std::string& Value() const { return value_; }

private:
    std::string value_;
};

class TPDFFreeFormString : public TPDFAbstractString {
public:
    TPDFFreeFormString(TPDFDocument* document, std::string value)
        : TPDFAbstractString(document), Value(std::move(value)) {}
    void Write(ByteStream& stream) override;
    std::string Value;
};

class TPDFRawHexString : public TPDFDocumentObject {
public:
    TPDFRawHexString(TPDFDocument* document, std::string value)
        : TPDFDocumentObject(document), Value(std::move(value)) {}
    void Write(ByteStream& stream) override;
    std::string Value;
};

class TPDFArray : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
    void Write(ByteStream& stream) override;
    void AddItem(std::unique_ptr<TPDFObject> item);
    std::size_t Count() const { return items_.size(); }
    TPDFObject& Item(std::int64_t index) const;

private:
    std::vector<std::unique_ptr<TPDFObject>> items_;
};

// Page content streams do not own their items: the page owns its commands.
class TPDFStream : public TPDFDocumentObject {
public:
    TPDFStream(TPDFDocument* document, bool ownsObjects)
        : TPDFDocumentObject(document), ownsObjects_(ownsObjects) {}
    void Write(ByteStream& stream) override;
    // A stream that does not own its objects only lists them.
    void AddItem(TPDFObject* item);
    // For a stream that owns its objects.
    void AddItem(std::unique_ptr<TPDFObject> item);
    std::size_t Count() const { return items_.size(); }
    bool OwnsObjects() const { return ownsObjects_; }
    bool NoCompression = false;
    // Deflated whatever the document's options say (unless NoCompression).
    bool Compress = false;

private:
    bool ownsObjects_;
    std::vector<TPDFObject*> items_;
    std::vector<std::unique_ptr<TPDFObject>> owned_;
};

class TPDFDictionaryItem : public TPDFDocumentObject {
public:
    TPDFDictionaryItem(TPDFDocument* document, std::string_view key,
                       std::unique_ptr<TPDFObject> value);
    void Write(ByteStream& stream) override;
    TPDFName& Key() const { return *key_; }
    TPDFObject& Value() const { return *value_; }

private:
    std::unique_ptr<TPDFName> key_;
    std::unique_ptr<TPDFObject> value_;
};

class TPDFDictionary : public TPDFDocumentObject {
public:
    using TPDFDocumentObject::TPDFDocumentObject;
    void Write(ByteStream& stream) override;
    // objectNumber is -1 for nested dictionaries and the trailer; a top-level image object
    // also writes its stream here.
    void WriteEntries(ByteStream& stream, std::int32_t objectNumber);

    TPDFDictionaryItem& AddEntry(std::string_view key, std::unique_ptr<TPDFObject> value);
    void AddNameEntry(std::string_view key, std::string name, bool mustEscape = true);
    void AddIntegerEntry(std::string_view key, std::int32_t value);
    void AddReferenceEntry(std::string_view key, std::int32_t objectNumber);
    void AddStringEntry(std::string_view key, std::string_view text);
    // The value is PdfTextString(utf8).
    void AddTextEntry(std::string_view key, std::string_view utf8);

    std::int64_t IndexOfKey(std::string_view key) const;
    TPDFDictionaryItem* FindEntry(std::string_view key) const;
    TPDFObject* FindEntryValue(std::string_view key) const;
    // Throw EPDF "Error: Dictionary element "key" not found." when absent.
    TPDFDictionaryItem& EntryByKey(std::string_view key) const;
    TPDFObject& EntryValueByKey(std::string_view key) const;
    TPDFDictionaryItem* LastEntry() const;

    std::size_t ElementCount() const { return elements_.size(); }
    TPDFDictionaryItem& Element(std::int64_t index) const;

private:
    void WriteImageStream(ByteStream& stream, char kind, const std::string& digits);

    std::vector<std::unique_ptr<TPDFDictionaryItem>> elements_;
};

// A dictionary owned elsewhere, written in place: every page that shows an image carries
// the same list of all the document's images, and a copy per page would grow with the
// square of the page count.
class TPDFDictionaryView : public TPDFDocumentObject {
public:
    TPDFDictionaryView(TPDFDocument* document, TPDFDictionary& target)
        : TPDFDocumentObject(document), target_(target) {}
    void Write(ByteStream& stream) override { target_.Write(stream); }
    TPDFDictionary& Target() const { return target_; }

private:
    TPDFDictionary& target_;
};

// One numbered object of the file: its dictionary, and for page content its stream.
class TPDFXRef : public TPDFDocumentObject {
public:
    explicit TPDFXRef(TPDFDocument* document);
    ~TPDFXRef() override;
    void Write(ByteStream& stream) override;
    TPDFDictionary& Dictionary() const { return *dictionary_; }
    TPDFStream* ContentStream() const { return contentStream_.get(); }
    void SetContentStream(std::unique_ptr<TPDFStream> stream);
    // 64 bits so that a file past 2 GiB still gets true offsets; the ten-digit field of the
    // cross-reference line is the real limit.
    std::int64_t Offset = 0;

private:
    std::unique_ptr<TPDFDictionary> dictionary_;
    std::unique_ptr<TPDFStream> contentStream_;
};

} // namespace qv
