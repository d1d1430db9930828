#pragma once
// C++ f32 port of the forward decal's projection ("decal/forward.wesl"):
// the quad's fragment moved onto the surface behind it, the parallax uv
// shift and the depth fade; and the binding-200 uniform's value.

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;
using render::shader_reference::Vec4;

struct ForwardDecalInformation {
  Vec4 world_position;
  Vec2 uv;
  float alpha = 0;
};

// 1 / max(depth_fade_factor, 0.001); a factor that is not a number gives
// 1000 as well (the comparison fails and the floor is taken).
float forward_decal_inv_depth_fade_factor(float depth_fade_factor);

ForwardDecalInformation forward_decal_projection(Vec4 world_position, Vec2 uv, Vec3 world_normal, Vec4 scaled_tangent,
                                                 Vec3 V, float frag_view_z, float surface_view_z, float inv_fade);

}  // namespace kelvo::lit_renderer::reference
