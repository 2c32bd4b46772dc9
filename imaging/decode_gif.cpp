#include "imaging/decoders.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <string>

namespace qv {

namespace {

int ReadStream(GifFileType* gif, GifByteType* out, int length) {
    auto* stream = static_cast<std::istream*>(gif->UserData);
    stream->read(reinterpret_cast<char*>(out), length);
    return static_cast<int>(stream->gcount());
}

struct GifFile {
    GifFileType* gif = nullptr;
    explicit GifFile(std::istream& stream) {
        int error = 0;
        gif = DGifOpen(&stream, ReadStream, &error);
        if (gif == nullptr)
            throw EImageError(std::string("GIF error: ") + GifErrorString(error));
    }
    ~GifFile() {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
};

[[noreturn]] void ThrowGif(const GifFile& file) {
    const char* text = GifErrorString(file.gif->Error);
    throw EImageError(std::string("GIF error: ") + (text ? text : "unknown"));
}

void Check(const GifFile& file, int result) {
    if (result == GIF_ERROR)
        ThrowGif(file);
}

// Reads extensions up to the first image; returns the transparent colour index or -1.
int ReadUpToImage(GifFile& file) {
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        Check(file, DGifGetRecordType(file.gif, &record));
        if (record == IMAGE_DESC_RECORD_TYPE)
            return transparent;
        if (record == TERMINATE_RECORD_TYPE)
            ThrowCorrupt("GIF error: the file holds no image");
        if (record != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        Check(file, DGifGetExtension(file.gif, &code, &block));
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                transparent = gcb.TransparentColor;
        }
        while (block != nullptr)
            Check(file, DGifGetExtensionNext(file.gif, &block));
    }
}

} // namespace

void DecodeGif(std::istream& stream, TBGRABitmap& bitmap) {
    char head[13] = {};
    stream.read(head, sizeof head);
    if (stream.gcount() != 13 || std::memcmp(head, "GIF", 3) != 0 ||
        (std::memcmp(head + 3, "87a", 3) != 0 && std::memcmp(head + 3, "89a", 3) != 0))
        ThrowWrongFormat();
    stream.seekg(-13, std::ios::cur);

    GifFile file(stream);
    const int transparent = ReadUpToImage(file);
    Check(file, DGifGetImageDesc(file.gif));
    const GifImageDesc& desc = file.gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : file.gif->SColorMap;
    if (map == nullptr)
        ThrowCorrupt("GIF error: no colour table");
    if (desc.Width <= 0 || desc.Height <= 0)
        ThrowCorrupt("GIF error: empty image");

    // The canvas is the logical screen; the first image sits at its offset in it and the
    // rest is transparent. A screen too small for the image is grown to hold it.
    const long long width = std::max<long long>(file.gif->SWidth, desc.Left + 0LL + desc.Width);
    const long long height = std::max<long long>(file.gif->SHeight, desc.Top + 0LL + desc.Height);
    SetDecodedSize(bitmap, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    bitmap.Fill(BGRATransparent);

    TBGRAPixel palette[256];
    for (int i = 0; i < 256; ++i) {
        palette[i] = BGRATransparent;
        if (i < map->ColorCount) {
            const GifColorType& c = map->Colors[i];
            palette[i] = TBGRAPixel{c.Blue, c.Green, c.Red, 255};
        }
    }
    if (transparent >= 0 && transparent < 256)
        palette[transparent] = BGRATransparent;

    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    // Interlaced images arrive in four passes over every 8th, 8th, 4th and 2nd row.
    static constexpr int passStart[4] = {0, 4, 2, 1};
    static constexpr int passStep[4] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int step = desc.Interlace ? passStep[pass] : 1;
        for (int y = desc.Interlace ? passStart[pass] : 0; y < desc.Height; y += step) {
            Check(file, DGifGetLine(file.gif, line.data(), desc.Width));
            TBGRAPixel* row = bitmap.ScanLine(desc.Top + y) + desc.Left;
            for (int x = 0; x < desc.Width; ++x)
                row[x] = palette[line[static_cast<std::size_t>(x)]];
        }
    }
}

} // namespace qv
