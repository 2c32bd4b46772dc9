#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
