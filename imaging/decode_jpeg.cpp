#include "imaging/decode_damage.h"
#include "imaging/decoders.h"

#include "imaging/cmyk.h"
#include "imaging/memory_stream.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <optional>
#include <vector>
// after jpeglib.h, which it needs
#include <jerror.h>

namespace qv {

namespace {

constexpr std::size_t SourceBufferSize = 64 * 1024;

// A photo has at most a few dozen scans (libjpeg's own progressive scripts have 6 to 18);
// a file with thousands makes libjpeg go over the whole image for each, minutes of work
// for a few hundred kilobytes. Such a file is refused before decoding (CountScans).
constexpr int MaxScans = 32;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Reads the stream in blocks; a premature end becomes an end-of-image marker, which
// libjpeg reports as a warning and decodes the rest as grey, as it does for files.
struct StreamSource {
    jpeg_source_mgr pub;
    std::istream* stream;
    // The data ended (the end-of-image marker was made up), and then libjpeg warned that it
    // lacked data: the rest of the picture is grey. (A file that lacks only its end marker
    // loses nothing, and gives no warning.)
    bool ended;
    bool endedEarly;
    JOCTET buffer[SourceBufferSize];
};

void OnError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Called as the input is taken in, scan after scan.
void OnProgress(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > MaxScans ||
        DecodeStopRequested())
        cinfo->err->error_exit(cinfo);
}

// Damaged but readable data is decoded without complaint; data that ran out is noted.
void OnMessage(j_common_ptr cinfo, int level) {
    auto* src = reinterpret_cast<StreamSource*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
    if (level < 0 && src != nullptr && src->ended)
        src->endedEarly = true;
}

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    src->stream->read(reinterpret_cast<char*>(src->buffer), SourceBufferSize);
    std::size_t n = static_cast<std::size_t>(src->stream->gcount());
    if (n == 0) {
        src->ended = true;
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    while (count > static_cast<long>(src->pub.bytes_in_buffer)) {
        count -= static_cast<long>(src->pub.bytes_in_buffer);
        FillInputBuffer(cinfo);
    }
    if (count > 0) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void TermSource(j_decompress_ptr) {}

struct JpegSession {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    StreamSource source{};
    jpeg_progress_mgr progress{};

    explicit JpegSession(std::istream& stream) {
        cinfo.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = OnError;
        error.pub.emit_message = OnMessage;
        progress.progress_monitor = OnProgress;
        source.stream = &stream;
        source.pub.init_source = InitSource;
        source.pub.fill_input_buffer = FillInputBuffer;
        source.pub.skip_input_data = SkipInputData;
        source.pub.resync_to_restart = jpeg_resync_to_restart;
        source.pub.term_source = TermSource;
    }
    ~JpegSession() { jpeg_destroy_decompress(&cinfo); }
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

// The setjmp functions below hold no C++ object with a destructor, so the longjmp out of
// libjpeg skips nothing; the exception is thrown by the caller, outside libjpeg's frames.
// `least` (may be null) asks for the smallest of libjpeg's 1/8, 1/4 and 1/2 scalings that
// still covers that many pixels each way.
bool ReadHeader(JpegSession& s, const ImageSize* least) {
    if (setjmp(s.error.jump))
        return false;
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.src = &s.source.pub;
    s.cinfo.progress = &s.progress;
    jpeg_read_header(&s.cinfo, TRUE);
    if (least != nullptr) {
        const auto covers = [&](unsigned denominator) {
            return (s.cinfo.image_width + denominator - 1) / denominator >=
                       static_cast<unsigned>(std::max(least->width, 1)) &&
                   (s.cinfo.image_height + denominator - 1) / denominator >=
                       static_cast<unsigned>(std::max(least->height, 1));
        };
        unsigned denominator = 8;
        while (denominator > 1 && !covers(denominator))
            denominator /= 2;
        s.cinfo.scale_num = 1;
        s.cinfo.scale_denom = denominator;
    }
    const bool fourChannel =
        s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
    s.cinfo.out_color_space = fourChannel ? JCS_CMYK : JCS_EXT_BGRA;
    s.cinfo.dct_method = JDCT_ISLOW;
    s.cinfo.do_fancy_upsampling = TRUE;
    s.cinfo.do_block_smoothing = TRUE;
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

bool ReadPixels(JpegSession& s, TBGRABitmap& bitmap) {
    if (setjmp(s.error.jump))
        return false;
    jpeg_start_decompress(&s.cinfo);
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW rows[1] = {
            reinterpret_cast<JSAMPROW>(bitmap.ScanLine(static_cast<int>(s.cinfo.output_scanline)))};
        jpeg_read_scanlines(&s.cinfo, rows, 1);
    }
    jpeg_finish_decompress(&s.cinfo);
    return true;
}

// What libjpeg allocates besides the bitmap. A file of several scans (progressive, or
// one component per scan) is held whole as coefficients, 64 of 16 bits per block of each
// component, blocks rounded up to whole MCUs; the rest is a few rows of samples per
// component for upsampling and colour conversion.
std::uint64_t WorkBytes(j_decompress_ptr cinfo) {
    std::uint64_t bytes = std::uint64_t{cinfo->output_width} * cinfo->num_components * 64;
    if (!jpeg_has_multiple_scans(cinfo))
        return bytes;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& c = cinfo->comp_info[i];
        const auto roundUp = [](std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; };
        bytes += roundUp(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
                 roundUp(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

// The start-of-scan markers of a file, counted up to `stop` by walking its marker segments and
// skipping each scan's entropy-coded data (in which 0xFF is followed only by a stuffed zero or
// a restart marker). libjpeg's progress monitor stops the decode at the same count, but only
// after a full pass over the image per scan; this finds such a file before the first pass.
std::size_t CountScans(const std::uint8_t* p, std::size_t n, std::size_t stop) {
    std::size_t scans = 0;
    std::size_t i = 2; // after the start-of-image marker
    while (i + 1 < n && scans <= stop) {
        if (p[i] != 0xFF || p[i + 1] == 0xFF) {
            ++i; // fill bytes, or data libjpeg would skip to find the next marker
            continue;
        }
        const std::uint8_t marker = p[i + 1];
        i += 2;
        if (marker == JPEG_EOI)
            break;
        const bool standalone =
            marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
        if (standalone || i + 1 >= n)
            continue;
        i += static_cast<std::size_t>(p[i] << 8 | p[i + 1]);
        if (marker != 0xDA)
            continue;
        ++scans;
        while (i + 1 < n) {
            const void* ff = std::memchr(p + i, 0xFF, n - i - 1);
            if (ff == nullptr) {
                i = n;
                break;
            }
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
            const std::uint8_t next = p[i + 1];
            if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                break;
            i += 2;
        }
    }
    return scans;
}

// Skips the entropy-coded data of a scan that starts at `i`: returns where the next marker
// (other than a restart marker or a stuffed zero) starts, or `n`.
std::size_t SkipScanData(const std::uint8_t* p, std::size_t n, std::size_t i) {
    while (i + 1 < n) {
        const void* ff = std::memchr(p + i, 0xFF, n - i - 1);
        if (ff == nullptr)
            return n;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - p);
        const std::uint8_t next = p[i + 1];
        if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
            return i;
        i += 2;
    }
    return n;
}

// A progressive file without the entropy-coded data of the AC scans that the picture does
// not use: every marker segment, scan header and other scan as in the file, each such scan's
// header followed at once by the next marker. At 1/8 scale a block of a component whose
// inverse DCT is 1 x 1 (`dcOnly`, by component id) becomes one pixel from its DC coefficient
// alone; a subsampled component's blocks are larger and need their AC scans. libjpeg makes the
// same picture from it, and with the same errors: they all come from the marker segments and
// scan headers (its Huffman decoding only warns of bad data and goes on, and those warnings
// are not reported). Empty when the file does not reach its end-of-image marker, whose
// missing data only the full decode can tell apart (see StreamSource), or when no scan is
// left out.
std::vector<std::uint8_t> WithoutAcScanData(const std::uint8_t* p, std::size_t n,
                                            const std::array<bool, 256>& dcOnly) {
    std::vector<std::uint8_t> out;
    std::size_t copied = 0; // the bytes before this are in `out` or left out
    bool leftOut = false;
    std::size_t i = 2; // after the start-of-image marker
    while (i + 1 < n) {
        if (p[i] != 0xFF || p[i + 1] == 0xFF) {
            ++i;
            continue;
        }
        const std::uint8_t marker = p[i + 1];
        i += 2;
        if (marker == JPEG_EOI) {
            if (!leftOut)
                return {};
            out.insert(out.end(), p + copied, p + i);
            return out;
        }
        const bool standalone =
            marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
        if (standalone || i + 1 >= n)
            continue;
        const std::size_t header = i;
        const std::size_t length = static_cast<std::size_t>(p[i] << 8 | p[i + 1]);
        i += length;
        if (marker != 0xDA || i >= n)
            continue;
        // Start of spectral selection after the component list; a header of the wrong
        // length is left as it is for libjpeg to refuse.
        const std::size_t components = p[header + 2];
        const bool wellFormed = length == 6 + 2 * components;
        bool unused = wellFormed && p[header + 3 + 2 * components] != 0;
        for (std::size_t k = 0; unused && k < components; ++k)
            unused = dcOnly[p[header + 3 + 2 * k]];
        const std::size_t dataEnd = SkipScanData(p, n, i);
        if (unused) {
            out.insert(out.end(), p + copied, p + i);
            copied = dataEnd;
            leftOut = true;
        }
        i = dataEnd;
    }
    return {};
}

} // namespace

namespace {

// The whole of the entropy-coded data is decoded at every scale (only the inverse DCT and
// what follows it shrink), so a damaged or cut file fails, or reports its damage, as it
// does at full size.
void Decode(std::istream& stream, TBGRABitmap& bitmap, const ImageSize* least,
            ImageSize* fullSize) {
    std::uint8_t sig[4] = {};
    stream.read(reinterpret_cast<char*>(sig), 4);
    const bool signatureOk = stream.gcount() == 4 && sig[0] == 0xFF && sig[1] == 0xD8 &&
                             sig[2] == 0xFF && sig[3] >= 0xC0;
    if (!signatureOk)
        ThrowWrongFormat();
    stream.seekg(-4, std::ios::cur);
    const std::streampos start = stream.tellg();
    {
        const StreamBytes bytes = ReadRemaining(stream);
        if (CountScans(bytes.data(), bytes.size(), MaxScans) > MaxScans)
            throw EImageError("JPEG error");
    }
    stream.clear();
    stream.seekg(start);

    auto session = std::make_unique<JpegSession>(stream);
    // libjpeg's own allocations failing is a shortage of memory, not bad data.
    const auto fail = [&session] {
        if (DecodeStopRequested())
            throw EDecodeStopped();
        if (session->error.pub.msg_code == JERR_OUT_OF_MEMORY)
            ThrowNotEnoughMemory();
        throw EImageError("JPEG error");
    };
    if (!ReadHeader(*session, least))
        fail();
    // Most of a progressive photo's decoding is the Huffman decoding of its AC scans, which a
    // picture at 1/8 does not use.
    std::vector<std::uint8_t> dcOnly;
    std::optional<MemoryStreamBuf> dcBuffer;
    std::optional<std::istream> dcStream;
    if (least != nullptr && session->cinfo.progressive_mode && session->cinfo.scale_denom == 8) {
        stream.clear();
        stream.seekg(start);
        std::array<bool, 256> dcComponents{};
        for (int c = 0; c < session->cinfo.num_components; ++c)
            dcComponents[static_cast<std::size_t>(session->cinfo.comp_info[c].component_id &
                                                  0xFF)] =
                session->cinfo.comp_info[c].DCT_scaled_size == 1;
        const StreamBytes bytes = ReadRemaining(stream);
        dcOnly = WithoutAcScanData(bytes.data(), bytes.size(), dcComponents);
        if (!dcOnly.empty()) {
            dcBuffer.emplace(dcOnly.data(), dcOnly.size());
            dcStream.emplace(&*dcBuffer);
            session = std::make_unique<JpegSession>(*dcStream);
            if (!ReadHeader(*session, least))
                fail();
        }
    }
    if (fullSize != nullptr) {
        // A picture too large to decode in full is refused here too, whatever scale is asked.
        CheckDecodePixels(session->cinfo.image_width, session->cinfo.image_height);
        *fullSize = {static_cast<int>(session->cinfo.image_width),
                     static_cast<int>(session->cinfo.image_height)};
    }
    SetDecodedSize(bitmap, session->cinfo.output_width, session->cinfo.output_height,
                   WorkBytes(&session->cinfo));
    if (!ReadPixels(*session, bitmap))
        fail();
    if (session->cinfo.out_color_space == JCS_CMYK)
        CmykToBgra(bitmap, session->cinfo.saw_Adobe_marker);
    // libjpeg warned of the data it lacked and went on: the picture is kept, but whoever
    // loads it is told.
    if (session->source.endedEarly)
        ReportDecodeDamage(JpegEndsEarly);
}

} // namespace

void DecodeJpeg(std::istream& stream, TBGRABitmap& bitmap) {
    Decode(stream, bitmap, nullptr, nullptr);
}

ImageSize DecodeJpegReduced(std::istream& stream, ImageSize least, TBGRABitmap& bitmap) {
    ImageSize full;
    Decode(stream, bitmap, &least, &full);
    return full;
}

} // namespace qv
