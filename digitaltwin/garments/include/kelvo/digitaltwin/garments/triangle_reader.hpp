#pragma once
// Reading one triangle out of a 16-bit index buffer held as bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvo::garments::patterns {

// The three little-endian u16 values at the three byte offsets. An offset
// whose two bytes do not lie inside the slice is a caller error and stops
// the program rather than reading past the buffer.
std::array<std::uint16_t, 3> read_triangle_u16(std::size_t o0, std::size_t o1, std::size_t o2,
                                               std::span<const std::uint8_t> bytes);

}  // namespace kelvo::garments::patterns
