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

// A file opened for writing (created or truncated). Small writes are gathered in a buffer;
// large ones go straight to the file so that image data is never copied on its way out.
// Every failure throws std::runtime_error naming the file.
class FileStream : public ByteStream {
public:
    explicit FileStream(const std::string& fileName);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    void Write(const void* data, std::size_t count) override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;

    // Writes out the buffer and closes the file, reporting any late error (full disk).
    // The destructor closes too, but has to swallow errors.
    void Close();
    const std::string& FileName() const { return fileName_; }

private:
    void Flush();
    void WriteAll(const void* data, std::size_t count);
    [[noreturn]] void Fail(const char* what) const;

    std::string fileName_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::vector<char> buffer_;
};

} // namespace qv
