#pragma once
// What KTX2 reader and writer agree on: the identifier, the header size,
// little-endian fields and the byte size of one mip level of one layer.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "decode_limits.hpp"
#include "fw/gpu_types/texture_format.hpp"

namespace fw::detail {

inline constexpr std::uint8_t KTX2_IDENTIFIER[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
inline constexpr std::size_t KTX2_HEADER_BYTES = 80;   // identifier, 9 header words, index
inline constexpr std::size_t KTX2_LEVEL_ENTRY_BYTES = 24;

inline std::uint32_t le32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline std::uint64_t le64(const std::uint8_t* p) noexcept { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }
inline void put32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v) noexcept {
  put32(p, static_cast<std::uint32_t>(v));
  put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Bytes of mip `level` of one layer and face: whole blocks of the format,
// depth halving with the level (1 for 2D). None on overflow or for formats
// without a defined copy size.
inline std::optional<std::uint64_t> ktx2_level_bytes(TextureFormat format, std::uint32_t width, std::uint32_t height,
                                                     std::uint32_t depth, std::uint32_t level) noexcept {
  const auto block = block_copy_size(format);
  if (!block) return std::nullopt;
  const BlockDimensions dims = block_dimensions(format);
  const std::uint64_t w = std::max<std::uint64_t>(1, std::uint64_t(width) >> level);
  const std::uint64_t h = std::max<std::uint64_t>(1, std::uint64_t(height) >> level);
  const std::uint64_t d = std::max<std::uint64_t>(1, std::uint64_t(depth) >> level);
  const std::uint64_t bw = (w + dims.width - 1) / dims.width;
  const std::uint64_t bh = (h + dims.height - 1) / dims.height;
  auto r = checked_mul(bw, bh);
  if (r) r = checked_mul(*r, d);
  if (r) r = checked_mul(*r, *block);
  return r;
}

}  // namespace fw::detail
