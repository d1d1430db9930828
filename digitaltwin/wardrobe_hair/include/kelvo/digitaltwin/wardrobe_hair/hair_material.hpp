#pragma once
// The hair material: the lit renderer's standard material extended by a
// four-float sheen uniform the hair shader reads. Only the asset data lives
// here; drawing it needs the hair fragment shader and the material
// pipelines, which do not exist yet.

#include <cstdint>

#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/extended_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::digitaltwin::hair {

// Sheen parameters passed to the shader unchanged; w is 1.0 on the scalp
// shell and wardrobe hair, 0.6 on cards.
struct HairSheen {
  fw::Vec4 sheen{0.0f, 0.0f, 0.0f, 1.0f};
};
static_assert(sizeof(HairSheen) == 16, "the sheen uniform is 16 bytes without padding");

using HairMaterial = lit_renderer::ExtendedMaterial<lit_renderer::StandardMaterial, HairSheen>;

}  // namespace kelvo::digitaltwin::hair
