#pragma once
// The vertex and index records of a city mesh part: the six record layouts,
// the lists one part decodes into, and the two readers build_city_mesh
// chooses between (one record at a time with every byte checked, or a
// whole run decoded in place once the size check has counted its bytes).
// Internal to the render assets library. Pure; safe on any thread.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/game/render_assets/byte_cursor.hpp"
#include "kelvo/game/render_assets/position_bounds.hpp"

namespace kelvo::game::render_assets::city_mesh {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;

// How one vertex record is laid out.
enum class VertexLayout : std::uint8_t {
  Wide,         // f32 position, normal, colour: 36 bytes
  WideUv,       // Wide + f32 UV: 44 bytes
  Compact,      // f32 position, snorm16 normal, unorm16 colour: 24 bytes
  CompactUv16,  // Compact + unorm16 UV: 28 bytes
  CompactUv32,  // Compact + f32 UV: 32 bytes
  TwoUv,        // f32 position, snorm16 normal, f32 UV A and B, f32 colour with alpha: 50 bytes
};

// Bytes per vertex for the size check; the wide UV layout is counted at 36
// (its reads still check every byte).
constexpr std::uint64_t checked_stride(VertexLayout l) {
  switch (l) {
    case VertexLayout::Wide:
    case VertexLayout::WideUv: return 36;
    case VertexLayout::Compact: return 24;
    case VertexLayout::CompactUv16: return 28;
    case VertexLayout::CompactUv32: return 32;
    case VertexLayout::TwoUv: return 50;
  }
  return 50;
}

struct Vertices {
  PositionBounds box;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec4> colours;
  std::vector<Vec2> uvs;
  std::vector<Vec2> second_uvs;  // kind 17 only
  std::vector<Vec4> tangents;
};

inline bool same_bits(const Vec3& a, const Vec3& b) {
  return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
         std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
         std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
}

// Reads one record in table order; for records without UV asks the
// surface projection. False when a value breaks a rule.
bool read_vertex(ByteCursor& c, VertexLayout layout, std::uint32_t kind, Vertices& out);

// Decodes `count` records of a layout whose stride the size check used
// (every layout but WideUv). False when any value breaks a rule.
bool read_vertices_in_place(const std::byte* at, VertexLayout layout, std::uint32_t kind, std::uint32_t count,
                            Vertices& out);

// One block copy, then one pass for the largest index. Little-endian
// hosts only read the stored bytes as they are.
template <class Index>
std::optional<std::vector<Index>> read_indices(ByteCursor& c, std::uint32_t count, std::uint32_t vertex_count) {
  static_assert(std::endian::native == std::endian::little);
  const auto block = c.take(std::size_t{count} * sizeof(Index));
  if (!block) return std::nullopt;
  std::vector<Index> out(count);
  if (count > 0) std::memcpy(out.data(), block->data(), block->size());
  Index largest = 0;
  for (Index v : out) largest = std::max(largest, v);
  if (count > 0 && largest >= vertex_count) return std::nullopt;
  return out;
}

}  // namespace kelvo::game::render_assets::city_mesh
