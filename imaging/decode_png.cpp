#include "imaging/decoders.h"
#include "imaging/thumbnail.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>

namespace qv {

namespace {

struct PngContext {
    std::istream* stream = nullptr;
    const std::uint8_t* data = nullptr; // when decoding from memory
    std::size_t size = 0;
    std::size_t pos = 0;
    bool outOfMemory = false; // an allocation of libpng failed: the error is memory's
    // While the chunks before the pixels are read: the most libpng may take at once (see
    // ChunkLimit).
    png_alloc_size_t allocationLimit = PNG_SIZE_MAX;
    char message[256] = {};
};

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
    auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
    if (size > ctx->allocationLimit)
        return nullptr; // libpng skips such a chunk, or fails with its own text
    void* p = std::malloc(size);
    if (p == nullptr)
        ctx->outOfMemory = true;
    return p;
}

void Release(png_structp, png_voidp p) {
    std::free(p);
}

// libpng's row buffers, allocated when the transformations are set up: the current and
// the previous row, each as wide as the widest pixel any transformation passes through
// (64 bits), with libpng's own margins; and the inflate window.
std::uint64_t WorkBytes(std::uint64_t width) {
    // For a width of 1000: 2 * (8 * 1008 + 64) + 65536 = 81792 bytes.
    return 2 * (8 * (width + 8) + 64) + (std::uint64_t{64} << 10);
}

// Called by libpng; only C-compatible work happens here before the longjmp.
void OnError(png_structp png, png_const_charp text) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "PNG error: %s", text);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep out, png_size_t length) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    std::size_t got = 0;
    if (ctx->stream != nullptr) {
        ctx->stream->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
        got = static_cast<std::size_t>(ctx->stream->gcount());
    } else {
        // The subtraction cannot wrap: CheckSignature has demanded 16 bytes before pos starts at
        // 8, and got is at most what is left.
        got = std::min(length, ctx->size - ctx->pos);
        std::memcpy(out, ctx->data + ctx->pos, got);
        ctx->pos += got;
    }
    // The callback has no return value to report a short read, so it must leave through png_error,
    // which jumps by way of OnError.
    if (got != length)
        png_error(png, "Unexpected end of data");
}

struct PngSession {
    // libpng keeps the address of ctx for its error, memory and read callbacks, so the session
    // must stay where it was built and cannot be copied.
    PngContext ctx;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_bytep> rows;

    PngSession() {
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &ctx, OnError, OnWarning, &ctx,
                                       Allocate, Release);
        if (png != nullptr)
            info = png_create_info_struct(png);
        // The destructor does not run when the constructor throws, so whatever was created is
        // freed here; png_destroy_read_struct accepts a null png.
        if (png == nullptr || info == nullptr) {
            png_destroy_read_struct(&png, &info, nullptr);
            throw EImageError("PNG error: out of memory");
        }
        png_set_read_fn(png, &ctx, ReadData);
    }
    ~PngSession() { png_destroy_read_struct(&png, &info, nullptr); }
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
};

// libpng takes memory for a whole chunk (text, a colour profile) before it reads it, as large
// as the chunk says, up to 2 GB, and its own chunk limit holds only for the pixel data. A
// chunk longer than the data that follows cannot be read anyway. The floor is libpng's
// limit on decompressed text and profiles, which it applies itself.
png_alloc_size_t ChunkLimit(PngContext& ctx) {
    constexpr std::uint64_t Floor = 8000000;
    std::uint64_t remaining = 0;
    if (ctx.stream != nullptr) {
        const std::streampos here = ctx.stream->tellg();
        ctx.stream->seekg(0, std::ios::end);
        const std::streampos end = ctx.stream->tellg();
        ctx.stream->seekg(here);
        if (here >= 0 && end > here)
            remaining = static_cast<std::uint64_t>(end - here);
    } else {
        remaining = ctx.size - ctx.pos;
    }
    return static_cast<png_alloc_size_t>(std::max(remaining, Floor));
}

bool ReadHeader(PngSession& s, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_sig_bytes(s.png, 8);
    png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
    s.ctx.allocationLimit = ChunkLimit(s.ctx);
    png_read_info(s.png, s.info);
    // The row buffers that follow are sized by the header, which the caller checks first.
    s.ctx.allocationLimit = PNG_SIZE_MAX;
    *width = png_get_image_width(s.png, s.info);
    *height = png_get_image_height(s.png, s.info);
    return true;
}

