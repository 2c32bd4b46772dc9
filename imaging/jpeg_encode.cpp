#include "imaging/jpeg_encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "imaging/page_color.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace qv {

namespace {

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

// Collects the compressed bytes in a buffer of the encoder's own, kept from page to page.
// A caller's vector would have to be zero-filled ahead of the library's writes, which
// costs a noticeable share of the encoding; the finished file is copied once instead.
struct TBufferDestination {
    jpeg_destination_mgr pub;
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
};

// Makes room for at least `size` bytes, keeping those written. False when memory is short.
bool Reserve(TBufferDestination& dest, std::size_t size) {
    if (size <= dest.capacity)
        return true;
    void* grown = std::realloc(dest.data, size);
    if (grown == nullptr)
        return false;
    dest.data = static_cast<unsigned char*>(grown);
    dest.capacity = size;
    return true;
}

void InitDestination(j_compress_ptr cinfo) {
    auto& dest = *reinterpret_cast<TBufferDestination*>(cinfo->dest);
    if (!Reserve(dest, 65536))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest.pub.next_output_byte = dest.data;
    dest.pub.free_in_buffer = dest.capacity;
}

// Called when the whole buffer is used up: doubles it.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto& dest = *reinterpret_cast<TBufferDestination*>(cinfo->dest);
    const std::size_t used = dest.capacity;
    if (!Reserve(dest, 2 * used))
        ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    dest.pub.next_output_byte = dest.data + used;
    dest.pub.free_in_buffer = dest.capacity - used;
    return TRUE;
}

void TermDestination(j_compress_ptr) {}

} // namespace

struct JpegEncoder::State {
    jpeg_compress_struct cinfo{};
    TErrorManager error{};
    TBufferDestination dest{};
    std::vector<JSAMPROW> rows;
    std::vector<JSAMPLE> grayRow;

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
    ~State() {
        jpeg_destroy_compress(&cinfo);
        std::free(dest.data);
    }
};

namespace {

// The settings every page image is written with: libjpeg's defaults at `quality`, Huffman
// tables not optimised, the exact integer DCT, no smoothing and no restart markers.
void SetBaselineSettings(jpeg_compress_struct* cinfo, int quality) {
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    cinfo->optimize_coding = FALSE;
    cinfo->dct_method = JDCT_ISLOW;
    cinfo->smoothing_factor = 0;
    cinfo->restart_interval = 0;
    cinfo->restart_in_rows = 0;
}

// The only function that setjmp returns into. Nothing in it has a destructor, so the
// longjmp of an error skips no C++ clean-up. The library reads the bitmap's blue, green,
// red, alpha bytes directly and takes red, green, blue from them, dropping alpha: the
// colour conversion sees the same samples as it would from a separate RGB row.
bool CompressPixels(jpeg_compress_struct* cinfo, TErrorManager* error, JSAMPROW* rows,
                    JDIMENSION width, JDIMENSION height, int quality) {
    if (setjmp(error->jump)) {
        jpeg_abort_compress(cinfo);
        return false;
    }
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 4;
    cinfo->in_color_space = JCS_EXT_BGRA;
    SetBaselineSettings(cinfo, quality);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height)
        jpeg_write_scanlines(cinfo, rows + cinfo->next_scanline,
                             cinfo->image_height - cinfo->next_scanline);
    jpeg_finish_compress(cinfo);
    return true;
}

// As CompressPixels, for one grey component made from the bitmap a row at a time: only one
// row of grey is ever held.
bool CompressGray(jpeg_compress_struct* cinfo, TErrorManager* error, const TBGRABitmap* bitmap,
                  JSAMPLE* row, int quality) {
    if (setjmp(error->jump)) {
        jpeg_abort_compress(cinfo);
        return false;
    }
    cinfo->image_width = static_cast<JDIMENSION>(bitmap->Width());
    cinfo->image_height = static_cast<JDIMENSION>(bitmap->Height());
    cinfo->input_components = 1;
    cinfo->in_color_space = JCS_GRAYSCALE;
    SetBaselineSettings(cinfo, quality);
    jpeg_start_compress(cinfo, TRUE);
    while (cinfo->next_scanline < cinfo->image_height) {
        GrayRow(bitmap->ScanLine(static_cast<int>(cinfo->next_scanline)), row, bitmap->Width());
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

void CheckQuality(int quality) {
    if (quality < 1 || quality > 100)
        throw EImageError("JPEG quality " + std::to_string(quality) + " is not from 1 to 100");
}

} // namespace

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::Encode(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out, int quality) {
    CheckQuality(quality);
    state_->rows.resize(static_cast<std::size_t>(bitmap.Height()));
    for (int y = 0; y < bitmap.Height(); ++y)
        // libjpeg's row type is not const, but compression only reads the rows.
        state_->rows[static_cast<std::size_t>(y)] =
            const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(bitmap.ScanLine(y)));
    if (!CompressPixels(&state_->cinfo, &state_->error, state_->rows.data(),
                        static_cast<JDIMENSION>(bitmap.Width()),
                        static_cast<JDIMENSION>(bitmap.Height()), quality))
        throw EImageError("JPEG error");
    const TBufferDestination& dest = state_->dest;
    out.insert(out.end(), dest.data, dest.pub.next_output_byte);
}

void JpegEncoder::EncodeGray(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out,
                             int quality) {
    CheckQuality(quality);
    // A side of 0 is left for the library to refuse, as in Encode.
    state_->grayRow.resize(static_cast<std::size_t>(std::max(bitmap.Width(), 1)));
    if (!CompressGray(&state_->cinfo, &state_->error, &bitmap, state_->grayRow.data(), quality))
        throw EImageError("JPEG error");
    const TBufferDestination& dest = state_->dest;
    out.insert(out.end(), dest.data, dest.pub.next_output_byte);
}

void EncodeJpeg(const TBGRABitmap& bitmap, std::vector<std::uint8_t>& out) {
    JpegEncoder encoder;
    encoder.Encode(bitmap, out);
}

} // namespace qv
