#pragma once

// The decoders behind LoadBitmapFromFile. Each reads the stream from its current
// position, tests the format's signature first and then sets the bitmap's size and pixels,
// or throws.

#include "imaging/bitmap.h"

#include <cstdint>
#include <istream>
#include <vector>

namespace qv {

void DecodeJpeg(std::istream& stream, TBGRABitmap& bitmap);
void DecodePng(std::istream& stream, TBGRABitmap& bitmap);
void DecodeGif(std::istream& stream, TBGRABitmap& bitmap);
void DecodeWebP(std::istream& stream, TBGRABitmap& bitmap);
void DecodeBmp(std::istream& stream, TBGRABitmap& bitmap);
void DecodeIco(std::istream& stream, TBGRABitmap& bitmap); // icons and cursors
void DecodePcx(std::istream& stream, TBGRABitmap& bitmap);
void DecodePsd(std::istream& stream, TBGRABitmap& bitmap);
void DecodeTga(std::istream& stream, TBGRABitmap& bitmap);
void DecodeXwd(std::istream& stream, TBGRABitmap& bitmap);
void DecodeXpm(std::istream& stream, TBGRABitmap& bitmap);
void DecodePnm(std::istream& stream, TBGRABitmap& bitmap);
void DecodeHeif(std::istream& stream, TBGRABitmap& bitmap); // HEIC, HEIF and AVIF
void DecodeJxl(std::istream& stream, TBGRABitmap& bitmap);
void DecodeTiff(std::istream& stream, TBGRABitmap& bitmap); // the first page

// Multi-page files: every page is an image of its own, numbered from 0 in file order.
int CountTiffPages(std::istream& stream);
void DecodeTiffPage(std::istream& stream, int page, TBGRABitmap& bitmap);

// Data that a codec library refuses. The loader puts the file's name in front of the text,
// since a multi-page file may give a page that fails beside pages that load.
class EDamagedImage : public EImageError {
public:
    using EImageError::EImageError;
};

// Colours multiplied by alpha become straight colours again.
void UnpremultiplyAlpha(TBGRABitmap& bitmap);

// In-memory forms, for payloads embedded in another format (PNG and bitmaps inside icons).
void DecodePngBytes(const std::uint8_t* data, std::size_t size, TBGRABitmap& bitmap);
// A bitmap without its 14-byte file header, as stored in icons: `iconMask` reads the
// doubled height and the AND mask that follows the colour data.
void DecodeDibBytes(const std::uint8_t* data, std::size_t size, TBGRABitmap& bitmap, bool iconMask);

// Everything from the stream's position to its end.
std::vector<std::uint8_t> ReadRemaining(std::istream& stream);

// Sets the size after checking it against the decode pixel limit; every decoder sizes its
// bitmap through here so that one limit holds for all formats.
void SetDecodedSize(TBGRABitmap& bitmap, std::uint64_t width, std::uint64_t height);

// The most pixels a decoder may allocate (2147483647 by default). Lowered by the fuzzer
// so that tiny inputs declaring legal but huge images do not exhaust its memory budget.
void SetDecodePixelLimit(std::uint64_t pixels);
std::uint64_t DecodePixelLimit();

[[noreturn]] void ThrowWrongFormat(); // "Wrong image format"
[[noreturn]] void ThrowTruncated();   // the data ends before the image does
[[noreturn]] void ThrowCorrupt(const char* what);

} // namespace qv
