// The bit patterns of samples, for results that must be the same bits (a
// -0 against a +0, or one NaN against another, included), not merely equal.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace support {

inline std::vector<std::uint32_t> bits(const std::vector<float>& v) {
    std::vector<std::uint32_t> b(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) b[i] = std::bit_cast<std::uint32_t>(v[i]);
    return b;
}

inline std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

}  // namespace support
