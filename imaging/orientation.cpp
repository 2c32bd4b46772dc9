#include "imaging/orientation.h"

#include "imaging/image_file.h"
#include "imaging/rotate.h"

#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unistd.h>

namespace qv {

namespace {

struct ExifLoaderDeleter {
    void operator()(ExifLoader* loader) const noexcept { exif_loader_unref(loader); }
};
struct ExifDataDeleter {
    void operator()(ExifData* data) const noexcept { exif_data_unref(data); }
};

// Feeds the file to libexif's loader in blocks until it has the EXIF block or gives up.
// libexif's own file reading would open named pipes and devices like any file.
void FeedLoader(ExifLoader* loader, const ImageFile& file) {
    unsigned char block[4096];
    for (std::uint64_t pos = 0; pos < file.Size();) {
        const ssize_t n = ::pread(file.Descriptor(), block, sizeof block, static_cast<off_t>(pos));
        if (n <= 0 || !exif_loader_write(loader, block, static_cast<unsigned int>(n)))
            return;
        pos += static_cast<std::uint64_t>(n);
    }
}

// libexif's loader also takes raw EXIF blocks and camera raw files; only JPEG is turned.
bool StartsAsJpeg(const ImageFile& file) {
    unsigned char head[3] = {};
    return ::pread(file.Descriptor(), head, sizeof head, 0) == 3 && head[0] == 0xFF &&
           head[1] == 0xD8 && head[2] == 0xFF;
}

// The loader stops at the first segment that cannot hold EXIF data, so a JPEG without it
// costs a few hundred bytes of reading, not the whole file.
std::unique_ptr<ExifData, ExifDataDeleter> LoadExif(const ImageFile& file) {
    std::unique_ptr<ExifLoader, ExifLoaderDeleter> loader(exif_loader_new());
    if (!loader)
        return nullptr;
    FeedLoader(loader.get(), file);
    const unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_loader_get_buf(loader.get(), &bytes, &size);
    if (!bytes || size == 0)
        return nullptr;
    // libexif's follow-the-EXIF-standard option would "repair" the block, adding and
    // dropping entries; the tag is wanted as the camera wrote it.
    std::unique_ptr<ExifData, ExifDataDeleter> data(exif_data_new());
    if (!data)
        return nullptr;
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_load_data(data.get(), bytes, size);
    return data;
}

} // namespace

ExifOrientation ReadJpegOrientation(const std::string& path) {
    std::unique_ptr<ImageFile> file;
    try {
        file = std::make_unique<ImageFile>(path);
    } catch (const EImageError&) {
        return ExifOrientation::TopLeft;
    }
    if (!StartsAsJpeg(*file))
        return ExifOrientation::TopLeft;
    const auto data = LoadExif(*file);
    if (!data)
        return ExifOrientation::TopLeft;
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2 ||
        !entry->data)
        return ExifOrientation::TopLeft;
    const ExifShort value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    if (value < 1 || value > 8)
        return ExifOrientation::TopLeft;
    return static_cast<ExifOrientation>(value);
}

void MirrorHorizontally(TBGRABitmap& bitmap) noexcept {
    for (int y = 0; y < bitmap.Height(); ++y)
        std::reverse(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width());
}

void MirrorVertically(TBGRABitmap& bitmap) noexcept {
    for (int top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(bitmap.ScanLine(top), bitmap.ScanLine(top) + bitmap.Width(),
                         bitmap.ScanLine(bottom));
}

TBGRABitmap TurnUpright(TBGRABitmap bitmap, ExifOrientation orientation) {
    // The diagonal mirrors are a quarter turn followed by a mirror, which needs no pixel
    // loop of its own and uses the tiled turn.
    switch (orientation) {
    case ExifOrientation::TopLeft:
        return bitmap;
    case ExifOrientation::TopRight:
        MirrorHorizontally(bitmap);
        return bitmap;
    case ExifOrientation::BottomRight: {
        // Half a turn is the run of pixels read backwards.
        std::reverse(bitmap.Data(), bitmap.Data() + bitmap.PixelCount());
        return bitmap;
    }
    case ExifOrientation::BottomLeft:
        MirrorVertically(bitmap);
        return bitmap;
    case ExifOrientation::LeftTop: {
        TBGRABitmap turned = RotateClockwise(bitmap);
        MirrorHorizontally(turned);
        return turned;
    }
    case ExifOrientation::RightTop:
        return RotateClockwise(bitmap);
    case ExifOrientation::RightBottom: {
        TBGRABitmap turned = RotateCounterClockwise(bitmap);
        MirrorHorizontally(turned);
        return turned;
    }
    case ExifOrientation::LeftBottom:
        return RotateCounterClockwise(bitmap);
    }
    return bitmap;
}

} // namespace qv
