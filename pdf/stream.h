#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A byte stream that knows its position. The PDF writer takes its cross-reference offsets
// from Position(), so every stream it writes to must report it exactly.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    virtual void Write(const void* data, std::size_t count) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;

    // Reading is optional: the default reads nothing and reports a size of 0.
    virtual std::size_t Read(void* buffer, std::size_t count);
    virtual std::int64_t Size() const;
    // Writes `size` bytes of the open file `fd` from `offset` on, as Write() would, but lets
    // the system copy them (a file system that shares blocks shares them). Returns false,
    // having written nothing, where the stream or the files cannot: the caller writes them.
    virtual bool WriteFromFile(int fd, std::uint64_t offset, std::uint64_t size);

    void WriteText(std::string_view text) { Write(text.data(), text.size()); }
};

// A stream held in memory; writing past the end grows it.
class MemoryStream : public ByteStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    void Write(const void* data, std::size_t count) override;
    std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
    void SetPosition(std::int64_t position) override;
    std::size_t Read(void* buffer, std::size_t count) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::string_view Text() const {
        return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
    }
    // Hands the contents over without copying; the stream is empty afterwards.
    std::vector<std::uint8_t> TakeBytes();
    void Clear();

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace qv
