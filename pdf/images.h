#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pdf/objects.h"

namespace qv {

enum TPDFImageFilter : std::int32_t { ifNone = 0, ifFlate = 1, ifDCT = 2, ifCCITTFax = 3 };

// What an image's bytes are, which fixes its colour space, depth and filter in the file.
enum class TPDFImageKind : std::int8_t {
    JpegRgb,   // a baseline JPEG with three 8-bit components: DeviceRGB, DCTDecode
    JpegGray,  // a baseline JPEG with one 8-bit component: DeviceGray, DCTDecode
    FaxG4Bits, // 1 bit per pixel as CCITT Group 4 data, 0 black: DeviceGray, CCITTFaxDecode
    FlateBits, // 1 bit per pixel, rows padded to bytes, 0 black, deflated: DeviceGray
};

// A temporary file that holds the images' bytes of a document until it is saved, so that a
// document of a thousand photos does not hold their JPEG files in memory. The file has no
// name (it is unlinked at once), so it goes with the process whatever happens.
class TPDFImageSpool {
public:
    // In `folder` (empty: $TMPDIR, else /tmp). Throws EPDF naming the folder.
    explicit TPDFImageSpool(const std::string& folder = {});
    ~TPDFImageSpool();
    TPDFImageSpool(const TPDFImageSpool&) = delete;
    TPDFImageSpool& operator=(const TPDFImageSpool&) = delete;

    // Appends the bytes; returns where they start. Throws EPDF with the system's reason.
    std::uint64_t Append(std::span<const std::uint8_t> bytes);
    // Copies `size` bytes from `offset` into `stream`.
    void CopyTo(std::uint64_t offset, std::uint64_t size, ByteStream& stream) const;
    void Read(std::uint64_t offset, std::uint64_t size, std::uint8_t* out) const;

private:
    [[noreturn]] void Fail(const char* what) const;

    std::string folder_;
    int fd_ = -1;
    std::uint64_t end_ = 0;
};

// The bytes of an image: a buffer of its own, or a run of the document's image spool.
class TPDFByteArray {
public:
    TPDFByteArray() = default;
    TPDFByteArray(std::vector<std::uint8_t> bytes);
    TPDFByteArray(std::shared_ptr<const TPDFImageSpool> spool, std::uint64_t offset,
                  std::uint64_t size);
    TPDFByteArray(TPDFByteArray&& other) noexcept = default;
    TPDFByteArray& operator=(TPDFByteArray&& other) noexcept = default;

    std::size_t size() const { return spool_ ? static_cast<std::size_t>(size_) : owned_.size(); }
    bool empty() const { return size() == 0; }
    bool Spooled() const { return spool_ != nullptr; }
    // The bytes in memory; null when they are in the spool.
    const std::uint8_t* data() const { return spool_ ? nullptr : owned_.data(); }
    std::vector<std::uint8_t> ToVector() const;
    void WriteTo(ByteStream& stream) const;

private:
    std::vector<std::uint8_t> owned_;
    std::shared_ptr<const TPDFImageSpool> spool_;
    std::uint64_t offset_ = 0;
    std::uint64_t size_ = 0;
};

// One image of the document. JPEG items hold the file bytes unchanged, written as the
// image stream with the DCT filter.
class TPDFImageItem {
public:
    virtual ~TPDFImageItem() = default;

    TPDFByteArray Data;
    std::int32_t DataFilter = ifNone;
    TPDFByteArray MaskData;
    std::int32_t MaskFilter = ifNone;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TPDFImageKind Kind = TPDFImageKind::JpegRgb;

    bool HasMask() const { return !MaskData.empty(); }
    // "\r\nstream\r\n", the bytes in one write, "\r\n", "endstream".
    virtual void WriteStream(const TPDFByteArray& bytes, ByteStream& stream) const;
};

class TPDFImages {
public:
    explicit TPDFImages(TPDFDocument* document) : document_(document) {}

    // Each returns the new image's number. The writer never looks inside the data: it must
    // be a baseline JPEG with three 8-bit components of width x height pixels. Empty data is
    // refused with EPDF.
    // Copies the bytes from the stream's position to its end.
    std::int32_t AddJpegImage(ByteStream& stream, std::int32_t width, std::int32_t height);
    std::int32_t AddJpegImage(std::span<const std::uint8_t> bytes, std::int32_t width,
                              std::int32_t height);
    // Takes over the buffer without copying it (unless the images are spooled).
    std::int32_t AddJpegImage(std::vector<std::uint8_t>&& bytes, std::int32_t width,
                              std::int32_t height);

    // An image of any kind, its bytes as TPDFImageKind says, of width x height pixels; the
    // writer does not look inside them. Empty data is refused with EPDF.
    std::int32_t AddImage(TPDFImageKind kind, std::span<const std::uint8_t> bytes,
                          std::int32_t width, std::int32_t height);
    // Whether any image is grey or black and white (the pages then name that procedure set).
    bool HasGrayImages() const;

    // From now on image bytes go to a temporary file in `folder` (empty: the system's) and
    // are copied into the PDF when it is saved; the file's bytes do not change.
    void SpoolTo(const std::string& folder = {});

    TPDFImageItem& Item(std::int64_t index) const;
    std::size_t Count() const { return items_.size(); }
    void Clear();
    TPDFDocument* Document() const { return document_; }

private:
    std::int32_t AddItem(TPDFByteArray bytes, std::int32_t width, std::int32_t height,
                         TPDFImageKind kind = TPDFImageKind::JpegRgb);

    TPDFByteArray Keep(std::span<const std::uint8_t> bytes);

    TPDFDocument* document_;
    std::shared_ptr<TPDFImageSpool> spool_;
    std::vector<std::unique_ptr<TPDFImageItem>> items_;
};

} // namespace qv
