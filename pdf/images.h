#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pdf/objects.h"

namespace qv {

enum TPDFImageFilter : std::int32_t { ifNone = 0, ifFlate = 1, ifDCT = 2 };

// The bytes of an image: either a buffer taken over from the caller, or a run inside the
// image list's storage (which outlives every item of the list).
class TPDFByteArray {
public:
    TPDFByteArray() = default;
    TPDFByteArray(std::vector<std::uint8_t> bytes);
    static TPDFByteArray View(const std::uint8_t* data, std::size_t size);
    TPDFByteArray(TPDFByteArray&& other) noexcept;
    TPDFByteArray& operator=(TPDFByteArray&& other) noexcept;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* begin() const { return data_; }
    const std::uint8_t* end() const { return data_ + size_; }
    std::vector<std::uint8_t> ToVector() const { return {begin(), end()}; }

private:
    std::vector<std::uint8_t> owned_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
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

    bool HasMask() const { return !MaskData.empty(); }
    // "\r\nstream\r\n", the bytes in one write, "\r\n", "endstream".
    virtual void WriteStream(const TPDFByteArray& bytes, ByteStream& stream) const;
};

// Memory for image bytes, handed out from large blocks that are advised for huge pages:
// faulting in a gigabyte of JPEG data 4 KiB at a time costs more than copying it. Nothing
// is freed before the whole store.
class TPDFImageStore {
public:
    TPDFImageStore() = default;
    ~TPDFImageStore();
    TPDFImageStore(const TPDFImageStore&) = delete;
    TPDFImageStore& operator=(const TPDFImageStore&) = delete;

    std::uint8_t* Allocate(std::size_t size);
    void Clear();

private:
    struct Block {
        std::uint8_t* base;
        std::size_t size;
        std::size_t used;
    };
    std::vector<Block> blocks_;
    std::size_t reserved_ = 0;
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
    // Takes over the buffer without copying it.
    std::int32_t AddJpegImage(std::vector<std::uint8_t>&& bytes, std::int32_t width,
                              std::int32_t height);

    TPDFImageItem& Item(std::int64_t index) const;
    std::size_t Count() const { return items_.size(); }
    void Clear();
    TPDFDocument* Document() const { return document_; }

private:
    std::int32_t AddItem(TPDFByteArray bytes, std::int32_t width, std::int32_t height);

    TPDFDocument* document_;
    TPDFImageStore store_; // declared before the items: they point into it
    std::vector<std::unique_ptr<TPDFImageItem>> items_;
};

} // namespace qv
