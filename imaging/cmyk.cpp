/*
 * Turns four-ink pixels into opaque BGRA in place; the bitmap form passes its whole pixel memory
 * to the pointer form.
 */
#include "imaging/cmyk.h"

#include <cstddef>
#include <cstdint>

namespace qv {

void CmykToBgra(TBGRABitmap& bitmap, bool inksInverted) {
    CmykToBgra(bitmap.Data(), bitmap.PixelCount(), inksInverted);
}

void CmykToBgra(TBGRAPixel* pixels, std::size_t count, bool inksInverted) {
    auto* p = reinterpret_cast<std::uint8_t*>(pixels);
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inksInverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Adding 127 rounds to nearest: 100 * 254 gives 100, where plain division would give 99.
        // The inks were copied out first, as these writes replace them.
        p[0] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[3] = 255;
    }
}

} // namespace qv
