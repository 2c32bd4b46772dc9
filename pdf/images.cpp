/*
 * Stores the images of a document and copies their bytes into the output stream. Added bytes pass
 * through Keep, or are moved in directly, and end up either in a memory buffer or as a run of the
 * temporary spool file; AddItem then wraps them in an item whose list position is the image's
 * number. TPDFByteArray hides which of the two places holds the data, so WriteStream works the
 * same for both. SpoolTo affects only images added after it, so call it before adding those that
 * should stay out of memory.
 */
#include "pdf/images.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "pdf/document.h"

namespace qv {

namespace {

// Copies between the spool and the document in pieces of this size: large enough that the
// system calls cost nothing, small enough to stay in the cache.
constexpr std::size_t kCopyChunk = std::size_t(1) << 20;

// A TMPDIR that is set but empty counts as unset; used as it is, it would put the file in the root
// folder.
std::string TempFolder(const std::string& folder) {
    if (!folder.empty())
        return folder;
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

} // namespace

TPDFImageSpool::TPDFImageSpool(const std::string& folder) : folder_(TempFolder(folder)) {
    // mkostemp replaces the six X's in this very string, so the string must be writable, and
    // unlink below needs the changed name. The open descriptor keeps the file's data reachable
    // after the unlink; O_CLOEXEC closes it in programs the process executes.
    std::string name = folder_ + "/.quireon-varu-images-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0)
        Fail("Cannot make a temporary file");
    ::unlink(name.c_str());
}

TPDFImageSpool::~TPDFImageSpool() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Reads errno, so call it straight after the failed system call, before another call can change
// it.
void TPDFImageSpool::Fail(const char* what) const {
    throw EPDF(std::string(what) + " in \"" + folder_ + "\": " + std::strerror(errno));
}

std::uint64_t TPDFImageSpool::Append(std::span<const std::uint8_t> bytes) {
    const std::uint64_t start = end_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // May write less than asked, hence the loop. The explicit position leaves the descriptor's
        // own file offset alone, which Read does not use either.
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Whatever was written of this run is overwritten by the next one.
            Fail("Cannot write the temporary image file");
        }
        done += static_cast<std::size_t>(n);
    }
    // Moves only once the whole run is written, so a failed call leaves the end where it was. With
    // the end at 1000, appending 300 bytes returns 1000 and moves the end to 1300.
    end_ = start + bytes.size();
    return start;
}

void TPDFImageSpool::Read(std::uint64_t offset, std::uint64_t size, std::uint8_t* out) const {
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, out + done, static_cast<std::size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the run did; going on would loop forever.
        if (n <= 0)
            Fail("Cannot read the temporary image file");
        done += static_cast<std::uint64_t>(n);
    }
}

void TPDFImageSpool::CopyTo(std::uint64_t offset, std::uint64_t size, ByteStream& stream) const {
    // The loop below starts again from the first byte, so a false result is only usable if nothing
    // has been written to the stream yet.
    if (stream.WriteFromFile(fd_, offset, size))
        return;
    // One buffer per thread, reused for every image of every document.
    thread_local std::vector<std::uint8_t> chunk;
    // The buffer keeps its size between calls, so only a thread's first copy allocates. A run of
    // 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB.
    chunk.resize(kCopyChunk);
    while (size > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(size, kCopyChunk);
        Read(offset, n, chunk.data());
        stream.Write(chunk.data(), static_cast<std::size_t>(n));
        offset += n;
        size -= n;
    }
}

TPDFByteArray::TPDFByteArray(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)) {}

// Sharing the spool keeps its file open as long as an array refers to it, even after the image
// list has moved to another spool.
TPDFByteArray::TPDFByteArray(std::shared_ptr<const TPDFImageSpool> spool, std::uint64_t offset,
                             std::uint64_t size)
    : spool_(std::move(spool)), offset_(offset), size_(size) {}

std::vector<std::uint8_t> TPDFByteArray::ToVector() const {
    if (!spool_)
        return owned_;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
    spool_->Read(offset_, size_, bytes.data());
    return bytes;
}

