// The camera's atmosphere settings: defaults and the game's values, the GPU
// form's copy, reflection (a partial struct, the mode by variant name, an
// unknown variant built and applied) and the guard of zero sizes, counts
// and distances.

#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo::lit_renderer {
namespace {

// Fields are matched by name, and the components are passed as 32-bit unsigned values.
fw::DynamicValue uvec2(std::uint32_t x, std::uint32_t y) {
  return fw::DynamicStruct{"", {{"x", x}, {"y", y}}};
}
// Builds a variant without fields. The name isn't checked here, so tests can pass one that the
// enum doesn't have.
fw::DynamicValue mode(const char* variant) {
  return fw::DynamicEnum{"volmar_pbr::atmosphere::AtmosphereMode", variant, {}};
}

TEST(AtmosphereSettings, defaults_and_the_game_values_in_declared_order) {
  const AtmosphereSettings d;
  const GpuAtmosphereSettings g = GpuAtmosphereSettings::from_settings(d);
  const GpuAtmosphereSettings plain;
  const GpuAtmosphereSettings game = GpuAtmosphereSettings::from_settings(game_atmosphere_settings());
  // The first three value columns are actual values, to be compared with defaults; the last column
  // is the expected game value. Everything is held as float so that one table fits all fields, and
  // even the largest value, 32000, is exact.
  struct Row {
    const char* name;
    float settings, gpu, gpu_default, game;
  } rows[] = {
      {"transmittance x", float(d.transmittance_lut_size.x), float(g.transmittance_lut_size.x), float(plain.transmittance_lut_size.x), 256},
      {"transmittance y", float(d.transmittance_lut_size.y), float(g.transmittance_lut_size.y), float(plain.transmittance_lut_size.y), 128},
      {"multiscattering x", float(d.multiscattering_lut_size.x), float(g.multiscattering_lut_size.x), float(plain.multiscattering_lut_size.x), 32},
      {"sky view x", float(d.sky_view_lut_size.x), float(g.sky_view_lut_size.x), float(plain.sky_view_lut_size.x), 384},
      {"sky view y", float(d.sky_view_lut_size.y), float(g.sky_view_lut_size.y), float(plain.sky_view_lut_size.y), 192},
      {"aerial z", float(d.aerial_view_lut_size.z), float(g.aerial_view_lut_size.z), float(plain.aerial_view_lut_size.z), 32},
      {"transmittance samples", float(d.transmittance_lut_samples), float(g.transmittance_lut_samples), float(plain.transmittance_lut_samples), 40},
      {"multiscattering dirs", float(d.multiscattering_lut_dirs), float(g.multiscattering_lut_dirs), float(plain.multiscattering_lut_dirs), 64},
      {"multiscattering samples", float(d.multiscattering_lut_samples), float(g.multiscattering_lut_samples), float(plain.multiscattering_lut_samples), 20},
      {"sky view samples", float(d.sky_view_lut_samples), float(g.sky_view_lut_samples), float(plain.sky_view_lut_samples), 24},
      {"aerial samples", float(d.aerial_view_lut_samples), float(g.aerial_view_lut_samples), float(plain.aerial_view_lut_samples), 10},
      {"aerial distance", d.aerial_view_lut_max_distance, g.aerial_view_lut_max_distance, plain.aerial_view_lut_max_distance, 1400},
      {"sky max samples", float(d.sky_max_samples), float(g.sky_max_samples), float(plain.sky_max_samples), 16},
      {"rendering method", float(d.rendering_method), float(g.rendering_method), float(plain.rendering_method), 0},
  };
  // defaults, game_values and rows are matched by index alone, so a new row must go in at the same
  // place in all three. The game differs from the defaults in four rows: sky view 384 x 192
  // instead of 400 x 200, 24 sky-view samples instead of 16, and an aerial distance of 1400
  // instead of 32000.
  const float defaults[] = {256, 128, 32, 400, 200, 32, 40, 64, 20, 16, 10, 32000, 16, 0};
  const float game_values[] = {float(game.transmittance_lut_size.x), float(game.transmittance_lut_size.y),
                               float(game.multiscattering_lut_size.x), float(game.sky_view_lut_size.x),
                               float(game.sky_view_lut_size.y), float(game.aerial_view_lut_size.z),
                               float(game.transmittance_lut_samples), float(game.multiscattering_lut_dirs),
                               float(game.multiscattering_lut_samples), float(game.sky_view_lut_samples),
                               float(game.aerial_view_lut_samples), game.aerial_view_lut_max_distance,
                               float(game.sky_max_samples), float(game.rendering_method)};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(rows[i].settings, defaults[i]);
    EXPECT_EQ(rows[i].gpu, defaults[i]);
    EXPECT_EQ(rows[i].gpu_default, defaults[i]);
    EXPECT_EQ(game_values[i], rows[i].game);
  }
  AtmosphereSettings marched;
  // The default mode is 0 on the GPU, so only the other variant can show that the enum is really
  // converted.
  marched.rendering_method = AtmosphereMode::Raymarched;
  EXPECT_EQ(GpuAtmosphereSettings::from_settings(marched).rendering_method, 1u);
}

