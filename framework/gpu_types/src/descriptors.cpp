/*
 * Computes mip and block-aligned extents from plain integer arithmetic, and answers vertex format
 * queries from a constant table indexed by the enum value. Nothing here keeps state or touches a
 * device.
 */
#include "fw/gpu_types/descriptors.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace fw {

Extent3d Extent3d::mip_level_size(std::uint32_t level, TextureDimension dim) const noexcept {
  // Shifting a 32-bit value by 32 or more is undefined, so such levels go straight to 1.
  auto half = [&](std::uint32_t v) { return level >= 32 ? 1u : std::max(1u, v >> level); };
  return {half(width), dim == TextureDimension::D1 ? 1u : half(height),
          dim == TextureDimension::D3 ? half(depth_or_array_layers) : depth_or_array_layers};
}

std::uint32_t Extent3d::max_mips(TextureDimension dim) const noexcept {
  std::uint32_t m = width;
  if (dim != TextureDimension::D1) m = std::max(m, height);
  if (dim == TextureDimension::D3) m = std::max(m, depth_or_array_layers);
  // The bit width of the largest counted side is the number of levels: 256 gives 9 and 300 also
  // gives 9 (300, 150, 75, 37, 18, 9, 4, 2, 1). Zero still reports one level.
  return m == 0 ? 1u : 32u - static_cast<std::uint32_t>(std::countl_zero(m));
}

Extent3d Extent3d::physical_size(TextureFormat format) const noexcept {
  const BlockDimensions b = block_dimensions(format);
  // Adding block size minus one before the integer division rounds up: 10x7 texels in 4x4 blocks
  // become 12x8. Layers are not blocked and pass through.
  return {(width + b.width - 1) / b.width * b.width, (height + b.height - 1) / b.height * b.height,
          depth_or_array_layers};
}

namespace {
struct VertexFormatInfo {
  std::string_view name;
  std::uint32_t size;
};
// Rows must stay in VertexFormat's order, because the enum value is the index. A missing row would
// leave an empty name and size 0 at the end.
constexpr std::array<VertexFormatInfo, 45> VERTEX_FORMATS{{
    {"Uint8", 1},         {"Uint8x2", 2},      {"Uint8x4", 4},      {"Sint8", 1},        {"Sint8x2", 2},
    {"Sint8x4", 4},       {"Unorm8", 1},       {"Unorm8x2", 2},     {"Unorm8x4", 4},     {"Snorm8", 1},
    {"Snorm8x2", 2},      {"Snorm8x4", 4},     {"Uint16", 2},       {"Uint16x2", 4},     {"Uint16x4", 8},
    {"Sint16", 2},        {"Sint16x2", 4},     {"Sint16x4", 8},     {"Unorm16", 2},      {"Unorm16x2", 4},
    {"Unorm16x4", 8},     {"Snorm16", 2},      {"Snorm16x2", 4},    {"Snorm16x4", 8},    {"Float16", 2},
    {"Float16x2", 4},     {"Float16x4", 8},    {"Float32", 4},      {"Float32x2", 8},    {"Float32x3", 12},
    {"Float32x4", 16},    {"Uint32", 4},       {"Uint32x2", 8},     {"Uint32x3", 12},    {"Uint32x4", 16},
    {"Sint32", 4},        {"Sint32x2", 8},     {"Sint32x3", 12},    {"Sint32x4", 16},    {"Float64", 8},
    {"Float64x2", 16},    {"Float64x3", 24},   {"Float64x4", 32},   {"Unorm10_10_10_2", 4}, {"Unorm8x4Bgra", 4},
}};
}  // namespace

std::uint32_t vertex_format_size(VertexFormat f) noexcept { return VERTEX_FORMATS[static_cast<std::size_t>(f)].size; }
std::string_view to_string(VertexFormat f) noexcept { return VERTEX_FORMATS[static_cast<std::size_t>(f)].name; }

}  // namespace fw
