#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pdf/objects.h"

namespace qv {

enum TPDFImageFilter : std::int32_t { ifNone = 0, ifFlate = 1, ifDCT = 2, ifCCITTFax = 3 };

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

// The colour space an image's samples are in. Adobe's CMYK JPEGs store 255 minus each ink:
// `Inverted` gives the image a Decode array that reads them back.
struct TPDFImageColor {
    std::string Space = "DeviceRGB"; // DeviceGray, DeviceRGB or DeviceCMYK
    bool Inverted = false;
    int Components() const { return Space == "DeviceGray" ? 1 : Space == "DeviceCMYK" ? 4 : 3; }
    friend bool operator==(const TPDFImageColor&, const TPDFImageColor&) = default;
};

// What an image's bytes are and what their samples mean: all that its object says of them
// besides the size. The writer never looks inside the bytes.
struct TPDFImageFormat {
    // ifDCT: a baseline or progressive JPEG file. ifCCITTFax: Group 4 data (K -1), one strip,
    // 0 black. ifFlate: the rows, each padded to whole bytes, deflated.
    TPDFImageFilter Filter = ifDCT;
    std::int32_t Bits = 8; // per component: 8, or 1 for black and white
    TPDFImageColor Color;

    // A JPEG file with the samples of `color` (a three-component RGB one unless said).
    static TPDFImageFormat Jpeg(const TPDFImageColor& color = {}) { return {ifDCT, 8, color}; }
    // A one-component JPEG.
    static TPDFImageFormat JpegGray() { return Jpeg({"DeviceGray", false}); }
    // One bit per pixel, 0 black, as Group 4 data or as deflated rows.
    static TPDFImageFormat FaxG4Bits() { return {ifCCITTFax, 1, {"DeviceGray", false}}; }
    static TPDFImageFormat FlateBits() { return {ifFlate, 1, {"DeviceGray", false}}; }

    bool Gray() const { return Color.Space == "DeviceGray"; }
    friend bool operator==(const TPDFImageFormat&, const TPDFImageFormat&) = default;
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
    TPDFImageFormat Format;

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

    // An image of any format, its bytes as `format` says, of width x height pixels; the
    // writer does not look inside them. Empty data is refused with EPDF.
    std::int32_t AddImage(const TPDFImageFormat& format, std::span<const std::uint8_t> bytes,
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
                         const TPDFImageFormat& format = TPDFImageFormat::Jpeg());

    TPDFByteArray Keep(std::span<const std::uint8_t> bytes);

    TPDFDocument* document_;
    std::shared_ptr<TPDFImageSpool> spool_;
    std::vector<std::unique_ptr<TPDFImageItem>> items_;
};

} // namespace qv
