#include "layout/page_image.h"

#include "imaging/bilevel_encode.h"
#include "imaging/jpeg_encode.h"

namespace qv {

TPDFImageKind EncodePageImage(const TBGRABitmap& bitmap, const ImageSettings& settings,
                              std::vector<std::uint8_t>& out) {
    // One encoder per thread: its compressor and row buffer are reused page after page.
    thread_local JpegEncoder encoder;
    switch (ResolveColorMode(bitmap, settings.color)) {
    case ColorMode::Auto:
    case ColorMode::Color:
        encoder.Encode(bitmap, out);
        return TPDFImageKind::JpegRgb;
    case ColorMode::Gray:
        encoder.EncodeGray(bitmap, out);
        return TPDFImageKind::JpegGray;
    case ColorMode::Bw:
        break;
    }
    // Group 4 wins on text; on the noise of a dark photo its codes can cost more than the
    // plain bits, which Flate then packs better.
    const BitImage bits = Binarize(bitmap);
    std::vector<std::uint8_t> fax = EncodeFaxG4(bits);
    std::vector<std::uint8_t> flate = EncodeFlateBits(bits);
    const bool faxWins = fax.size() <= flate.size();
    const std::vector<std::uint8_t>& smaller = faxWins ? fax : flate;
    out.insert(out.end(), smaller.begin(), smaller.end());
    return faxWins ? TPDFImageKind::FaxG4Bits : TPDFImageKind::FlateBits;
}

} // namespace qv
