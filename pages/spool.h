#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qv {

// A file could not be kept in the spool (full disk, no temporary folder). The text names the
// file and the system's reason.
class ESpoolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file in the spool. Removed from the disk when the last owner lets it go.
class SpoolFile {
public:
    explicit SpoolFile(std::string path) : path_(std::move(path)) {}
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    const std::string& Path() const noexcept { return path_; }

private:
    std::string path_;
};

// The program's private folder for copies of the images the user added: a page keeps its
// source's bytes, so changing, moving or deleting the original afterwards changes nothing.
// One folder per process in the program's cache folder, named after the machine and the
// process id so that the next start can tell a folder left by a process that died (and
// remove it) from one in use. The folder goes when the spool is destroyed.
class Spool {
public:
    // `root` empty: DefaultRoot(). The folder itself (and the root) is made on the first
    // Keep().
    explicit Spool(std::string root = {});
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Copies the file at `path` into the spool, under a new name that keeps the file's
    // extension (the loader reads the format from it). Thread-safe. Throws ESpoolError
    // naming `path` when the copy cannot be written; nothing of it is left then. A file that
    // cannot be read throws std::runtime_error (the caller counts it as unreadable).
    std::shared_ptr<SpoolFile> Keep(const std::string& path);

    // The spool's folder; empty before the first Keep().
    std::string Folder() const;

    // Removes the spool folders under `root` of processes of this machine that no longer
    // run. Returns how many were removed.
    static int RemoveStale(const std::string& root = {});

    // $XDG_CACHE_HOME/quireon-varu, else ~/.cache/quireon-varu; $TMPDIR (else /tmp) only
    // where there is no home.
    static std::string DefaultRoot();

private:
    void MakeFolder();

    std::string root_;
    mutable std::mutex mutex_;
    std::string folder_;
    std::uint64_t next_ = 0;
};

// The spool of this process, shared by every window and removed at exit.
Spool& ProcessSpool();

} // namespace qv
