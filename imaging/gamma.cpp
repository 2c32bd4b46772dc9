#include "imaging/gamma.h"

#include <cmath>

namespace qv {

namespace {

constexpr float Gamma = 1.7f;

// The factor is computed in double and kept in single precision on purpose: the table
// entries are defined by that single-precision value (5.3131843), not by the exact ratio.
float ExpansionFactor() {
    return static_cast<float>(65535.0 / std::pow(255.0, static_cast<double>(Gamma)));
}

// k * v^gamma rounded to nearest, ties to even (the default rounding mode).
std::uint32_t Expand(float v) {
    const double k = ExpansionFactor();
    return static_cast<std::uint32_t>(
        std::nearbyint(k * std::pow(static_cast<double>(v), static_cast<double>(Gamma))));
}

std::array<std::uint16_t, 256> BuildExpand() {
    std::array<std::uint16_t, 256> table{};
    for (int n = 0; n < 256; ++n)
        table[n] = static_cast<std::uint16_t>(Expand(static_cast<float>(n)));
    return table;
}

// C(v) is the n with M(n - 1) <= v < M(n), where M(n) is the expansion of n + 0.5, so that
// compression rounds to the nearest channel value in gamma space.
std::array<std::uint8_t, 65536> BuildCompress() {
    std::array<std::uint8_t, 65536> table{};
    std::uint32_t v = 0;
    for (int n = 0; n < 256; ++n) {
        const std::uint32_t upper = n < 255 ? Expand(static_cast<float>(n) + 0.5f) : 65536;
        for (; v < upper && v < 65536; ++v)
            table[v] = static_cast<std::uint8_t>(n);
    }
    return table;
}

} // namespace

const std::array<std::uint16_t, 256>& GammaExpand() {
    static const std::array<std::uint16_t, 256> table = BuildExpand();
    return table;
}

const std::array<std::uint8_t, 65536>& GammaCompress() {
    static const std::array<std::uint8_t, 65536> table = BuildCompress();
    return table;
}

} // namespace qv
