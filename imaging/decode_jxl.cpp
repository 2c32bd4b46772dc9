/*
 * Decodes a JPEG XL file held whole in memory into the bitmap, through libjxl functions looked up
 * at run time. DecodeJxl checks the signature, sets up a decoder with a thread runner, then
 * answers the decoder's events: the basic info sizes the bitmap, the request for an output buffer
 * is given the bitmap's own memory, and the finished frame has red and blue swapped in place.
 * Other events end in an exception.
 */
#include "imaging/decoders.h"
#include "imaging/shared_library.h"

#include <cstring>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <memory>
#include <string>

namespace qv {

namespace {

// libjxl's functions, from the library opened on the first JPEG XL file.
struct JxlApi {
    // Both libraries stand before the function pointers because members are initialised in order
    // of declaration, and each pointer's initialiser uses one of them.
    SharedLibrary decoding{QV_LIBJXL_SONAME, "JPEG XL"};
    SharedLibrary threads{QV_LIBJXL_THREADS_SONAME, "JPEG XL"};
// The :: reaches libjxl's own declaration, since the member has the same name; decltype gives the
// pointer its exact signature.
#define QV_JXL(library, name) decltype(&::name) name = QV_CODEC_FUNCTION(library, name)
    QV_JXL(decoding, JxlSignatureCheck);
    QV_JXL(decoding, JxlDecoderCreate);
    QV_JXL(decoding, JxlDecoderDestroy);
    QV_JXL(decoding, JxlDecoderSubscribeEvents);
    QV_JXL(decoding, JxlDecoderSetParallelRunner);
    QV_JXL(decoding, JxlDecoderSetUnpremultiplyAlpha);
    QV_JXL(decoding, JxlDecoderSetInput);
    QV_JXL(decoding, JxlDecoderCloseInput);
    QV_JXL(decoding, JxlDecoderProcessInput);
    QV_JXL(decoding, JxlDecoderGetBasicInfo);
    QV_JXL(decoding, JxlDecoderImageOutBufferSize);
    QV_JXL(decoding, JxlDecoderSetImageOutBuffer);
    QV_JXL(threads, JxlResizableParallelRunner);
    QV_JXL(threads, JxlResizableParallelRunnerCreate);
    QV_JXL(threads, JxlResizableParallelRunnerDestroy);
    QV_JXL(threads, JxlResizableParallelRunnerSetThreads);
    QV_JXL(threads, JxlResizableParallelRunnerSuggestThreads);
#undef QV_JXL
};

// Opened under the guard of a static's first use; a failure is thrown again on every call.
const JxlApi& Jxl() {
    static const JxlApi api;
    return api;
}

struct DecoderDestroy {
    // Jxl() cannot throw inside this noexcept function: a decoder to destroy exists only once the
    // library has been opened, and unique_ptr skips the call for null. The same holds for the
    // runner below.
    void operator()(JxlDecoder* decoder) const noexcept { Jxl().JxlDecoderDestroy(decoder); }
};
struct RunnerDestroy {
    void operator()(void* runner) const noexcept {
        Jxl().JxlResizableParallelRunnerDestroy(runner);
    }
};

[[noreturn]] void ThrowJxl(const char* what) {
    throw EDamagedImage(std::string("JPEG XL: ") + what);
}

// For calls where anything but success is a failure. The statuses of JxlDecoderProcessInput are
// events and go through the switch in DecodeJxl instead.
void Check(JxlDecoderStatus status, const char* what) {
    if (status != JXL_DEC_SUCCESS)
        ThrowJxl(what);
}

} // namespace

void DecodeJxl(std::istream& stream, TBGRABitmap& bitmap) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    const JxlApi& jxl = Jxl();
    const JxlSignature signature = jxl.JxlSignatureCheck(data.data(), data.size());
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        ThrowWrongFormat();

    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(jxl.JxlDecoderCreate(nullptr));
    const std::unique_ptr<void, RunnerDestroy> runner(
        jxl.JxlResizableParallelRunnerCreate(nullptr));
    // A null pointer means that creation failed, which is no fault of the file, so it is not
    // thrown as EDamagedImage.
    if (!decoder || !runner)
        throw EImageError("Out of memory");
    JxlDecoder* dec = decoder.get();
    Check(jxl.JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE), "setup");
    Check(jxl.JxlDecoderSetParallelRunner(dec, jxl.JxlResizableParallelRunner, runner.get()),
          "setup");
    // A file may store colours already multiplied by alpha; this has them divided out again, so
    // the bitmap gets straight alpha.
    Check(jxl.JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE), "setup");
    Check(jxl.JxlDecoderSetInput(dec, data.data(), data.size()), "setup");
    // The whole file was handed over above, so the decoder is told that no more input follows.
    jxl.JxlDecoderCloseInput(dec);

    // Red, green, blue, alpha bytes; images without alpha get 255.
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;) {
        switch (jxl.JxlDecoderProcessInput(dec)) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            Check(jxl.JxlDecoderGetBasicInfo(dec, &info), "unreadable header");
            // The size the pixels come out in, after the stored orientation.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const std::uint64_t width = turned ? info.ysize : info.xsize;
            const std::uint64_t height = turned ? info.xsize : info.ysize;
            // libjxl works on 32-bit float planes, one per channel, beside the bitmap.
            SetDecodedSize(bitmap, width, height, width * height * 16);
            // The number of threads depends on the size of the picture, which is known only from
            // this event on.
            jxl.JxlResizableParallelRunnerSetThreads(
                runner.get(), jxl.JxlResizableParallelRunnerSuggestThreads(width, height));
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            Check(jxl.JxlDecoderImageOutBufferSize(dec, &format, &bytes), "no output size");
            // The decoder writes straight into the bitmap, so the sizes must agree exactly: at 4
            // bytes a pixel, 100 by 50 needs 20000. An empty bitmap has not been given a size yet.
            if (bitmap.Empty() || bytes != bitmap.PixelCount() * sizeof(TBGRAPixel))
                ThrowJxl("the frame does not match the image size");
            Check(jxl.JxlDecoderSetImageOutBuffer(dec, &format, bitmap.Data(), bytes), "no output");
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            // The first frame is the image; the rest of an animation is not read.
            TBGRAPixel* p = bitmap.Data();
            const std::size_t n = bitmap.PixelCount();
            // libjxl has no output format with blue first, so the order is changed here.
            for (std::size_t i = 0; i < n; ++i)
                std::swap(p[i].blue, p[i].red);
            return;
        }
        case JXL_DEC_NEED_MORE_INPUT:
            ThrowJxl("the file ends before the image does");
        // Success means that the decoder has finished; a complete frame would have returned from
        // the case above before this.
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