// Everything becomes 8-bit BGRA, written by libpng straight into the bitmap's rows. Here
// libpng allocates its row buffers, so the size has been checked before.
bool SetUpTransforms(PngSession& s, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    const int colorType = png_get_color_type(s.png, s.info);
    // Palette colours become RGB, grey below 8 bits becomes 8-bit, and a transparency chunk
    // becomes alpha.
    png_set_expand(s.png);
    png_set_scale_16(s.png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    png_set_bgr(s.png);
    // Adds an opaque fourth byte to images without alpha; those with alpha keep their own.
    png_set_filler(s.png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    *width = png_get_image_width(s.png, s.info);
    *height = png_get_image_height(s.png, s.info);
    // libpng will write this many bytes into each bitmap row, so anything but 4 a pixel is
    // refused. libpng has set no message then, and ThrowPngError falls back on its general text.
    return png_get_rowbytes(s.png, s.info) == static_cast<std::size_t>(*width) * 4;
}

bool ReadPixels(PngSession& s) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    // Takes all the rows at once because the passes of an interlaced image each go over the whole
    // picture.
    png_read_image(s.png, s.rows.data());
    return true;
}

// Row after row into `row` and on to `sampler`, the transparent pixels zeroed as the loader
// zeroes a whole bitmap's: libpng's checks and errors are those of png_read_image, which
// reads the same rows the same way.
bool ReadRowsInto(PngSession& s, TBGRABitmap& row, ThumbnailSampler& sampler) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(s.png, reinterpret_cast<png_bytep>(row.ScanLine(0)), nullptr);
        if (sampler.WantsRow(static_cast<int>(y))) {
            ZeroTransparentPixels(row);
            sampler.AddRow(static_cast<int>(y), row.ScanLine(0));
        }
    }
    return true;
}

void CheckSignature(const std::uint8_t* head, std::size_t got) {
    if (got < 8 || std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) != 0)
        throw EImageError("This is not PNG-data");
    // A chunk starts with 4 bytes of length, so after the 8 of the signature the first chunk's
    // type stands at 12.
    const std::string type =
        got < 16 ? std::string() : std::string(reinterpret_cast<const char*>(head) + 12, 4);
    if (type != "IHDR")
        throw EImageError("Header chunk expected but " + type + " found");
}

[[noreturn]] void ThrowPngError(const PngSession& s) {
    if (s.ctx.outOfMemory)
        ThrowNotEnoughMemory();
    throw EImageError(s.ctx.message[0] ? s.ctx.message : "PNG error");
}

void Decode(PngSession& s, TBGRABitmap& bitmap) {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!ReadHeader(s, &width, &height))
        ThrowPngError(s);
    const std::uint64_t work = WorkBytes(width) + std::uint64_t{height} * sizeof(png_bytep);
    CheckDecodeSize(width, height, work);
    if (!SetUpTransforms(s, &width, &height))
        ThrowPngError(s);
    SetDecodedSize(bitmap, width, height, work);
    // The pointers lead into the bitmap's memory, so they are taken only after SetDecodedSize has
    // given it its size.
    s.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        s.rows[y] = reinterpret_cast<png_bytep>(bitmap.ScanLine(static_cast<int>(y)));
    if (!ReadPixels(s))
        ThrowPngError(s);
}

} // namespace

bool DecodePngReduced(std::istream& stream, int longSide, TBGRABitmap& bitmap, ImageSize& full) {
    std::uint8_t head[16] = {};
    const std::streampos start = stream.tellg();
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    CheckSignature(head, static_cast<std::size_t>(stream.gcount()));
    stream.seekg(-8, std::ios::cur);
    PngSession s;
    s.ctx.stream = &stream;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!ReadHeader(s, &width, &height))
        ThrowPngError(s);
    // Adam7's passes each go over the whole picture: those files are decoded in full.
    if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE) {
        stream.clear();
        stream.seekg(start);
        return false;
    }
    CheckDecodePixels(width, height);
    const std::uint64_t work = WorkBytes(width);
    CheckDecodeSize(width, 1, work);
    if (!SetUpTransforms(s, &width, &height))
        ThrowPngError(s);
    TBGRABitmap row;
    SetDecodedSize(row, width, 1, work);
    ThumbnailSampler sampler(static_cast<int>(width), static_cast<int>(height), longSide);
    if (!ReadRowsInto(s, row, sampler))
        ThrowPngError(s);
    bitmap = sampler.Take();
    full = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

void DecodePng(std::istream& stream, TBGRABitmap& bitmap) {
    std::uint8_t head[16] = {};
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    CheckSignature(head, static_cast<std::size_t>(stream.gcount()));
    stream.seekg(-8, std::ios::cur); // libpng reads on from the first chunk
    PngSession session;
    session.ctx.stream = &stream;
    Decode(session, bitmap);
}

void DecodePngBytes(const std::uint8_t* data, std::size_t size, TBGRABitmap& bitmap) {
    CheckSignature(data, std::min<std::size_t>(size, 16));
    PngSession session;
    session.ctx.data = data;
    session.ctx.size = size;
    session.ctx.pos = 8;
    Decode(session, bitmap);
}

} // namespace qv
