#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pdf/objects.h"

namespace qv {

enum TPDFImageFilter : std::int32_t { ifNone = 0, ifFlate = 1, ifDCT = 2 };

// One image of the document. JPEG items hold the file bytes unchanged, written as the
// image stream with the DCT filter.
class TPDFImageItem {
public:
    std::vector<std::uint8_t> Data;
    std::int32_t DataFilter = ifNone;
    std::vector<std::uint8_t> MaskData;
    std::int32_t MaskFilter = ifNone;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    bool HasMask() const { return !MaskData.empty(); }
    // "\r\nstream\r\n", the bytes in one write, "\r\n", "endstream".
    virtual void WriteStream(const std::vector<std::uint8_t>& bytes, ByteStream& stream) const;
    virtual ~TPDFImageItem() = default;
};

class TPDFImages {
public:
    explicit TPDFImages(TPDFDocument* document) : document_(document) {}

    // Each returns the new image's number. The writer never looks inside the data: it must
    // be a baseline JPEG with three 8-bit components of width x height pixels. Empty data is
    // refused with EPDF.
    // Takes the bytes from the stream's position to its end.
    std::int32_t AddJpegImage(ByteStream& stream, std::int32_t width, std::int32_t height);
    std::int32_t AddJpegImage(std::span<const std::uint8_t> bytes, std::int32_t width,
                              std::int32_t height);
    // Takes over the buffer without copying it.
    std::int32_t AddJpegImage(std::vector<std::uint8_t>&& bytes, std::int32_t width,
                              std::int32_t height);

    TPDFImageItem& Item(std::int64_t index) const;
    std::size_t Count() const { return items_.size(); }
    void Clear() { items_.clear(); }
    TPDFDocument* Document() const { return document_; }

private:
    TPDFDocument* document_;
    std::vector<std::unique_ptr<TPDFImageItem>> items_;
};

} // namespace qv
