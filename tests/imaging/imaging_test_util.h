// Checks shared by the image tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/loader.h"

namespace qv::testing_util {

// Same size and every pixel equal; the first difference is reported with its position.
inline void ExpectSame(const TBGRABitmap& actual, const TBGRABitmap& expected) {
    ASSERT_EQ(actual.Width(), expected.Width());
    ASSERT_EQ(actual.Height(), expected.Height());
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x)
            ASSERT_EQ(actual.At(x, y), expected.At(x, y)) << "at " << x << ", " << y;
}

// The text of the error that loading the file raises, or "(no error)".
inline std::string ErrorOf(const std::string& path) {
    try {
        LoadBitmapFromFile(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// A file's bytes; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `data` as `name` in the tests' work folder and returns its path.
inline std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& data) {
    const std::string path = std::string(QV_TEST_WORK_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
}

// The file cut short, and with one byte changed, at each of about `steps` even places.
inline std::vector<std::vector<std::uint8_t>> CutAndChanged(const std::vector<std::uint8_t>& data,
                                                            std::size_t steps) {
    std::vector<std::vector<std::uint8_t>> variants;
    for (std::size_t n = 0; n < data.size(); n += std::max<std::size_t>(1, data.size() / steps)) {
        variants.emplace_back(data.begin(), data.begin() + static_cast<long>(n));
        variants.push_back(data);
        variants.back()[n] ^= 0x5A;
    }
    return variants;
}

} // namespace qv::testing_util
