#pragma once

namespace qv {

// Shown by the splash and about windows and written into the creator entry of every PDF.
inline constexpr const char* ReleaseDate = "2021/12/29";

} // namespace qv
