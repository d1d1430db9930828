// The volumetric-fog components' reflected forms: type paths, fields in
// order, and values rebuilt from a reflected value that names some fields
// (the others keep their defaults), the colour and image handle included
// as whole values.

#include "fw/scene/volumetric_fog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A value that is not a struct gives an empty list, so the comparison with the expected names
// fails cleanly instead of reading through a null pointer.
std::vector<std::string> field_names(const fw::DynamicValue& v) {
  std::vector<std::string> out;
  if (const auto* s = v.get_if<fw::DynamicStruct>())
    for (const auto& f : s->fields) out.push_back(f.name);
  return out;
}

TEST(VolumetricFogComponents, reflect_their_fields_in_order_under_their_paths) {
  EXPECT_EQ(fw::type_path<fw::VolumetricFog>(), "fw::VolumetricFog");
  EXPECT_EQ(fw::type_path<fw::FogVolume>(), "fw::FogVolume");
  // The names are compared as a vector, so reordering, renaming, adding or dropping a field fails
  // here.
  EXPECT_EQ(field_names(fw::to_dynamic(fw::VolumetricFog{})),
            (std::vector<std::string>{"ambient_color", "ambient_intensity", "jitter_strength", "step_count"}));
  EXPECT_EQ(field_names(fw::to_dynamic(fw::FogVolume{})),
            (std::vector<std::string>{"fog_color", "density_factor", "density_texture", "density_texture_offset",
                                      "absorption", "scattering", "scattering_asymmetry", "light_tint",
                                      "light_intensity"}));
}

TEST(VolumetricFogComponents, rebuild_from_reflected_values_with_colours_and_handles_whole) {
  fw::VolumetricFog settings;
  // Values unlike the defaults matter: a field lost on the way would come back as its default and
  // go unnoticed if it were set to that.
  settings.ambient_color = fw::Color::srgb(0.2f, 0.4f, 0.6f);
  settings.step_count = 22;
  const std::optional<fw::VolumetricFog> settings_back = fw::from_reflect<fw::VolumetricFog>(fw::to_dynamic(settings));
  // Must be an ASSERT, since the lines below dereference the optional.
  ASSERT_TRUE(settings_back.has_value());
  EXPECT_EQ(settings_back->ambient_color, settings.ambient_color);
  EXPECT_EQ(settings_back->step_count, 22u);
  EXPECT_EQ(settings_back->ambient_intensity, fw::VolumetricFog{}.ambient_intensity);

  fw::FogVolume volume;
  // The handle is built from a bare index and generation, with no image loaded; only its id is
  // compared after the round trip.
  volume.density_texture = fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(3, 1));
  volume.density_texture_offset = {0.25f, 0.5f, 0.75f};
  volume.light_tint = fw::Color::linear_rgb(1.0f, 0.5f, 0.25f);
  volume.scattering_asymmetry = -0.3f;
  const std::optional<fw::FogVolume> back = fw::from_reflect<fw::FogVolume>(fw::to_dynamic(volume));
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->density_texture.has_value());
  EXPECT_EQ(back->density_texture->id(), volume.density_texture->id());
  EXPECT_EQ(back->density_texture_offset, volume.density_texture_offset);
  EXPECT_EQ(back->light_tint, volume.light_tint);
  // Exact comparison works because the float is carried through, not recomputed.
  EXPECT_EQ(back->scattering_asymmetry, -0.3f);
  EXPECT_EQ(back->absorption, fw::FogVolume{}.absorption);
  // The default has no texture, so the handle found above can only have come from the reflected
  // value.
  EXPECT_FALSE(fw::FogVolume{}.density_texture.has_value());
}

}  // namespace
