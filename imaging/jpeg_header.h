#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qv {

// What the markers before the first scan of a JPEG file say, read without decoding it.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;      // bits per sample
    std::uint8_t frame = 0; // the SOF marker's second byte: 0xC0 baseline, 0xC2 progressive, ...
    bool adobe = false;     // an Adobe APP14 marker: CMYK samples stored inverted
    bool complete = false;  // the file ends with the end-of-image marker
};

// Null when the bytes are not a JPEG file whose frame header can be read.
std::optional<JpegHeader> ReadJpegHeader(std::span<const std::uint8_t> file);

// Whether a PDF reader's DCT filter shows the file as it is: Huffman-coded baseline,
// extended or progressive frames of 8-bit grey, colour or CMYK samples, with a size, whole.
bool IsEmbeddableJpeg(const JpegHeader& header);

} // namespace qv
