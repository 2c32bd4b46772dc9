/*
 * Walks the marker segments of an in-memory JPEG up to its first scan, keeping the first frame
 * header and noting an Adobe marker. A second function then judges from those fields whether the
 * file can be embedded as it is.
 */
#include "imaging/jpeg_header.h"

#include <cstring>

namespace qv {

std::optional<JpegHeader> ReadJpegHeader(std::span<const std::uint8_t> file) {
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8)
        return std::nullopt;
    JpegHeader header;
    header.complete = file[file.size() - 2] == 0xFF && file[file.size() - 1] == 0xD9;
    bool frame = false;
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF)
            return std::nullopt;
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field, so reading one here would misplace
        // every later segment.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The big-endian length counts its own two bytes, so 2 is the least: a segment at 2 with
        // length 16 puts the next marker at 20.
        const std::size_t length = (std::size_t(file[at + 2]) << 8) | file[at + 3];
        if (length < 2 || at + 2 + length > file.size())
            return std::nullopt;
        const std::uint8_t* data = file.data() + at + 4;
        const std::size_t size = length - 2;
        if (marker == 0xDA || marker == 0xD9)
            break;
        // C4, C8 and CC lie within the frame range but are not frame headers.
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && !frame) {
            // The last field read is data[5], hence six bytes.
            if (size < 6)
                return std::nullopt;
            frame = true;
            header.frame = marker;
            header.precision = data[0];
            header.height = (data[1] << 8) | data[2];
            header.width = (data[3] << 8) | data[4];
            header.components = data[5];
        } else if (marker == 0xEE && size >= 12 && std::memcmp(data, "Adobe", 5) == 0) {
            header.adobe = true;
        }
        at += 2 + length;
    }
    if (!frame)
        return std::nullopt;
    return header;
}

bool IsEmbeddableJpeg(const JpegHeader& header) {
    const bool huffman = header.frame == 0xC0 || header.frame == 0xC1 || header.frame == 0xC2;
    const bool components =
        header.components == 1 || header.components == 3 || header.components == 4;
    return huffman && components && header.precision == 8 && header.width > 0 &&
           header.height > 0 && header.complete;
}

} // namespace qv
