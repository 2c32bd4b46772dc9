#include "imaging/bitmap.h"

#include <gtest/gtest.h>

#include <iterator>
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

// Whatever the order of sizes allocated and freed (the C library reuses freed blocks, cut
// or joined), no two live bitmaps may share memory, and every pixel of each must be writable
// and keep its value.
TEST(Bitmap, ReusedBlocksOfMixedSizesNeverOverlap) {
    struct Step {
        int slot;  // which of the live bitmaps is replaced
        int width; // 0: released only
        int height;
    };
    const Step steps[] = {
        {0, 3000, 1000}, {0, 0, 0},       {0, 1000, 1000}, {1, 2000, 1000}, // a block cut in two
        {0, 0, 0},       {2, 1000, 1000}, {1, 0, 0},       {0, 5000, 2000}, // joined, then grown
        {2, 0, 0},       {1, 600, 1000},  {2, 4000, 2500}, {0, 0, 0},
        {0, 700, 1000},  {3, 3000, 1000}, {1, 0, 0},       {1, 2500, 1000},
    };
    TBGRABitmap live[4];
    const auto colour = [](int slot, int step) {
        return TBGRAPixel{static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(step), 7, 9};
    };
    int filled[4] = {};
    for (int n = 0; n < static_cast<int>(std::size(steps)); ++n) {
        const Step& step = steps[n];
        live[step.slot] = TBGRABitmap();
        if (step.width > 0) {
            live[step.slot].SetSize(step.width, step.height);
            live[step.slot].Fill(colour(step.slot, n));
            filled[step.slot] = n;
        }
        for (int slot = 0; slot < 4; ++slot) {
            const TBGRABitmap& bitmap = live[slot];
            for (std::size_t i = 0; i < bitmap.PixelCount(); i += 1021)
                ASSERT_EQ(bitmap.Data()[i], colour(slot, filled[slot])) << "step " << n;
            if (!bitmap.Empty()) {
                ASSERT_EQ(bitmap.Data()[bitmap.PixelCount() - 1], colour(slot, filled[slot]))
                    << "step " << n;
            }
        }
    }
}

} // namespace
} // namespace qv
