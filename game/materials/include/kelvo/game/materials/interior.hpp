#pragma once
// The window-interior extension of the standard material: what
// "windows-native.wesl" reads besides the base material, in the order of
// its bindings (100 to 106).
//
//   look              (night 0..1, furniture detail, gloss, overcast)         100
//   district_atlas    non-zero: the district window-atlas path                101
//   city_views        the captured city views (cube array + sampler)     102, 103
//   reflection_blend  (weight cube x, weight cube y, 0, captured share)       104
//   reflection_tint   (r, g, b, -) of the captured radiance                   105
//   reflection_layers (cube x, cube y, 0, level-of-detail bias)               106
//
// Each vector is its own 16-byte uniform; the atlas switch a 4-byte one.
// `ray_traced_reflections` is bound nowhere: the city look sets it beside
// the roughness for the ray-traced reflection registration to read.

#include <cstdint>
#include <functional>
#include <optional>

#include "fw/asset/asset_id.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/extended_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::windows {

struct Interior {
  fw::Vec4 look{0.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t district_atlas = 0;
  std::optional<lit_renderer::ImageHandle> city_views;
  fw::Vec4 reflection_blend{0.0f, 0.0f, 0.0f, 0.0f};
  fw::Vec4 reflection_tint{1.0f, 1.0f, 1.0f, 1.0f};
  fw::Vec4 reflection_layers{0.0f, 0.0f, 0.0f, 0.0f};
  bool ray_traced_reflections = false;
};
FW_TYPE_PATH(Interior, "kelvo::windows::Interior")

// The city views belong to whoever baked them, not to the material.
inline void visit_dependencies(const Interior&, const std::function<void(const fw::UntypedAssetId&)>&) {}

using InteriorMaterial = lit_renderer::ExtendedMaterial<lit_renderer::StandardMaterial, Interior>;

}  // namespace kelvo::game::windows
