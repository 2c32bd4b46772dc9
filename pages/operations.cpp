#include "imaging/clean.h"
#include "imaging/jpeg_encode.h"
#include "imaging/loader.h"
#include "imaging/orientation.h"
#include "imaging/rotate.h"
#include "pages/pagelist.h"
#include "pages/spool.h"
#include "straighten/flatten.h"

#include <string>
#include <utility>

namespace qv {

Spool& ProcessSpool() {
    // Made on first use, which is also when the folders of earlier runs that died are
    // cleaned away; removed at exit.
    static Spool spool = [] {
        Spool::RemoveStale();
        return Spool();
    }();
    return spool;
}

namespace {

// The loader names the file it read, which is the spool's copy: the user knows the file by
// the name they gave.
std::string NamingTheUsersFile(std::string text, const PageSource& source) {
    const std::string copy = "\"" + source.ReadPath() + "\"";
    if (source.ReadPath() == source.FileName)
        return text;
    for (std::size_t at = text.find(copy); at != std::string::npos;
         at = text.find(copy, at + source.FileName.size() + 2))
        text.replace(at, copy.size(), "\"" + source.FileName + "\"");
    return text;
}

// Before any turn or cleaning of the user's, which work on the upright picture. Without a tag
// the bitmap comes back as it is.
TBGRABitmap Upright(TBGRABitmap bitmap, const PageSource& source) {
    if (!source.Upright)
        return bitmap;
    return TurnUpright(std::move(bitmap), ReadJpegOrientation(source.ReadPath()));
}

} // namespace

PageImageOperations DefaultPageImageOperations() {
    PageImageOperations ops;
    ops.Capture = [](const std::string& path) -> std::shared_ptr<const SpoolFile> {
        return ProcessSpool().Keep(path);
    };
    ops.Load = [](const PageSource& source) {
        try {
            return Upright(LoadBitmapFromFile(source.ReadPath(), source.Frame), source);
        } catch (const EImageError& e) {
            throw EImageError(NamingTheUsersFile(e.what(), source));
        }
    };
    ops.LoadReduced = [](const PageSource& source, ImageSize least) {
        try {
            ReducedBitmap reduced =
                LoadReducedBitmapFromFile(source.ReadPath(), source.Frame, least);
            const ExifOrientation orientation =
                source.Upright ? ReadJpegOrientation(source.ReadPath()) : ExifOrientation::TopLeft;
            reduced.Bitmap = TurnUpright(std::move(reduced.Bitmap), orientation);
            if (orientation >= ExifOrientation::LeftTop)
                std::swap(reduced.FullSize.width, reduced.FullSize.height);
            return reduced;
        } catch (const EImageError& e) {
            throw EImageError(NamingTheUsersFile(e.what(), source));
        }
    };
    ops.CountFrames = [](const PageSource& source) { return CountImageFrames(source.ReadPath()); };
    ops.RotateClockwise = [](const TBGRABitmap& b) { return RotateClockwise(b); };
    ops.RotateCounterClockwise = [](const TBGRABitmap& b) { return RotateCounterClockwise(b); };
    ops.Clean = [](const TBGRABitmap& b) { return CleanedBitmap(b); };
    ops.Straighten = [](const TBGRABitmap& b, const SheetCorners& corners) {
        return Flatten(b, corners);
    };
    ops.Encode = [](const TBGRABitmap& b, std::vector<std::uint8_t>& out) {
        // One encoder per thread: its compressor and row buffer are reused page after page.
        thread_local JpegEncoder encoder;
        encoder.Encode(b, out);
    };
    return ops;
}

} // namespace qv
