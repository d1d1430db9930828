#pragma once
// The vehicle extension of the standard material: what the vehicle surface
// shader reads besides the base material. Four vectors of four floats in
// this order (the uniform block), then the captured city views, a
// cube-array texture sampled with its own sampler.
//
//   blend        (1 - mix, mix, 0, visibility)       two captured views mixed
//   response     (tint r, g, b, 1 for glass)          environment tint; grazing alpha for glass
//   optics       (class, ior, effective opacity, clear face)
//   probe_layers (view_a, view_b, 0, blur bias)

#include <functional>
#include <optional>

#include "fw/asset/asset_id.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/extended_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::vehicle {

struct Reflections {
  fw::Vec4 blend{1.0f, 0.0f, 0.0f, 0.0f};
  fw::Vec4 response{0.64f, 0.78f, 1.0f, 0.0f};
  fw::Vec4 optics{0.0f, 1.5f, 1.0f, 0.0f};
  fw::Vec4 probe_layers{0.0f, 0.0f, 0.0f, 0.0f};
  std::optional<lit_renderer::ImageHandle> city_views;
};
FW_TYPE_PATH(Reflections, "kelvo::vehicle_surface::Reflections")

// The captured views are the caller's texture, not a dependency of the
// material.
inline void visit_dependencies(const Reflections&, const std::function<void(const fw::UntypedAssetId&)>&) {}

using VehicleMaterial = lit_renderer::ExtendedMaterial<lit_renderer::StandardMaterial, Reflections>;

}  // namespace kelvo::game::vehicle
