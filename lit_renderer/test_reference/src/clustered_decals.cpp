/*
 * Collects the decals whose unit cube, centred on the local origin, contains a world position,
 * boundary included. Hits keep the order of the ids, each of which must index local_from_world.
 */
#include "kelvo/lit_renderer/reference/clustered_decals.hpp"

#include "kelvo/render/shader_reference/functions.hpp"

namespace kelvo::lit_renderer::reference {

std::vector<ClusteredDecalHit> clustered_decals_at(std::span<const Mat4> local_from_world,
                                                   std::span<const std::uint32_t> ids, Vec3 world_position) {
  std::vector<ClusteredDecalHit> out;
  for (const std::uint32_t id : ids) {
    const render::shader_reference::Vec4 p = render::shader_reference::mat4_mul(
        local_from_world[id], {world_position.x, world_position.y, world_position.z, 1.0f});
    const bool inside = p.x >= -0.5f && p.y >= -0.5f && p.z >= -0.5f && p.x <= 0.5f && p.y <= 0.5f && p.z <= 0.5f;
    // V runs against local y, so local (-0.5, 0.5) maps to UV (0, 0).
    if (inside) out.push_back({id, {p.x * 1.0f + 0.5f, p.y * -1.0f + 0.5f}});
  }
  return out;
}

}  // namespace kelvo::lit_renderer::reference
