// Checks shared by the image tests.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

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

} // namespace qv::testing_util
