#include "imaging/bitmap.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(Bitmap, NewBitmapIsFilledAndAddressedTopDown) {
    TBGRABitmap bmp(3, 2, BGRAWhite);
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 2);
    bmp.At(2, 1) = TBGRAPixel{1, 2, 3, 4};
    EXPECT_EQ(bmp.Data()[5], (TBGRAPixel{1, 2, 3, 4}));
    EXPECT_EQ(bmp.Data()[0], BGRAWhite);
}

TEST(Bitmap, SizeAboveTheLimitIsTooBig) {
    TBGRABitmap bmp;
    try {
        bmp.SetSize(65536, 32768);
        FAIL() << "no error";
    } catch (const EImageError& e) {
        EXPECT_STREQ(e.what(), "Image too big");
    }
    EXPECT_EQ(bmp.Width(), 0);
}

TEST(Bitmap, SizeBeyondTheMachinesMemoryNamesTheShortage) {
    // 2147483647 pixels is within the count limit but 8 GiB of pixels; only a machine with
    // more free memory than that may give it, and one without says so, not "too big".
    TBGRABitmap bmp;
    try {
        bmp.SetSize(2147483647, 1);
        EXPECT_EQ(bmp.Width(), 2147483647);
    } catch (const EImageError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Not enough memory for the image (8192 MB needed", 0),
                  0u)
            << e.what();
    }
}

TEST(Bitmap, TransparentSizeGivesZeroPixels) {
    // Large enough for the kernel's zero pages, and once more after a block was released.
    for (int round = 0; round < 2; ++round) {
        TBGRABitmap bmp;
        bmp.SetSizeTransparent(1024, 1024);
        ASSERT_EQ(bmp.Width(), 1024);
        for (std::size_t i = 0; i < bmp.PixelCount(); i += 4099)
            ASSERT_EQ(bmp.Data()[i], BGRATransparent) << i;
        EXPECT_EQ(bmp.Data()[bmp.PixelCount() - 1], BGRATransparent);
        bmp.Fill(BGRAWhite);
    }
}

TEST(Bitmap, CloneCopiesPixels) {
    TBGRABitmap bmp(1000, 1000, TBGRAPixel{9, 8, 7, 6});
    TBGRABitmap copy = bmp.Clone();
    bmp.At(999, 999) = BGRAWhite;
    EXPECT_EQ(copy.At(999, 999), (TBGRAPixel{9, 8, 7, 6}));
}

} // namespace
} // namespace qv
