/*
 * Checks that a material added from an RGB colour and a roughness keeps both, and holds an alpha
 * of 1 and the expected values in the other fields it compares.
 */
#include "kelvo/game/scenery/frontage_material.hpp"

#include <gtest/gtest.h>

namespace kelvo::game::scenery {
namespace {

TEST(FrontageMaterial, colour_and_roughness_over_defaults) {
  fw::Assets<lit_renderer::StandardMaterial> materials;
  const auto h = add_frontage_material(materials, {0.8f, 0.2f, 0.1f}, 0.7f);
  const auto* m = materials.get(h);
  // Stops the test on a failed lookup, before the dereferences below.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->base_color, fw::Color::srgba(0.8f, 0.2f, 0.1f, 1.0f));
  EXPECT_EQ(m->perceptual_roughness, 0.7f);
  EXPECT_EQ(m->metallic, 0.0f);
  EXPECT_EQ(m->reflectance, 0.5f);
  EXPECT_EQ(m->alpha_mode.kind, lit_renderer::AlphaMode::Kind::Opaque);
  EXPECT_FALSE(m->base_color_texture);
  EXPECT_EQ(m->emissive, (fw::LinearRgba{0, 0, 0, 1}));
}

}  // namespace
}  // namespace kelvo::game::scenery
