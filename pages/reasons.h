#pragma once

#include <string>

namespace qv {

// Why a file did not become a page, or became one only in part, in the words the window's
// details and the batch mode's messages use: a phrase that follows the file's name, which it
// does not repeat. By cause:
//   "not found", "is a folder", "is empty", "is not an image this program reads",
//   "damaged: <what the decoder said>",
// and for the rarer ones "cannot be read: <the system's reason>", "is a named pipe, not an
// image file" (devices and sockets alike), "is too big for this program" and the memory
// error's own text.
//
// The reason a file at `path` (as the user named it) could not be decoded, from the text
// `error` of what its loading raised (naming `path`, not a copy of it): a refusal of the
// file's format, unless the file is empty; for a file that could not be opened or read, the
// state of the file on disk; otherwise the error itself, as damage.
std::string UnreadableFileReason(const std::string& path, const std::string& error);

// The reason of a file decoded from damaged data; `damage` is what the decoder said.
std::string DamagedFileReason(const std::string& damage);

} // namespace qv
