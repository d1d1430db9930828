#pragma once
// The mesh pipeline key as far as the standard material reads it: two bits
// of the 64-bit word the mesh pipeline builds from the view and the mesh.
// The full key and its builder belong to mesh rendering.

#include <cstdint>

namespace kelvo::lit_renderer {

struct MeshPipelineKey {
  std::uint64_t bits = 0;

  // The view has a transmission texture ("VIEW_TRANSMISSION_TEXTURE").
  static constexpr std::uint64_t VIEW_TRANSMISSION_TEXTURE = 0x800;
  // The view mirrors its image, so front and back faces swap.
  static constexpr std::uint64_t INVERT_CULLING = 0x400000;

  constexpr bool contains(std::uint64_t flag) const noexcept { return (bits & flag) == flag; }
  friend constexpr bool operator==(MeshPipelineKey, MeshPipelineKey) = default;
};

}  // namespace kelvo::lit_renderer
