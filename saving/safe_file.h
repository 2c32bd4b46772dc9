#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "pdf/stream.h"
#include "saving/unfinished_saves.h" // DiscardUnfinishedSaves() for a quitting program

namespace qv {

struct SafeFileOptions {
    // The user owns the target, may not write it (read-only permissions), was asked and
    // agreed to replace it. Without it such a target is refused, as an editor refuses it.
    bool replaceReadOnly = false;
    // Whether the user may write the existing file at a path; the system's answer when
    // empty (tests put their own in, since the superuser may write anything).
    std::function<bool(const std::string& path)> mayWrite;
};

// Writes a file that replaces `target` only once it is complete. The bytes go to a hidden
// temporary file beside the file the target names (through symbolic links, so that a link
// stays a link and the file it points to gets the new content; the final rename stays on
// one file system and is atomic); Commit() flushes it to the disk and renames it over that
// file. The replaced file's permissions, owner and group (where the user may give them)
// and extended attributes (access lists among them, where permitted) carry over; other hard
// links to it keep the old content. Destroying the stream without a successful Commit(),
// or SIGINT, SIGTERM or SIGHUP meanwhile, removes the temporary file, so a failed write
// leaves the old target untouched and nothing else behind. Temporary files left by a
// program that has gone are removed on the next save into their folder.
// Failures throw std::runtime_error with the system's reason ("Permission denied").
class SafeFileStream : public ByteStream {
public:
    explicit SafeFileStream(std::string target, SafeFileOptions options = {});
    ~SafeFileStream() override;
    SafeFileStream(const SafeFileStream&) = delete;
    SafeFileStream& operator=(const SafeFileStream&) = delete;

    void Write(const void* data, std::size_t count) override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;
    bool WriteFromFile(int fd, std::uint64_t offset, std::uint64_t size) override;

    void Commit();
    const std::string& Target() const { return target_; }
    // The file that is replaced: the target with its symbolic links followed.
    const std::string& RealTarget() const { return realTarget_; }
    const std::string& TempName() const { return tempName_; }

private:
    void CheckMayReplace(const SafeFileOptions& options) const;
    void CreateTemporary();
    void CarryOverOwnerAndAttributes() noexcept;
    void Flush();
    void WriteAll(const char* data, std::size_t count);
    void Discard() noexcept;

    std::string target_;
    std::string realTarget_;
    bool replacing_ = false;
    struct stat replaced_ {};
    std::string tempName_;
    int fd_ = -1;
    int slot_ = -1;
    std::int64_t position_ = 0;
    std::vector<char> buffer_;
};

} // namespace qv
