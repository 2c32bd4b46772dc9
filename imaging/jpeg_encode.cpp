#include "imaging/jpeg_encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace qv {

namespace {

constexpr int Quality = 75;

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back
// to the one setjmp in CompressPixels.
struct TErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<TErrorManager*>(cinfo->err)->jump, 1);
}

void IgnoreMessage(j_common_ptr, int) {}

// Writes the compressed bytes straight into the caller's vector, growing it as needed.
struct TVectorDestination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out = nullptr;
    std::size_t start = 0;
    std::size_t expected = 0;
};

// Grows the vector to at least `size` bytes. Returns false when memory is short; the
// exception is caught here so that none crosses libjpeg's C frames.
bool Grow(TVectorDestination& dest, std::size_t size) {
    try {
        dest.out->resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

void InitDestination(j_compress_ptr cinfo) {
    auto& dest = *reinterpret_cast<TVectorDestination*>(cinfo->dest);
    if (!Grow(dest, dest.start + dest.expected))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest.pub.next_output_byte = dest.out->data() + dest.start;
    dest.pub.free_in_buffer = dest.expected;
}

// Called when the whole free space is used up: doubles the space past the current end.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto& dest = *reinterpret_cast<TVectorDestination*>(cinfo->dest);
    const std::size_t used = dest.out->size();
    const std::size_t more = std::max<std::size_t>(used - dest.start, 65536);
    if (!Grow(dest, used + more))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest.pub.next_output_byte = dest.out->data() + used;
    dest.pub.free_in_buffer = more;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto& dest = *reinterpret_cast<TVectorDestination*>(cinfo->dest);
    dest.out->resize(dest.out->size() - dest.pub.free_in_buffer);
}

} // namespace

struct JpegEncoder::State {
    jpeg_compress_struct cinfo{};
    TErrorManager error{};
    TVectorDestination dest{};
    std::vector<JSAMPROW> rows;

    State() {
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = ErrorExit;
        error.pub.emit_message = IgnoreMessage;
        jpeg_create_compress(&cinfo);
        dest.pub.init_destination = InitDestination;
        dest.pub.empty_output_buffer = EmptyOutputBuffer;
        dest.pub.term_destination = TermDestination;
        cinfo.dest = &dest.pub;
    }
    ~State() { jpeg_destroy_compress(&cinfo); }
};

namespace {

// The only function that setjmp returns into. Nothing in it has a destructor, so the
// longjmp of an error skips no C++ clean-up. The library reads the bitmap's blue, green,
// red, alpha bytes directly and takes red, green, blue from them, dropping alpha: the
// colour conversion sees the same samples as it would from a separate RGB row.
bool CompressPixels(jpeg_compress_struct* cinfo, TErrorManager* error, JSAMPROW* rows,
                    JDIMENSION width, JDIMENSION height) {
    if (setjmp(error->jump)) {
        jpeg_abort_compress(cinfo);
        return false;
    }
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, Quality, TRUE);
    cinfo->optimize_coding = FALSE;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->smoothing_factor = 0;
    cinfo->restart_interval = 0;
    cinfo->restart_in_rows = 0;
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height)
        jpeg_write_scanlines(cinfo, rows + cinfo->next_scanline,
                             cinfo->image_height - cinfo->next_scanline);
    jpeg_finish_compress(cinfo);
    return true;
}

} // namespace

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::Encode(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    state_->rows.resize(static_cast<std::size_t>(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        // libjpeg's row type is not const, but compression only reads the rows.
        state_->rows[static_cast<std::size_t>(y)] =
            const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(bitmap.ScanLine(y)));
    state_->dest.out = &out;
    state_->dest.start = start;
    // A first guess of a quarter of the sample bytes avoids most regrowing at quality 75.
    state_->dest.expected = std::max<std::size_t>(bitmap.PixelCount() * 3 / 4, 4096);
    const bool done = CompressPixels(&state_->cinfo, &state_->error, state_->rows.data(),
                                     static_cast<JDIMENSION>(bitmap.Width()),
                                     static_cast<JDIMENSION>(bitmap.Height()));
    state_->dest.out = nullptr;
    if (!done) {
        out.resize(start);
        throw EImageError("JPEG error");
    }
}

void EncodeJpeg(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out) {
    JpegEncoder encoder;
    encoder.Encode(bitmap, out);
}

} // namespace qv
