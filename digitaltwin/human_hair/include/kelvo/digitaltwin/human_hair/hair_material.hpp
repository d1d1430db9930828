#pragma once
// The hair material: the lit renderer's standard material extended by
// `HairSheen`, a four-float uniform the hair fragment shader
// "shaders/hair_cards.wesl" reads. Hair cards, the scalp shell and
// wardrobe hair are all drawn with it.
//
// What the extension adds to the standard material:
//   layout   the standard entries (never bindless), then binding 100, a
//            16-byte uniform visible to vertex, fragment and compute;
//            labelled "HairSheen", one bind group per material asset
//   shaders  main fragment "shaders/hair_cards.wesl" from the asset root,
//            prepass and deferred fragments the standard material's
//   pipeline alpha to coverage and "HAIR_ALPHA_TO_COVERAGE" on the
//            multisampled pipelines with a fragment stage that is not a
//            prepass fragment ("PREPASS_FRAGMENT"), that is the main passes
//
// The sheen components, as the shader reads them: x the primary strand
// highlight's strength, y its shift along the strand, z the secondary
// (hair-coloured) highlight's strength, w the highlights' sharpness scale
// (1 on the scalp shell and wardrobe hair, 0.6 on the coarser cards).

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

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

inline constexpr std::string_view HAIR_SHEEN_LABEL = "HairSheen";
inline constexpr std::string_view HAIR_CARDS_SHADER_PATH = "shaders/hair_cards.wesl";
inline constexpr std::uint32_t HAIR_SHEEN_BINDING = 100;
inline constexpr std::string_view HAIR_ALPHA_TO_COVERAGE = "HAIR_ALPHA_TO_COVERAGE";

// The uniform's bytes: x, y, z, w as little-endian 32-bit floats.
std::array<std::byte, 16> hair_sheen_bytes(const HairSheen& sheen);

}  // namespace kelvo::digitaltwin::hair
