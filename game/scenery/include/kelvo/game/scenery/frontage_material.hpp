#pragma once
// The plain material of a venue frontage: an sRGB base colour and a
// roughness, every other parameter at the standard material's defaults.

#include "fw/asset/assets.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::scenery {

// Adds the material and returns its handle.
fw::Handle<lit_renderer::StandardMaterial> add_frontage_material(fw::Assets<lit_renderer::StandardMaterial>& materials,
                                                                  fw::Vec3 srgb, float roughness);

}  // namespace kelvo::game::scenery
