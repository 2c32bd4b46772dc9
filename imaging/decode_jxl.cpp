#include "imaging/decoders.h"
#include "imaging/shared_library.h"
#include "imaging/thumbnail.h"

#include <cstring>
#include <jxl/decode.h>
#include <jxl/resizable_parallel_runner.h>
#include <memory>
#include <optional>
#include <string>

namespace qv {

namespace {

// libjxl's functions, from the library opened on the first JPEG XL file.
struct JxlApi {
    SharedLibrary decoding{QV_LIBJXL_SONAME, "JPEG XL"};
    SharedLibrary threads{QV_LIBJXL_THREADS_SONAME, "JPEG XL"};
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
    QV_JXL(decoding, JxlDecoderSetImageOutCallback);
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

// Red, green, blue, alpha bytes; images without alpha get 255.
constexpr JxlPixelFormat Rgba{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};

// Decodes the first frame of `data` (the rest of an animation is not read). `sized(width,
// height)` hears the size the pixels come out in, after the stored orientation, before
// libjxl allocates for them; `output(decoder)` then gives libjxl where the pixels go, in
// the format Rgba. Returns once every pixel has gone there.
template <typename Sized, typename Output>
void DecodeFirstFrame(const StreamBytes& data, Sized&& sized, Output&& output) {
    const JxlApi& jxl = Jxl();
    const JxlSignature signature = jxl.JxlSignatureCheck(data.data(), data.size());
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
        ThrowWrongFormat();

    const std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(jxl.JxlDecoderCreate(nullptr));
    const std::unique_ptr<void, RunnerDestroy> runner(
        jxl.JxlResizableParallelRunnerCreate(nullptr));
    if (!decoder || !runner)
        throw EImageError("Out of memory");
    JxlDecoder* dec = decoder.get();
    Check(jxl.JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE), "setup");
    Check(jxl.JxlDecoderSetParallelRunner(dec, jxl.JxlResizableParallelRunner, runner.get()),
          "setup");
    Check(jxl.JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE), "setup");
    Check(jxl.JxlDecoderSetInput(dec, data.data(), data.size()), "setup");
    jxl.JxlDecoderCloseInput(dec);

    std::uint64_t frameBytes = 0; // of the whole image in Rgba, once its size is known
    for (;;) {
        switch (jxl.JxlDecoderProcessInput(dec)) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            Check(jxl.JxlDecoderGetBasicInfo(dec, &info), "unreadable header");
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const std::uint64_t width = turned ? info.ysize : info.xsize;
            const std::uint64_t height = turned ? info.xsize : info.ysize;
            sized(width, height);
            frameBytes = width * height * sizeof(TBGRAPixel);
            jxl.JxlResizableParallelRunnerSetThreads(
                runner.get(), jxl.JxlResizableParallelRunnerSuggestThreads(width, height));
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            Check(jxl.JxlDecoderImageOutBufferSize(dec, &Rgba, &bytes), "no output size");
            if (frameBytes == 0 || bytes != frameBytes)
                ThrowJxl("the frame does not match the image size");
            output(dec);
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            return;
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

// The rows of the image that the picture samples, kept as libjxl hands them over. libjxl's
// threads call in at once, each with pixels no other call has, so every byte here has one
// writer and nothing is locked; the sampler itself is fed afterwards, on the decoding thread.
struct SampledRows {
    int width = 0;
    std::vector<int> slot; // per image row: its row in `rows`, or -1 when not sampled
    TBGRABitmap rows;

    static void Take(void* opaque, std::size_t x, std::size_t y, std::size_t n,
                     const void* pixels) {
        auto* self = static_cast<SampledRows*>(opaque);
        const auto width = static_cast<std::size_t>(self->width);
        if (y >= self->slot.size() || x > width || n > width - x || self->slot[y] < 0)
            return;
        TBGRAPixel* d = self->rows.ScanLine(self->slot[y]) + x;
        std::memcpy(d, pixels, n * sizeof(TBGRAPixel));
        SwapRedBlue(d, n);
    }
};

} // namespace

bool DecodeJxlReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    std::optional<ThumbnailSampler> sampler;
    SampledRows kept;
    const auto sized = [&](std::uint64_t width, std::uint64_t height) {
        CheckDecodePixels(width, height);
        kept.width = static_cast<int>(width);
        full = {static_cast<int>(width), static_cast<int>(height)};
        sampler.emplace(full.width, full.height, longSide);
        kept.slot.assign(static_cast<std::size_t>(height), -1);
        int wanted = 0;
        for (int y = 0; y < full.height; ++y)
            if (sampler->WantsRow(y))
                kept.slot[static_cast<std::size_t>(y)] = wanted++;
        // libjxl's float planes, as in full, and the sampled rows instead of the bitmap.
        SetDecodedSize(kept.rows, width, static_cast<std::uint64_t>(wanted), width * height * 16);
    };
    const auto output = [&](JxlDecoder* dec) {
        Check(Jxl().JxlDecoderSetImageOutCallback(dec, &Rgba, SampledRows::Take, &kept),
              "no output");
    };
    DecodeFirstFrame(data, sized, output);
    if (!sampler) // libjxl never said the size: as in full, an empty picture
        sampler.emplace(0, 0, longSide);
    ZeroTransparentPixels(kept.rows); // as the loader clears the full decode's bitmap
    for (int y = 0; y < full.height; ++y)
        if (const int k = kept.slot[static_cast<std::size_t>(y)]; k >= 0)
            sampler->AddRow(y, kept.rows.ScanLine(k));
    bitmap = sampler->Take();
    return true;
}

void DecodeJxl(std::istream& stream, TBGRABitmap& bitmap) {
    const auto data = ReadRemaining(stream); // the bytes, held while the codec reads
    const auto sized = [&](std::uint64_t width, std::uint64_t height) {
        // libjxl works on 32-bit float planes, one per channel, beside the bitmap.
        SetDecodedSize(bitmap, width, height, width * height * 16);
    };
    const auto output = [&](JxlDecoder* dec) {
        Check(Jxl().JxlDecoderSetImageOutBuffer(dec, &Rgba, bitmap.Data(),
                                                bitmap.PixelCount() * sizeof(TBGRAPixel)),
              "no output");
    };
    DecodeFirstFrame(data, sized, output);
    SwapRedBlue(bitmap.Data(), bitmap.PixelCount());
}

} // namespace qv
