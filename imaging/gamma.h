#pragma once

#include <array>
#include <cstdint>

namespace qv {

// Channel value (0..255, gamma 1.7) to linear light (0..65535), rounded to nearest.
const std::array<std::uint16_t, 256>& GammaExpand();

// Linear light back to the channel value whose expansion is nearest in gamma space:
// GammaCompress()[GammaExpand()[n]] == n for every n.
const std::array<std::uint8_t, 65536>& GammaCompress();

} // namespace qv
