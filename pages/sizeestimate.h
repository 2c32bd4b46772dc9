#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

#include "pages/pageexport.h"

namespace qv {

// The size of the file ExportPages would write for `pages` with `settings`, told without
// writing it: up to `samplePages` pages spread evenly over the list are made and each is
// coded in strips of its rows (EstimatePageBytes) or, kept as it is, counted at its file's
// size; the other pages are taken to be like them, in proportion to their files' sizes and,
// given `sizes` (each page's pixel size as made, in list order), to the share of their
// pixels the resolution limit keeps. Runs on any thread; none when a stop is requested through
// `cancel` before it ends (it looks between pages). Throws what making a page throws.
std::optional<std::uint64_t> EstimateExportSize(const PagesSnapshot& pages,
                                                const PageExportSettings& settings,
                                                std::stop_token cancel = {},
                                                std::size_t samplePages = 6,
                                                std::span<const PixelSize> sizes = {});

} // namespace qv
