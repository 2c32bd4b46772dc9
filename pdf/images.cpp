#include "pdf/images.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "pdf/document.h"

namespace qv {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMaxBlock = std::size_t(64) << 20;

std::size_t RoundUp(std::size_t size, std::size_t unit) {
    if (size > SIZE_MAX - unit)
        throw std::bad_alloc();
    return (size + unit - 1) / unit * unit;
}

} // namespace

TPDFByteArray::TPDFByteArray(std::vector<std::uint8_t> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

TPDFByteArray TPDFByteArray::View(const std::uint8_t* data, std::size_t size) {
    TPDFByteArray view;
    view.data_ = data;
    view.size_ = size;
    return view;
}

TPDFByteArray::TPDFByteArray(TPDFByteArray&& other) noexcept
    : owned_(std::move(other.owned_)), data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

TPDFByteArray& TPDFByteArray::operator=(TPDFByteArray&& other) noexcept {
    if (this != &other) {
        owned_ = std::move(other.owned_); // the buffer moves, so data_ stays valid
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

void TPDFImageItem::WriteStream(const TPDFByteArray& bytes, ByteStream& stream) const {
    WriteRaw("\r\nstream\r\n", stream);
    if (!bytes.empty())
        stream.Write(bytes.data(), bytes.size());
    WriteRaw("\r\nendstream", stream);
}

TPDFImageStore::~TPDFImageStore() {
    Clear();
}

void TPDFImageStore::Clear() {
    for (const Block& block : blocks_)
        std::free(block.base);
    blocks_.clear();
    reserved_ = 0;
}

std::uint8_t* TPDFImageStore::Allocate(std::size_t size) {
    size = RoundUp(size, 16);
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
        // Blocks grow with the store, so a small document stays small and a large one
        // wastes at most part of one block.
        const std::size_t want =
            std::max(size, std::min(std::max(reserved_, kHugePage), kMaxBlock));
        const std::size_t blockSize = RoundUp(want, kHugePage);
        void* base = std::aligned_alloc(kHugePage, blockSize);
        if (!base)
            throw std::bad_alloc();
        madvise(base, blockSize, MADV_HUGEPAGE);
        blocks_.push_back({static_cast<std::uint8_t*>(base), blockSize, 0});
        reserved_ += blockSize;
    }
    Block& block = blocks_.back();
    std::uint8_t* p = block.base + block.used;
    block.used += size;
    return p;
}

std::int32_t TPDFImages::AddJpegImage(ByteStream& stream, std::int32_t width, std::int32_t height) {
    const std::int64_t remaining = stream.Size() - stream.Position();
    if (remaining <= 0)
        return AddItem(TPDFByteArray(), width, height);
    const auto count = static_cast<std::size_t>(remaining);
    std::uint8_t* target = store_.Allocate(count);
    std::size_t filled = 0;
    while (filled < count) {
        const std::size_t n = stream.Read(target + filled, count - filled);
        if (n == 0)
            break;
        filled += n;
    }
    return AddItem(TPDFByteArray::View(target, filled), width, height);
}

std::int32_t TPDFImages::AddJpegImage(std::span<const std::uint8_t> bytes, std::int32_t width,
                                      std::int32_t height) {
    if (bytes.empty())
        return AddItem(TPDFByteArray(), width, height);
    std::uint8_t* target = store_.Allocate(bytes.size());
    std::memcpy(target, bytes.data(), bytes.size());
    return AddItem(TPDFByteArray::View(target, bytes.size()), width, height);
}

std::int32_t TPDFImages::AddJpegImage(std::vector<std::uint8_t>&& bytes, std::int32_t width,
                                      std::int32_t height) {
    return AddItem(TPDFByteArray(std::move(bytes)), width, height);
}

std::int32_t TPDFImages::AddItem(TPDFByteArray bytes, std::int32_t width, std::int32_t height) {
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

void TPDFImages::Clear() {
    items_.clear();
    store_.Clear();
}

TPDFImageItem& TPDFImages::Item(std::int64_t index) const {
    CheckListIndex(index, items_.size());
    return *items_[static_cast<std::size_t>(index)];
}

} // namespace qv
