#pragma once

#include <string>

namespace qv {

// `text` with the capitals of ASCII in small letters.
std::string Lower(std::string text);

// The extension of the name part of the path: from its last "." to the end.
std::string ExtensionOf(const std::string& path);

} // namespace qv
