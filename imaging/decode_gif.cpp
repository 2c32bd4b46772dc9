#include "imaging/decoders.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>
#include <limits>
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
        if (gif == nullptr && error == D_GIF_ERR_NOT_ENOUGH_MEM)
            ThrowNotEnoughMemory();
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
    if (file.gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM)
        ThrowNotEnoughMemory();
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

// Each LZW code gives at most 4096 pixels (the longest string of a 12-bit table) and
// takes at least one bit, so a byte of image data gives at most 32768 pixels.
constexpr std::uint64_t MaxPixelsPerByte = 4096 * 8;

// The bytes from the stream's position to its end; the most there can be when unknown.
std::uint64_t RemainingBytes(std::istream& stream) {
    stream.clear();
    const std::streamoff pos = stream.tellg();
    stream.seekg(0, std::ios::end);
    const std::streamoff end = stream.tellg();
    stream.clear();
    stream.seekg(pos);
    if (pos < 0 || end < pos)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(end - pos);
}

// The LZW code size, the byte before the image data (giflib has read it already).
int CodeSize(std::istream& stream) {
    const std::streamoff pos = stream.tellg();
    stream.seekg(pos - 1);
    const int size = stream.get();
    stream.clear();
    stream.seekg(pos);
    return std::clamp(size, 1, 8);
}

// A file with no colour table at all gets a grey ramp over the values its code size
// allows, black to white, as other readers do.
void DefaultPalette(int codeSize, TBGRAPixel* palette) {
    const int count = 1 << codeSize;
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint8_t>(i * 255 / (count - 1));
        palette[i] = TBGRAPixel{v, v, v, 255};
    }
}

} // namespace

PixelArea DecodeGif(std::istream& stream, TBGRABitmap& bitmap) {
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
    if (desc.Width <= 0 || desc.Height <= 0)
        ThrowCorrupt("GIF error: empty image");
    // Refused before the canvas is taken when the data left cannot hold the image even
    // at the format's best compression.
    const std::uint64_t imagePixels = std::uint64_t(desc.Width) * std::uint64_t(desc.Height);
    if (imagePixels / MaxPixelsPerByte >= RemainingBytes(stream))
        ThrowTruncated();

    // The canvas is the logical screen; the first image sits at its offset in it and the
    // rest is transparent. A screen too small for the image is grown to hold it. The
    // screen may be far larger than the image (a tiny file may declare 20000 x 20000), so
    // it is taken as untouched zero memory: only the image's rows ever cost memory.
    const long long width = std::max<long long>(file.gif->SWidth, desc.Left + 0LL + desc.Width);
    const long long height = std::max<long long>(file.gif->SHeight, desc.Top + 0LL + desc.Height);
    SetDecodedSizeTransparent(bitmap, static_cast<std::uint64_t>(width),
                              static_cast<std::uint64_t>(height));

    TBGRAPixel palette[256];
    std::fill_n(palette, 256, BGRATransparent);
    if (map == nullptr)
        DefaultPalette(CodeSize(stream), palette);
    for (int i = 0; map != nullptr && i < std::min(map->ColorCount, 256); ++i) {
        const GifColorType& c = map->Colors[i];
        palette[i] = TBGRAPixel{c.Blue, c.Green, c.Red, 255};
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
    return {}; // every entry of the palette is opaque or (0, 0, 0, 0)
}

} // namespace qv
