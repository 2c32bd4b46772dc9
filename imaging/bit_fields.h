#pragma once

#include <bit>
#include <cstdint>

namespace qv {

// One channel of a pixel packed under a bit mask (bitmaps with bit fields, X Window
// dumps), scaled to 8 bits with rounding. A mask may be up to 32 bits wide, so the
// product is formed in 64 bits: a 25-bit field times 255 no longer fits in 32.
class BitField {
public:
    BitField() = default;
    explicit BitField(std::uint32_t mask) : mask_(mask) {
        if (mask != 0) {
            shift_ = std::countr_zero(mask);
            max_ = std::uint64_t{mask} >> shift_;
        }
    }

    std::uint8_t Get(std::uint32_t v) const noexcept {
        if (max_ == 0)
            return 0;
        const std::uint64_t field = (v & mask_) >> shift_;
        return static_cast<std::uint8_t>((field * 255 + max_ / 2) / max_);
    }

private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    std::uint64_t max_ = 0;
};

} // namespace qv