void TPDFByteArray::WriteTo(ByteStream& stream) const {
    if (spool_)
        spool_->CopyTo(offset_, size_, stream);
    else if (!owned_.empty())
        stream.Write(owned_.data(), owned_.size());
}

// The line break before "endstream" is not image data and does not belong in the stream's length.
// Spooled bytes may take several writes.
void TPDFImageItem::WriteStream(const TPDFByteArray& bytes, ByteStream& stream) const {
    WriteRaw("\r\nstream\r\n", stream);
    bytes.WriteTo(stream);
    WriteRaw("\r\nendstream", stream);
}

// Images already added stay where they are. If the new file can't be made, the exception leaves
// the previous spool in use.
void TPDFImages::SpoolTo(const std::string& folder) {
    spool_ = std::make_shared<TPDFImageSpool>(folder);
}

TPDFByteArray TPDFImages::Keep(std::span<const std::uint8_t> bytes) {
    // Returns an array without a spool and adds nothing to the file; AddItem then refuses it.
    if (bytes.empty())
        return {};
    if (spool_)
        return TPDFByteArray(spool_, spool_->Append(bytes), bytes.size());
    return TPDFByteArray(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::int32_t TPDFImages::AddJpegImage(ByteStream& stream, std::int32_t width, std::int32_t height) {
    const std::int64_t remaining = stream.Size() - stream.Position();
    // Nothing left to read goes to AddItem with an empty array, which raises the usual error; a
    // negative count must not reach the cast below.
    if (remaining <= 0)
        return AddItem(TPDFByteArray(), width, height);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(remaining));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const std::size_t n = stream.Read(bytes.data() + filled, bytes.size() - filled);
        if (n == 0)
            break;
        filled += n;
    }
    // The stream may end sooner than its size promised; this drops the unfilled zero bytes, which
    // would otherwise be stored as image data.
    bytes.resize(filled);
    return AddJpegImage(std::move(bytes), width, height);
}

std::int32_t TPDFImages::AddJpegImage(std::span<const std::uint8_t> bytes, std::int32_t width,
                                      std::int32_t height) {
    return AddItem(Keep(bytes), width, height);
}

std::int32_t TPDFImages::AddJpegImage(std::vector<std::uint8_t>&& bytes, std::int32_t width,
                                      std::int32_t height) {
    // With a spool the bytes are copied to the file and the caller's buffer is not taken over.
    if (spool_)
        return AddItem(Keep(bytes), width, height);
    return AddItem(TPDFByteArray(std::move(bytes)), width, height);
}

std::int32_t TPDFImages::AddImage(const TPDFImageFormat& format,
                                  std::span<const std::uint8_t> bytes, std::int32_t width,
                                  std::int32_t height) {
    return AddItem(Keep(bytes), width, height, format);
}

bool TPDFImages::HasGrayImages() const {
    return std::any_of(items_.begin(), items_.end(),
                       [](const auto& item) { return item->Format.Gray(); });
}

std::int32_t TPDFImages::AddItem(TPDFByteArray bytes, std::int32_t width, std::int32_t height,
                                 const TPDFImageFormat& format) {
    // An item without data would be taken for an image given as pixels when saving.
    if (bytes.empty())
        throw EPDF(format.Filter == ifDCT ? "Error: The JPEG image is empty."
                                          : "Error: The image is empty.");
    auto item = std::make_unique<TPDFImageItem>();
    item->Data = std::move(bytes);
    item->Format = format;
    item->DataFilter = format.Filter;
    item->Width = width;
    item->Height = height;
    items_.push_back(std::move(item));
    return static_cast<std::int32_t>(items_.size() - 1);
}

// The spool stays in use and its end does not go back, so later images are appended after the old
// bytes, while image numbers start again at 0.
void TPDFImages::Clear() {
    items_.clear();
}

TPDFImageItem& TPDFImages::Item(std::int64_t index) const {
    CheckListIndex(index, items_.size());
    return *items_[static_cast<std::size_t>(index)];
}

} // namespace qv
