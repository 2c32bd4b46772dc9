#include "pdf/images.h"

#include "pdf/document.h"

namespace qv {

void TPDFImageItem::WriteStream(const std::vector<std::uint8_t>& bytes, ByteStream& stream) const {
    WriteRaw("\r\nstream\r\n", stream);
    if (!bytes.empty())
        stream.Write(bytes.data(), bytes.size());
    WriteRaw("\r\nendstream", stream);
}

std::int32_t TPDFImages::AddJpegImage(ByteStream& stream, std::int32_t width, std::int32_t height) {
    const std::int64_t remaining = stream.Size() - stream.Position();
    std::vector<std::uint8_t> bytes(remaining > 0 ? static_cast<std::size_t>(remaining) : 0);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const std::size_t n = stream.Read(bytes.data() + filled, bytes.size() - filled);
        if (n == 0)
            break;
        filled += n;
    }
    bytes.resize(filled);
    return AddJpegImage(std::move(bytes), width, height);
}

std::int32_t TPDFImages::AddJpegImage(std::span<const std::uint8_t> bytes, std::int32_t width,
                                      std::int32_t height) {
    return AddJpegImage(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), width, height);
}

std::int32_t TPDFImages::AddJpegImage(std::vector<std::uint8_t>&& bytes, std::int32_t width,
                                      std::int32_t height) {
    // An item without data would be taken for an image given as pixels when saving.
    if (bytes.empty())
        throw EPDF("Error: The JPEG image is empty.");
    auto item = std::make_unique<TPDFImageItem>();
    item->Data = std::move(bytes);
    item->DataFilter = ifDCT;
    item->Width = width;
    item->Height = height;
    items_.push_back(std::move(item));
    return static_cast<std::int32_t>(items_.size() - 1);
}

TPDFImageItem& TPDFImages::Item(std::int64_t index) const {
    CheckListIndex(index, items_.size());
    return *items_[static_cast<std::size_t>(index)];
}

} // namespace qv
