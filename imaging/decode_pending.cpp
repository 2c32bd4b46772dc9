/*
 * Placeholders with the signatures of decoders: each throws EImageError at once and leaves its
 * stream and bitmap untouched.
 */
#include "imaging/decoders.h"

namespace qv {

// Decoders still being written.
void DecodeBmp(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodeIco(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodePcx(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodePsd(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodeTga(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodeXwd(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodeXpm(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
void DecodePnm(std::istream&, TBGRABitmap&) {
    throw EImageError("not yet");
}
// Takes bytes in memory instead of a stream; DecodeIco in decode_ico.cpp hands over icon images
// that are not PNG this way.
void DecodeDibBytes(const std::uint8_t*, std::size_t, TBGRABitmap&, bool) {
    throw EImageError("not yet");
}

} // namespace qv
