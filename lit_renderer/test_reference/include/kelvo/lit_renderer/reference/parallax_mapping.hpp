#pragma once
// C++ f32 port of parallax mapping (render/parallax_mapping.wesl). The depth
// map is a function (uv -> depth, 0 at the surface, 1 deepest), standing for
// the level-0 texture read; `relief` picks the binary-search refinement
// (the shader's RELIEF_MAPPING).
//
// A view exactly along the surface (Vt.z = 0) would divide by zero: the
// steepness is held at PARALLAX_MIN_STEEPNESS or more, in shader and port.

#include <cstdint>
#include <functional>

#include "kelvo/render/shader_reference/vec.hpp"

namespace kelvo::lit_renderer::reference {

using render::shader_reference::Vec2;
using render::shader_reference::Vec3;

inline constexpr float PARALLAX_MIN_STEEPNESS = 1e-4f;

using DepthMap = std::function<float(Vec2)>;

struct ParallaxResult {
  Vec2 uv;
  std::uint32_t samples = 0;  // depth-map reads
};

ParallaxResult parallaxed_uv(float depth_scale, float max_layer_count, std::uint32_t max_steps, Vec2 original_uv,
                             Vec3 Vt, const DepthMap& depth, bool relief);

}  // namespace kelvo::lit_renderer::reference
