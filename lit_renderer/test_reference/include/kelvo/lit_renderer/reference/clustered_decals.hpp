#pragma once
// C++ f32 port of the clustered decal iterator ("decal/clustered.wesl"):
// the decals of a cluster list whose unit box holds a point, in list order,
// with the uv the shader hands the decal's textures.

#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Mat4;
using render::shader_reference::Vec2;
using render::shader_reference::Vec3;

struct ClusteredDecalHit {
  std::uint32_t decal = 0;  // the record index from the list
  Vec2 uv;
};

// `ids` are the list's entries over [first_decal_offset, last offset).
std::vector<ClusteredDecalHit> clustered_decals_at(std::span<const Mat4> local_from_world,
                                                   std::span<const std::uint32_t> ids, Vec3 world_position);

}  // namespace kelvo::lit_renderer::reference
