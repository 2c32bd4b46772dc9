/*
 * Pins down the exact bytes that numbers, names, strings, arrays, dictionaries, cross-reference
 * entries and indirect objects write. Value objects come from the Create methods of a document or
 * are built directly with a pointer to it, and Bytes writes them into a memory stream for
 * comparison. Indirect objects go through the document instead: NewXRef hands out the next number,
 * the caller fills its dictionary or content stream, and WriteIndirectObject adds the framing.
 * Tests that touch the process-wide locale must put it back before they check anything.
 */
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <locale>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "pdf/document.h"
#include "pdf/objects.h"
#include "pdf_test_util.h"

namespace qv {
namespace {

using test::Bytes;

TEST(FormatNumber, WholeOrTwoDecimals) {
    struct Row {
        float value;
        const char* text;
    };
    const Row rows[] = {
        {0.5f, "0.50"},        {56.69f, "56.69"},     {12.0f, "12"},           {0.996f, "1"},
        {283.4646f, "283.46"}, {2.996f, "3"},         {0.004f, "0"},           {1.0f, "1"},
        {595.0f, "595"},       {28.346457f, "28.35"}, {-1.25f, "-1.25"},       {0.0f, "0"},
        {-0.004f, "0"},        {-3.0f, "-3"},         {1000000.0f, "1000000"}, {0.05f, "0.05"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FormatNumber(row.value), row.text) << row.value;
}

// glibc keeps a block for a locale loaded from LOCPATH for good; it is not ours to free.
struct IgnoreLeaks {
#if defined(__SANITIZE_ADDRESS__)
    // Allocations made between constructor and destructor are left out of the leak report. Without
    // AddressSanitizer the type is empty and has no effect.
    IgnoreLeaks() {
        __lsan_disable();
    }
    ~IgnoreLeaks() {
        __lsan_enable();
    }
#endif
};

// A German locale, compiled into the scratch folder when the system has none.
const char* UseCommaLocale() {
    // Returns null when no such locale can be had. Otherwise the pointer belongs to the C library
    // and a later setlocale may overwrite it, so callers should use it before switching locales
    // again.
    if (const char* name = std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return name;
    const std::string folder = test::WorkPath("locales");
    // The folder test skips localedef when an earlier run has already compiled the locale. A
    // non-zero result means that it neither existed nor could be built.
    const std::string command = "mkdir -p " + folder + " && (test -d " + folder +
                                "/de_DE.UTF-8 || localedef -i de_DE -f UTF-8 " + folder +
                                "/de_DE.UTF-8 >/dev/null 2>&1)";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    // glibc looks in LOCPATH when it loads a locale, so this has to be set before the second
    // attempt.
    setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8");
}

TEST(FormatNumber, IgnoresACommaDecimalLocale) {
    // Declared first so that it covers the locale loading below, and it ends its scope on the
    // skipping path too.
    [[maybe_unused]] IgnoreLeaks ignore;
    const char* name = UseCommaLocale();
    if (!name)
        GTEST_SKIP() << "no comma-decimal locale available";
    // Setting a named C++ locale globally also sets the C locale, so both streams and the printf
    // family would now write a comma.
    std::locale::global(std::locale(name));
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.2f", 0.5);
    // Results are only collected while the German locale is active. The checks wait until it is
    // restored, since a failing ASSERT returns at once and would leave the comma to later tests.
    const std::string half = FormatNumber(0.5f);
    // Large enough for a thousands separator: German grouping would turn it into 1.234,25.
    const std::string big = FormatNumber(1234.25f);
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    ASSERT_STREQ(probe, "0,50"); // the locale really was in force
    EXPECT_EQ(half, "0.50");
    EXPECT_EQ(big, "1234.25");
}

TEST(FormatNumber, RefusesValuesThatAreNotNumbers) {
    EXPECT_THROW(FormatNumber(std::numeric_limits<float>::infinity()), EPDF);
    EXPECT_THROW(FormatNumber(std::numeric_limits<float>::quiet_NaN()), EPDF);
}

TEST(ValueObjects, ByteForms) {
    TPDFDocument doc;
    // Value() already holds the escaped text; writing the object only adds the parentheses.
    auto hello = doc.CreateString("x(y)z\\w");
    EXPECT_EQ(hello->Value(), "x\\(y\\)z\\\\w");
    // The third argument turns escaping off, so the space stays as it is, whereas CreateName("A
    // B") writes #20 for it.
    TPDFName plain(&doc, "A B", false);
    TPDFName length(&doc, "FontLength1Extra");
    TPDFRawHexString hex(&doc, "0a1b");
    TPDFFreeFormString free(&doc, "free form");

    EXPECT_EQ(Bytes(*doc.CreateBoolean(true)), "true");
    EXPECT_EQ(Bytes(*doc.CreateBoolean(false)), "false");
    EXPECT_EQ(Bytes(*doc.CreateInteger(-42)), "-42");
    EXPECT_EQ(Bytes(*doc.CreateReference(12)), "12 0 R");
    EXPECT_EQ(Bytes(*doc.CreateName("Helvetica")), "/Helvetica");
    EXPECT_EQ(Bytes(*doc.CreateName("A B")), "/A#20B");
    EXPECT_EQ(Bytes(*doc.CreateName("a#b")), "/a#b");
    // An empty name writes nothing at all, not even the slash.
    EXPECT_EQ(Bytes(*doc.CreateName("")), "");
    EXPECT_EQ(Bytes(plain), "/A B");
    // A name with "Length1" inside is written as /Length1 alone; the text around it does not reach
    // the output.
    EXPECT_EQ(Bytes(length), "/Length1");
    EXPECT_EQ(Bytes(*hello), "(x\\(y\\)z\\\\w)");
    EXPECT_EQ(Bytes(*doc.CreateString("plain text")), "(plain text)");
    EXPECT_EQ(Bytes(hex), "<0a1b>");
    EXPECT_EQ(Bytes(free), "free form");
}

TEST(ValueObjects, EscapeNameEscapesEverythingOutsidePrintableAscii) {
    EXPECT_EQ(EscapeName("a/b#c~"), "a/b#c~");
    // The space is escaped along with the control characters, as #20. Hex digits are in upper
    // case.
    EXPECT_EQ(EscapeName(std::string("\x01 \x7f", 3)), "#01#20#7F");
    EXPECT_EQ(EscapeName("\xC3\xA4"), "#C3#A4");
}

TEST(ValueObjects, LiteralKeepsLineBreaksAndUtf8) {
    EXPECT_EQ(EscapeLiteral("a\r\nb \xC3\xA4"), "a\r\nb \xC3\xA4");
    // Two characters become four: the backslash and the parenthesis each get a backslash of their
    // own.
    EXPECT_EQ(EscapeLiteral("\\("), "\\\\\\(");
}

// Texts a reader shows: ASCII as a literal with every character a reader would take
// otherwise escaped, anything else as UTF-16BE after its byte-order mark.
TEST(ValueObjects, TextStrings) {
    // Control characters without a short escape become three octal digits, 7 giving \007 and 127
    // giving \177. One non-ASCII character switches the whole text to hex, where parentheses need
    // no escape. The camera is U+1F4F7: less 0x10000 that leaves 0xF4F7, whose upper bits 0x3D
    // give D83D and whose lower ten bits 0x0F7 give DCF7.
    const std::pair<std::string, std::string> cases[] = {
        {"", "()"},
        {"Holiday 2021", "(Holiday 2021)"},
        {"a(b)c\\d", "(a\\(b\\)c\\\\d)"},
        {"line\r\nnext\tend", "(line\\r\\nnext\\tend)"},
        {std::string("bell\x07\x7f", 6), "(bell\\007\\177)"},
        {"\xC3\xA4", "<FEFF00E4>"},
        {"Caf\xC3\xA9 (1)", "<FEFF00430061006600E90020002800310029>"},
        {"\xE6\x97\xA5", "<FEFF65E5>"},
        {"\xF0\x9F\x93\xB7", "<FEFFD83DDCF7>"}, // camera emoji: a surrogate pair
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(PdfTextString(text), expected) << text;
    // Malformed UTF-8 in turn: a cut-off sequence, a lone continuation byte, an overlong slash, an
    // encoded surrogate, a code point above U+10FFFF, and a cut-off sequence after valid text.
    for (const std::string bad :
         {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE6\x97"})
        EXPECT_THROW(PdfTextString(bad), EPDF) << bad;
}

TEST(ValueObjects, ArraysAndStreams) {
    TPDFDocument doc;
    auto array = doc.CreateArray();
    EXPECT_EQ(Bytes(*array), "[]");
    for (int v : {0, 0, 595, 842})
        array->AddItem(doc.CreateInteger(v));
    EXPECT_EQ(Bytes(*array), "[0 0 595 842]");
    EXPECT_THROW(array->Item(4), EListError);

    // The flag settles ownership. An owning stream takes smart pointers and refuses raw ones, and
    // a non-owning one does the reverse. Items are joined without a separator, unlike those of an
    // array.
    auto owning = doc.CreateStream(true);
    owning->AddItem(doc.CreateName("A"));
    owning->AddItem(doc.CreateInteger(1));
    EXPECT_EQ(Bytes(*owning), "/A1");
    auto integer = doc.CreateInteger(2);
    EXPECT_THROW(owning->AddItem(integer.get()), EPDF);
    EXPECT_THROW(doc.CreateStream(false)->AddItem(std::move(integer)), EPDF);
}

// The created integer is dropped at once and still counts, so the counter follows constructions
// and not living objects.
TEST(ValueObjects, ConstructionCountsObjectsOfTheDocument) {
    TPDFDocument doc;
    const int before = doc.ObjectCounter;
    doc.CreateInteger(1);
    doc.CreateXRef(); // counts only its dictionary
    EXPECT_EQ(doc.ObjectCounter, before + 2);
}

TEST(Dictionary, EntriesKeepOrderAndDuplicates) {
    TPDFDocument doc;
    auto dict = doc.CreateDictionary();
    dict->AddNameEntry("Type", "Catalog");
    dict->AddIntegerEntry("Count", 3);
    dict->AddIntegerEntry("Count", 4);
    dict->AddStringEntry("Title", "A (b)");
    dict->AddReferenceEntry("Root", 1);
    auto nested = doc.CreateDictionary();
    // `false` leaves only the value unescaped; the key is still written as /Open#20Key.
    nested->AddNameEntry("Open Key", "x y", false);
    dict->AddEntry("Sub", std::move(nested));

    EXPECT_EQ(Bytes(*dict), "<<\r\n/Type /Catalog\r\n/Count 3\r\n/Count 4\r\n/Title (A \\(b\\))\r\n"
                            "/Root 1 0 R\r\n/Sub <<\r\n/Open#20Key /x y\r\n>>\r\n>>");
    // With duplicate keys the first one wins the lookup, index 1 with value 3, though both are
    // written. Keys are case-sensitive. The Find methods answer a missing key with null, whereas
    // EntryByKey and EntryValueByKey throw.
    EXPECT_EQ(dict->IndexOfKey("Count"), 1);
    EXPECT_EQ(dict->IndexOfKey("count"), -1);
    EXPECT_EQ(dynamic_cast<TPDFInteger&>(dict->EntryValueByKey("Count")).Value, 3);
    EXPECT_EQ(dict->FindEntry("Missing"), nullptr);
    EXPECT_EQ(dict->FindEntryValue("Missing"), nullptr);
    EXPECT_EQ(&dict->LastEntry()->Key(), &dict->Element(5).Key());
    EXPECT_THROW(dict->Element(6), EListError);
    EXPECT_THROW(dict->Element(-1), EListError);
}

TEST(Dictionary, MissingKeyMessage) {
    TPDFDocument doc;
    auto dict = doc.CreateDictionary();
    EXPECT_EQ(dict->LastEntry(), nullptr);
    try {
        dict->EntryByKey("Resources");
        FAIL() << "no exception";
    } catch (const EPDF& e) {
        EXPECT_STREQ(e.what(), "Error: Dictionary element \"Resources\" not found.");
    }
    EXPECT_THROW(dict->EntryValueByKey("Font"), EPDF);
}

TEST(Dictionary, EmptyCannotBeWrittenAndEmptyKeyWritesOnlyItsEntry) {
    TPDFDocument doc;
    auto empty = doc.CreateDictionary();
    EXPECT_THROW(Bytes(*empty), EListError);

    auto odd = doc.CreateDictionary();
    // An empty first key cuts the output down to that entry's value: no brackets, and the entry
    // after it is not written.
    odd->AddIntegerEntry("", 7);
    odd->AddIntegerEntry("Ignored", 8);
    EXPECT_EQ(Bytes(*odd), " 7\r\n");
}

TEST(XRef, EntryLine) {
    TPDFDocument doc;
    TPDFXRef entry(&doc);
    // A line is 20 bytes: ten offset digits, the generation, the letter n and a two-byte line end.
    // Readers step through the table by that size, so an offset of eleven digits is refused
    // instead of widening the line.
    entry.Offset = 15;
    EXPECT_EQ(Bytes(entry), "0000000015 00000 n\r\n");
    entry.Offset = 3000000017; // past 2 GiB
    EXPECT_EQ(Bytes(entry), "3000000017 00000 n\r\n");
    entry.Offset = 10000000000;
    EXPECT_THROW(Bytes(entry), EPDF);
}

TEST(IndirectObject, CatalogFraming) {
    TPDFDocument doc;
    // Takes number 0, so that the catalog below becomes object 1.
    doc.NewXRef(); // the free entry
    doc.NewXRef().Dictionary().AddNameEntry("Type", "Catalog");
    MemoryStream out;
    doc.WriteIndirectObject(1, out);
    EXPECT_EQ(out.Text(), "1 0 obj\r\n<<\r\n/Type /Catalog\r\n>>\r\nendobj\r\n\r\n");
}

TEST(IndirectObject, EmptyContentStream) {
    TPDFDocument doc;
    test::Begin(doc);
    // BeginDocument has used numbers 0 to 3, which makes this entry 4.
    TPDFXRef& x = doc.NewXRef();
    x.SetContentStream(doc.CreateStream(false));
    MemoryStream out;
    doc.WriteIndirectObject(4, out);
    EXPECT_EQ(out.Text(), "4 0 obj\r\n<<\r\n/Length 0\r\n>>\r\nstream\r\n\r\nendstream\r\n"
                          "endobj\r\n\r\n");
}

TEST(IndirectObject, CompressedContentInflatesToTheCommands) {
    for (bool empty : {false, true}) {
        TPDFDocument doc;
        // Options are copied, changed and set back before the document begins.
        TPDFOptions options = doc.Options();
        options.Include(poCompressText);
        doc.SetOptions(options);
        test::Begin(doc);
        TPDFPage& page = doc.Pages().AddPage();
        if (!empty)
            page.DrawImage(10, 10, 190, 277, 0);
        TPDFXRef& x = doc.NewXRef();
        // Non-owning, because the commands belong to the page and are only lent here as raw
        // pointers.
        x.SetContentStream(doc.CreateStream(false));
        for (const auto& command : page.Commands())
            x.ContentStream()->AddItem(command.get());
        MemoryStream out;
        doc.WriteIndirectObject(4, out);
        const std::string text(out.Text());

        const std::string head = "4 0 obj\r\n<<\r\n/Filter /FlateDecode\r\n/Length ";
        ASSERT_EQ(text.substr(0, head.size()), head);
        // 12 is the length of the searched text, so `body` is the first compressed byte.
        const auto body = text.find(">>\r\nstream\r\n") + 12;
        const auto end = text.find("\r\nendstream");
        const std::size_t length = std::stoul(text.substr(head.size()));
        ASSERT_EQ(end - body, length);
        // An empty page keeps its /Filter entry but has zero bytes of data. That is not a valid
        // zlib stream, so it must not reach uncompress.
        if (empty) {
            EXPECT_EQ(length, 0u);
            continue;
        }
        std::vector<unsigned char> plain(1000);
        // Goes in as the size of the buffer and comes back as the number of bytes inflated.
        uLongf plainSize = plain.size();
        ASSERT_EQ(uncompress(plain.data(), &plainSize,
                             reinterpret_cast<const Bytef*>(text.data() + body), length),
                  Z_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()), plainSize),
                  "q\r\n538.58 0 0 785.20 28.35 28.35 cm\r\n/I0 Do\r\nQ\r\n");
    }
}

// Counts calls to Write, not bytes: empty text must cause none, and a text goes out in a single
// call.
TEST(WriteRaw, NothingForEmptyText) {
    struct CountingStream : MemoryStream {
        int writes = 0;
        void Write(const void* data, std::size_t count) override {
            ++writes;
            MemoryStream::Write(data, count);
        }
    } stream;
    WriteRaw("", stream);
    EXPECT_EQ(stream.writes, 0);
    WriteRaw("abc", stream);
    EXPECT_EQ(stream.writes, 1);
}

} // namespace
} // namespace qv
