#include "imaging/decoders.h"

#include <cstring>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <memory>
#include <string>

namespace qv {

namespace {

struct DecoderDestroy {
    void operator()(JxlDecoder* decoder) const noexcept { JxlDecoderDestroy(decoder); }
};
struct RunnerDestroy {
    void operator()(void* runner) const noexcept { JxlResizableParallelRunnerDestroy(runner); }
};

[[noreturn]] void ThrowJxl(const char* what) {
    throw EDamagedImage(std::string("JPEG XL: ") + what);
}

void Check(JxlDecoderStatus status, const char* what) {
    if (status != JXL_DEC_SUCCESS)
        ThrowJxl(what);
}

} // namespace

void DecodeJxl(std::istream& stream, TBGRABitmap& bitmap) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    const JxlSignature signature = JxlSignatureCheck(data.data(), data.size());
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        ThrowWrongFormat();

    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
    const std::unique_ptr<void, RunnerDestroy> runner(JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner)
        throw EImageError("Out of memory");
    JxlDecoder* dec = decoder.get();
    Check(JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE), "setup");
    Check(JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, runner.get()), "setup");
    Check(JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE), "setup");
    Check(JxlDecoderSetInput(dec, data.data(), data.size()), "setup");
    JxlDecoderCloseInput(dec);

    // Red, green, blue, alpha bytes; images without alpha get 255.
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        switch (JxlDecoderProcessInput(dec)) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            Check(JxlDecoderGetBasicInfo(dec, &info), "unreadable header");
            // The size the pixels come out in, after the stored orientation.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const std::uint64_t width = turned ? info.ysize : info.xsize;
            const std::uint64_t height = turned ? info.xsize : info.ysize;
            // libjxl works on 32-bit float planes, one per channel, beside the bitmap.
            SetDecodedSize(bitmap, width, height, width * height * 16);
            JxlResizableParallelRunnerSetThreads(
                runner.get(), JxlResizableParallelRunnerSuggestThreads(width, height));
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            Check(JxlDecoderImageOutBufferSize(dec, &format, &bytes), "no output size");
            if (bitmap.Empty() || bytes != bitmap.PixelCount() * sizeof(TBGRAPixel))
                ThrowJxl("the frame does not match the image size");
            Check(JxlDecoderSetImageOutBuffer(dec, &format, bitmap.Data(), bytes), "no output");
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            // The first frame is the image; the rest of an animation is not read.
            TBGRAPixel* p = bitmap.Data();
            const std::size_t n = bitmap.PixelCount();
            for (std::size_t i = 0; i < n; ++i)
                std::swap(p[i].blue, p[i].red);
            return;
        }
        case JXL_DEC_NEED_MORE_INPUT:
            ThrowJxl("the file ends before the image does");
        case JXL_DEC_SUCCESS:
            ThrowJxl("the file holds no image");
        case JXL_DEC_ERROR:
            ThrowJxl("the data cannot be decoded");
        default:
            ThrowJxl("unexpected decoder event");
        }
    }
}

} // namespace qv
