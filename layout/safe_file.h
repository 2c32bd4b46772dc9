#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/stream.h"

namespace qv {

// Writes a file that replaces `target` only once it is complete. The bytes go to a hidden
// temporary file in the target's folder (so the final rename stays on one file system and
// is atomic); Commit() flushes it to the disk and renames it over the target. Destroying
// the stream without a successful Commit() removes the temporary file, so a failed write
// leaves the old target untouched and nothing else behind.
// Failures throw std::runtime_error with the system's reason ("No space left on device").
class SafeFileStream : public ByteStream {
public:
    explicit SafeFileStream(std::string target);
    ~SafeFileStream() override;
    SafeFileStream(const SafeFileStream&) = delete;
    SafeFileStream& operator=(const SafeFileStream&) = delete;

    void Write(const void* data, std::size_t count) override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;

    void Commit();
    const std::string& Target() const { return target_; }
    const std::string& TempName() const { return tempName_; }

private:
    void Flush();
    void WriteAll(const char* data, std::size_t count);
    void Discard() noexcept;

    std::string target_;
    std::string tempName_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::vector<char> buffer_;
};

} // namespace qv
