#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/stream.h"

namespace qv::test {

// The bytes an object writes.
template <class T> std::string Bytes(T& object) {
    MemoryStream stream;
    object.Write(stream);
    return std::string(stream.Text());
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string DataPath(const std::string& name) {
    return std::string(QV_TEST_DATA_DIR) + "/pdf/" + name;
}

inline std::string WorkPath(const std::string& name) {
    return std::string(QV_TEST_WORK_DIR) + "/" + name;
}

// 29 December 2021 15:30:45 local time in a zone at UTC+9.
inline TPDFClock FixedClock(std::int32_t offsetMinutes = 540) {
    return {[] { return EncodeDateTime(2021, 12, 29, 15, 30, 45); },
            [offsetMinutes] { return offsetMinutes; }};
}

// A document with the clock fixed, ready for sections and pages.
inline void Begin(TPDFDocument& doc) {
    doc.SetClock(FixedClock());
    doc.BeginDocument();
}

inline std::string Save(TPDFDocument& doc) {
    MemoryStream stream;
    doc.SaveToStream(stream);
    return std::string(stream.Text());
}

// The text of object `number` from "n 0 obj\r\n" to "endobj", or "" when absent.
inline std::string ObjectText(const std::string& file, int number) {
    const std::string head = "\n" + std::to_string(number) + " 0 obj\r\n";
    const auto start = file.find(head);
    if (start == std::string::npos)
        return "";
    const auto end = file.find("endobj", start);
    return file.substr(start + 1, end - start - 1);
}

} // namespace qv::test

namespace qv::test {

// Two A4 pages (the second landscape), page numbers in Helvetica, two JPEG images: the
// shape of an exported document.
inline void BuildWorkedExample(TPDFDocument& doc) {
    doc.Infos.Title = "Worked example";
    doc.Infos.Creator = "Quireon Varu 2021/12/29";
    doc.Infos.Producer = "Quireon Varu";
    doc.Infos.CreationDate = EncodeDateTime(2021, 12, 29, 15, 30, 45);
    Begin(doc);
    TPDFSection& section = doc.Sections().AddSection();
    const char* files[] = {"red-blue-32x24.jpg", "plasma-24x32.jpg"};
    const int sizes[][2] = {{32, 24}, {24, 32}};
    for (int i = 0; i < 2; ++i) {
        TPDFPage& page = doc.Pages().AddPage();
        page.SetPaperType(ptA4);
        page.SetUnitOfMeasure(uomMillimeters);
        if (i == 1)
            page.SetOrientation(ppoLandscape);
        section.AddPage(page);
        MemoryStream jpeg(ReadFileBytes(DataPath(files[i])));
        const std::int32_t image = doc.Images().AddJpegImage(jpeg, sizes[i][0], sizes[i][1]);
        if (i == 0)
            page.DrawImage(10, 10, 190, 277, image);
        else
            page.DrawImage(10, 10, 277, 190, image);
        page.SetFont(doc.AddFont("Helvetica"), 12);
        page.SetColor(0x808080, false);
        page.WriteText(i == 0 ? 105 : 148.5f, 5, std::to_string(i + 1) + " / 2");
    }
}

// Checks what a golden file cannot: every cross-reference offset points at the first digit
// of its object, startxref at "xref", the table has as many lines as it says, and the file
// ends in "%%EOF". Returns the entry count.
inline std::size_t CheckStructure(const std::string& file, std::int64_t base = 0) {
    const std::string eof = "%%EOF";
    EXPECT_EQ(file.substr(file.size() - eof.size()), eof);
    const auto startxref = file.rfind("\r\nstartxref\r\n");
    EXPECT_NE(startxref, std::string::npos);
    if (startxref == std::string::npos)
        return 0;
    const std::int64_t xref = std::stoll(file.substr(startxref + 13)) - base;
    EXPECT_EQ(file.substr(static_cast<std::size_t>(xref), 8), "xref\r\n0 ");
    std::size_t pos = static_cast<std::size_t>(xref) + 8;
    const std::size_t count = std::stoul(file.substr(pos));
    pos = file.find("\r\n", pos) + 2;
    EXPECT_EQ(file.substr(pos, 20), "0000000000 65535 f\r\n");
    for (std::size_t n = 1; n < count; ++n) {
        const std::string line = file.substr(pos + 20 * n, 20);
        EXPECT_EQ(line.substr(10), " 00000 n\r\n") << "entry " << n;
        const std::int64_t offset = std::stoll(line.substr(0, 10)) - base;
        EXPECT_EQ(file.substr(static_cast<std::size_t>(offset), std::to_string(n).size() + 8),
                  std::to_string(n) + " 0 obj\r\n")
            << "entry " << n;
    }
    EXPECT_EQ(file.substr(pos + 20 * count, 21 + std::to_string(count).size()),
              "trailer\r\n<<\r\n/Size " + std::to_string(count) + "\r\n");
    return count;
}

} // namespace qv::test
