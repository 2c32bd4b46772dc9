#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"

namespace qv {

// The quality of page images unless the user chooses another, on libjpeg's scale of 1 to 100.
inline constexpr int DefaultJpegQuality = 75;

// Baseline JFIF JPEG of quality 75 (or the one given), YCbCr 4:2:0, standard Huffman tables. Alpha
// is dropped. Keeps its compressor and row buffer between calls, so a run of pages reuses them; one
// encoder must not be used by two threads at once, but each thread may have its own.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Appends one complete JPEG file to `out`. Throws EImageError("JPEG error") on any fatal
    // library error (a side of 0 or above 65500 pixels); `out` may then hold a partial file.
    void Encode(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out,
                int quality = DefaultJpegQuality);
    // The same, but one grey component (each pixel's GrayOf), with the same Huffman tables.
    // Throws as Encode.
    void EncodeGray(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out,
                    int quality = DefaultJpegQuality);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One-off form of JpegEncoder::Encode; same bytes.
void EncodeJpeg(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out);

} // namespace qv