TEST(AtmosphereSettings, reflection_builds_from_a_partial_struct_and_reads_the_mode_by_variant_name) {
  EXPECT_EQ(fw::type_path<AtmosphereSettings>(), "volmar_pbr::atmosphere::AtmosphereSettings");
  EXPECT_EQ(fw::type_path<GpuAtmosphereSettings>(), "volmar_pbr::atmosphere::GpuAtmosphereSettings");
  EXPECT_EQ(fw::type_path<AtmosphereMode>(), "volmar_pbr::atmosphere::AtmosphereMode");
  // Fields that are not given keep their defaults, and a name that the struct doesn't have is
  // ignored rather than failing the build. A value that isn't a struct at all gives no result, as
  // the last check of this group shows.
  const auto partial = fw::from_reflect<AtmosphereSettings>(
      fw::DynamicStruct{"", {{"sky_view_lut_size", uvec2(384, 192)}, {"not_a_field", 3u}}});
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->sky_view_lut_size.x, 384u);
  EXPECT_EQ(partial->sky_view_lut_size.y, 192u);
  EXPECT_EQ(partial->transmittance_lut_size.x, 256u);
  EXPECT_EQ(partial->aerial_view_lut_max_distance, 32000.0f);
  EXPECT_FALSE(fw::from_reflect<AtmosphereSettings>(fw::DynamicValue(3u)).has_value());

  const struct {
    const char* variant;
    std::uint32_t gpu;
  } modes[] = {{"Raymarched", 1}, {"LookupTexture", 0}, {"Sideways", 0}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.variant);
    const auto built = fw::from_reflect<AtmosphereSettings>(fw::DynamicStruct{"", {{"rendering_method", mode(m.variant)}}});
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(GpuAtmosphereSettings::from_settings(*built).rendering_method, m.gpu);
  }
  // Built on its own, the enum has no default to fall back to, so the unknown name gives no value.
  EXPECT_FALSE(fw::from_reflect<AtmosphereMode>(mode("Sideways")).has_value());
  // The GPU form holds the mode as a plain number, so it is given as 1u and not as a variant name.
  const auto gpu = fw::from_reflect<GpuAtmosphereSettings>(fw::DynamicStruct{"", {{"rendering_method", 1u}}});
  ASSERT_TRUE(gpu.has_value());
  EXPECT_EQ(gpu->rendering_method, 1u);
  EXPECT_EQ(gpu->sky_view_lut_size.x, 400u);
}

TEST(AtmosphereSettings, applying_an_unknown_variant_fails_and_keeps_the_mode) {
  AtmosphereSettings s;
  // Starts from the non-default mode; otherwise a failed apply that reset the field would look the
  // same as one that kept it.
  s.rendering_method = AtmosphereMode::Raymarched;
  // Unlike building, applying reports the unknown variant. It works on s in place, field by field,
  // and undoes nothing on failure, so a caller may be left with a partly updated struct.
  const auto applied = fw::apply(s, fw::DynamicStruct{"", {{"sky_max_samples", 8u}, {"rendering_method", mode("Sideways")}}});
  ASSERT_FALSE(applied.has_value());
  // The pointer refers into applied, so it is valid only as long as that result lives.
  const auto* unknown = std::get_if<fw::ApplyError::UnknownVariant>(&applied.error().kind);
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->type_path, "volmar_pbr::atmosphere::AtmosphereMode");
  EXPECT_EQ(unknown->name, "Sideways");
  EXPECT_EQ(s.rendering_method, AtmosphereMode::Raymarched);
  EXPECT_EQ(s.sky_max_samples, 8u);  // applied before the failing field
  ASSERT_TRUE(fw::apply(s, fw::DynamicStruct{"", {{"rendering_method", mode("LookupTexture")}}}).has_value());
  EXPECT_EQ(s.rendering_method, AtmosphereMode::LookupTexture);
  EXPECT_FALSE(fw::apply(s, fw::DynamicValue(2u)).has_value());
}

TEST(AtmosphereSettings, the_guard_raises_zero_sizes_counts_and_distances_and_leaves_valid_values) {
  GpuAtmosphereSettings valid;
  // The return value says whether anything was changed: false here, with the values left as they
  // were.
  EXPECT_FALSE(guard_atmosphere_settings(valid));
  EXPECT_EQ(valid.sky_view_lut_size.x, 400u);
  // NaN compares false with everything, so a plain "not above zero" test would let it through, and
  // infinity passes any such test. All four must become 1, including infinity, which is not
  // clamped to some large distance.
  const float bad_distances[] = {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()};
  for (float distance : bad_distances) {
    GpuAtmosphereSettings s;
    s.aerial_view_lut_max_distance = distance;
    EXPECT_TRUE(guard_atmosphere_settings(s));
    EXPECT_EQ(s.aerial_view_lut_max_distance, 1.0f);
  }
  GpuAtmosphereSettings zero;
  zero.transmittance_lut_size = {0, 0};
  // Components are raised one by one: {32, 0, 0} keeps its 32 and gets 1 only where it had 0.
  zero.aerial_view_lut_size = {32, 0, 0};
  zero.sky_view_lut_samples = 0;
  zero.sky_max_samples = 0;
  zero.multiscattering_lut_samples = 0;
  // One call must repair every bad field, not stop at the first. The aerial sample count was never
  // zeroed, so its default of 10 has to survive.
  EXPECT_TRUE(guard_atmosphere_settings(zero));
  EXPECT_EQ(zero.transmittance_lut_size.x, 1u);
  EXPECT_EQ(zero.transmittance_lut_size.y, 1u);
  EXPECT_EQ(zero.aerial_view_lut_size.x, 32u);
  EXPECT_EQ(zero.aerial_view_lut_size.z, 1u);
  EXPECT_EQ(zero.sky_view_lut_samples, 1u);
  EXPECT_EQ(zero.sky_max_samples, 1u);
  EXPECT_EQ(zero.multiscattering_lut_samples, 1u);
  EXPECT_EQ(zero.aerial_view_lut_samples, 10u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
