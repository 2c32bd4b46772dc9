#include "pages/reasons.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

bool StartsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The loader's texts for a file in no format it knows, in one it knows but has no reader
// for, and for bytes that do not start as the format the file seemed to be in (by its name).
bool RefusesTheFormat(const std::string& error) {
    return error == "The image format is unknown." || error == "Wrong image format" ||
           error == "This is not PNG-data" ||
           error == "The image reader is not registered for this image format." ||
           (StartsWith(error, "Support for the ") &&
            EndsWith(error, " image format has to be registered first."));
}

// The texts of a file that could not be opened or read at all: the spool's and the loader's.
bool CannotOpen(const std::string& error, const std::string& path) {
    return StartsWith(error, ("Unable to open file \"" + path + "\"").c_str()) ||
           StartsWith(error, ("Unable to read file \"" + path + "\"").c_str());
}

// What is wrong with the file itself, or "" when it is a regular file that can be opened.
std::string FileProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "not found";
        return std::string("cannot be read: ") + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode))
        return "is a folder";
    if (S_ISFIFO(st.st_mode))
        return "is a named pipe, not an image file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "is a device, not an image file";
    if (!S_ISREG(st.st_mode))
        return "is a socket, not an image file";
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    ::close(fd);
    if (st.st_size == 0)
        return "is empty";
    return {};
}

bool IsEmptyFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// The loader puts the file's name in front of a codec library's refusal; the reason names
// the file already.
std::string WithoutFileName(const std::string& error, const std::string& path) {
    const std::string named = "Damaged image file \"" + path + "\": ";
    return StartsWith(error, named.c_str()) ? error.substr(named.size()) : error;
}

} // namespace

std::string UnreadableFileReason(const std::string& path, const std::string& error) {
    if (RefusesTheFormat(error))
        return IsEmptyFile(path) ? "is empty" : "is not an image this program reads";
    if (CannotOpen(error, path)) {
        if (std::string problem = FileProblem(path); !problem.empty())
            return problem;
        // Gone right again, or a fault of the disk: what the error adds after the name.
        const std::size_t named = std::strlen("Unable to open file \"") + path.size() + 1;
        return "cannot be read" + error.substr(named);
    }
    if (error == "Image too big")
        return "is too big for this program";
    if (StartsWith(error, "Not enough memory"))
        return "not enough memory" + error.substr(std::strlen("Not enough memory"));
    if (error.find("ut of memory") != std::string::npos) // a library's own words
        return "not enough memory";
    return DamagedFileReason(WithoutFileName(error, path));
}

std::string DamagedFileReason(const std::string& damage) {
    return "damaged: " + damage;
}

} // namespace qv
