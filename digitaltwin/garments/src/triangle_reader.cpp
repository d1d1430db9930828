/*
 * Reads one triangle's three 16-bit indices, low byte first, from three independent byte offsets
 * into a raw buffer.
 */
#include "kelvo/digitaltwin/garments/triangle_reader.hpp"

#include "fw/core/fatal.hpp"

namespace kelvo::garments::patterns {

std::array<std::uint16_t, 3> read_triangle_u16(std::size_t o0, std::size_t o1, std::size_t o2,
                                               std::span<const std::uint8_t> bytes) {
  const auto read = [&](std::size_t o) -> std::uint16_t {
    // Testing o first keeps the unsigned subtraction from wrapping when o is past the end.
    FW_ASSERT(o < bytes.size() && bytes.size() - o >= 2, "triangle index offset outside the index buffer");
    return static_cast<std::uint16_t>(bytes[o] | (bytes[o + 1] << 8));
  };
  return {read(o0), read(o1), read(o2)};
}

}  // namespace kelvo::garments::patterns
