#pragma once
// The few WGSL vector operations the ports share, each rounding to f32 per
// step as the shaders do.

#include <cmath>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

inline render::shader_reference::Vec3 normalize(render::shader_reference::Vec3 v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / len, v.y / len, v.z / len};
}

}  // namespace kelvo::lit_renderer::reference
