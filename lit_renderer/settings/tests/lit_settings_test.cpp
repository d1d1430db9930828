/*
 * Checks the settings' defaults, their construction from reflected values, the variant views and
 * the registry entries. The helpers only and record build the DynamicStruct inputs: only wraps one
 * field of a component, record makes the named payload of a variant. Most conversion cases set a
 * single field and then check that it arrived or that the default survived. The last test repeats
 * a conversion through the registry's type-erased entry.
 */
#include "kelvo/lit_renderer/settings/lit_settings.hpp"

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/reflect/app_type_registry.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::lit_renderer {
namespace {

using fw::DynamicEnum;
using fw::DynamicStruct;
using fw::DynamicValue;

// With one field present, everything else in the result has to come from the defaults.
DynamicValue only(std::string name, DynamicValue v) {
  DynamicStruct s;
  s.insert(std::move(name), std::move(v));
  return s;
}

// Takes the list by value so that the field values can be moved out of it; the names are copied.
DynamicValue record(std::vector<std::pair<std::string, DynamicValue>> fields) {
  DynamicStruct s;
  for (auto& [n, v] : fields) s.insert(n, std::move(v));
  return s;
}

// Repeats the header's default values on purpose, so changing a default there must be matched
// here.
TEST(LitSettings, defaults) {
  const ScreenSpaceTransmission t;
  EXPECT_EQ(t.steps, 1u);
  EXPECT_EQ(t.quality, ScreenSpaceTransmissionQuality::Medium);
  const DistanceFog fog;
  EXPECT_EQ(fog.color, fw::Color::linear_rgba(1, 1, 1, 1));
  EXPECT_EQ(fog.directional_light_color, fw::Color::linear_rgba(0, 0, 0, 0));
  EXPECT_EQ(fog.directional_light_exponent, 8.0f);
  EXPECT_EQ(fog.falloff, FogFalloff::linear(0, 100));
  const ScreenSpaceReflections ssr;
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ssr.min_perceptual_roughness, (FloatRange{0.08f, 0.12f}));
  EXPECT_EQ(ssr.max_perceptual_roughness, (FloatRange{0.55f, 0.6f}));
  EXPECT_EQ(ssr.thickness, 0.25f);
  EXPECT_EQ(ssr.linear_steps, 10u);
  EXPECT_EQ(ssr.linear_march_exponent, 1.0f);
  EXPECT_EQ(ssr.edge_fadeout, (FloatRange{0, 0}));
  EXPECT_EQ(ssr.bisection_steps, 5u);
  EXPECT_TRUE(ssr.use_secant);
}

TEST(LitSettings, construction_from_reflected_values_keeps_defaults) {
  struct FogCase {
    // Printed on failure to tell which row broke.
    const char* what;
    DynamicValue falloff;
    FogFalloff expected;
  };
  // Rows whose falloff cannot be converted expect linear(0, 100), the default of DistanceFog. In
  // the first row start = 5 is valid but end is missing, so the whole falloff is refused; the
  // result is not linear(5, 100).
  const FogCase cases[] = {
      {"linear with only start keeps the default",
       DynamicEnum{"", "Linear", {record({{"start", fw::to_dynamic(5.0f)}})}}, FogFalloff::linear(0, 100)},
      {"exponential by name", DynamicEnum{"", "Exponential", {record({{"density", fw::to_dynamic(0.02f)}})}},
       FogFalloff::exponential(0.02f)},
      {"exponential squared positionally", DynamicEnum{"", "ExponentialSquared", {fw::to_dynamic(0.5f)}},
       FogFalloff::exponential_squared(0.5f)},
      {"linear positionally", DynamicEnum{"", "Linear", {fw::to_dynamic(1.0f), fw::to_dynamic(9.0f)}},
       FogFalloff::linear(1, 9)},
      {"atmospheric", DynamicEnum{"", "Atmospheric", {record({{"extinction", fw::to_dynamic(fw::Vec3{1, 2, 3})},
                                                               {"inscattering", fw::to_dynamic(fw::Vec3{4, 5, 6})}})}},
       FogFalloff::atmospheric({1, 2, 3}, {4, 5, 6})},
      {"atmospheric missing inscattering",
       DynamicEnum{"", "Atmospheric", {record({{"extinction", fw::to_dynamic(fw::Vec3{1, 2, 3})}})}},
       FogFalloff::linear(0, 100)},
      {"an unknown variant", DynamicEnum{"", "Cubic", {}}, FogFalloff::linear(0, 100)},
      {"density of the wrong type", DynamicEnum{"", "Exponential", {fw::to_dynamic(true)}}, FogFalloff::linear(0, 100)},
  };
  for (const FogCase& c : cases) {
    const auto fog = distance_fog_from_reflect(only("falloff", c.falloff));
    // Must be an ASSERT, since the next lines dereference fog. It also shows that a bad falloff
    // never makes the fog itself fail.
    ASSERT_TRUE(fog) << c.what;
    EXPECT_EQ(fog->falloff, c.expected) << c.what;
    EXPECT_EQ(fog->directional_light_exponent, 8.0f) << c.what;
  }
  // One field of the reflections differs from the default, nothing else.
  ScreenSpaceReflections expected;
  expected.use_secant = false;
  // Comparing the optional with a plain value checks both that it is filled and that every field
  // matches.
  EXPECT_EQ(screen_space_reflections_from_reflect(only("use_secant", fw::to_dynamic(false))), expected);
  // A range converts only from a range of two f32.
  EXPECT_EQ(screen_space_reflections_from_reflect(only("edge_fadeout", fw::to_dynamic(FloatRange{0.1f, 0.2f})))
                ->edge_fadeout,
            (FloatRange{0.1f, 0.2f}));
  // A bare float is neither a stored FloatRange nor a struct, so as_range gives none and the
  // default stays.
  EXPECT_EQ(screen_space_reflections_from_reflect(only("edge_fadeout", fw::to_dynamic(0.5f)))->edge_fadeout,
            (FloatRange{0, 0}));
  // Quality by variant name; anything else keeps Medium.
  EXPECT_EQ(screen_space_transmission_from_reflect(only("quality", DynamicEnum{"", "Ultra", {}}))->quality,
            ScreenSpaceTransmissionQuality::Ultra);
  // No enumerator is called "Extreme", so the lookup by name fails and the field is left alone.
  EXPECT_EQ(screen_space_transmission_from_reflect(only("quality", DynamicEnum{"", "Extreme", {}}))->quality,
            ScreenSpaceTransmissionQuality::Medium);
  // The input is a std::size_t because that is the type of steps.
  EXPECT_EQ(screen_space_transmission_from_reflect(only("steps", fw::to_dynamic(std::size_t{4})))->steps, 4u);
  // Values that are not structs give nothing.
  EXPECT_FALSE(distance_fog_from_reflect(fw::DynamicList{}));
  // "Low" is a valid quality name, but the component builder accepts only a struct.
  EXPECT_FALSE(screen_space_transmission_from_reflect(DynamicEnum{"", "Low", {}}));
  EXPECT_FALSE(screen_space_reflections_from_reflect(fw::to_dynamic(1.0f)));
}

TEST(LitSettings, variants_by_name_index_and_fields) {
  struct Case {
    VariantView view;
    std::string_view name;
    // The expected index is the position in the declaration, counted from 0: Ultra follows Low,
    // Medium and High, so it is 3. The last number is how many fields the variant exposes, 0 for a
    // plain level.
    std::size_t index, fields;
  };
  using Q = ScreenSpaceAmbientOcclusionQualityLevel;
  const Case cases[] = {
      {reflect_variant(FogFalloff::linear(1, 2)), "Linear", 0, 2},
      {reflect_variant(FogFalloff::exponential(1)), "Exponential", 1, 1},
      {reflect_variant(FogFalloff::exponential_squared(1)), "ExponentialSquared", 2, 1},
      {reflect_variant(FogFalloff::atmospheric({}, {})), "Atmospheric", 3, 2},
      {reflect_variant(Q{Q::Kind::Ultra, 0, 0}), "Ultra", 3, 0},
      {reflect_variant(Q{Q::Kind::Custom, 3, 4}), "Custom", 4, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.view.name, c.name);
    EXPECT_EQ(c.view.index, c.index) << c.name;
    EXPECT_EQ(c.view.field_count(), c.fields) << c.name;
  }
  // Kept in a named variable because field returns a pointer into the view.
  const VariantView linear = reflect_variant(FogFalloff::linear(1, 2));
  EXPECT_EQ(fw::from_reflect<float>(*linear.field("end")), 2.0f);
  EXPECT_EQ(linear.fields[0].first, "start");
  // A field of another variant is reported as absent, not as a zero value.
  EXPECT_EQ(linear.field("density"), nullptr);
  // Two plain numbers are read by position: slice_count 3, then samples_per_slice_side 4.
  EXPECT_EQ(ssao_quality_from_reflect(DynamicEnum{"", "Custom", {fw::to_dynamic(std::uint32_t{3}), fw::to_dynamic(std::uint32_t{4})}}),
            (Q{Q::Kind::Custom, 3, 4}));
  // The lone 3 is not a record, so it fills position 0; position 1 is past the end and the
  // conversion gives none.
  EXPECT_FALSE(ssao_quality_from_reflect(DynamicEnum{"", "Custom", {fw::to_dynamic(std::uint32_t{3})}}));
  // A plain enum reflects as a DynamicEnum that carries the variant's name.
  EXPECT_EQ(fw::to_dynamic(WireframeTopology::Quads).get_if<DynamicEnum>()->variant, "Quads");
}

TEST(LitSettings, registration_gives_paths_and_type_data) {
  fw::App app;
  register_lit_settings(app.type_registry());
  app.type_registry().register_type<DefaultOpaqueRendererMethod>();
  // Registration went in through app.type_registry(); reading the world's resource instead shows
  // that the entries are visible there too.
  const fw::TypeRegistry& registry = *app.world().resource<fw::AppTypeRegistry>();
  for (const char* path : {"volmar_pbr::transmission::ScreenSpaceTransmission",
                           "volmar_pbr::transmission::ScreenSpaceTransmissionQuality", "volmar_pbr::fog::DistanceFog",
                           "volmar_pbr::fog::FogFalloff", "volmar_pbr::ssr::ScreenSpaceReflections",
                           "volmar_pbr::ssao::ScreenSpaceAmbientOcclusionQualityLevel",
                           "volmar_pbr::wireframe::WireframeTopology",
                           "volmar_pbr::material::DefaultOpaqueRendererMethod"}) {
    // Looks types up by their reflected path string, so renaming a path in the reflection macros
    // breaks this check.
    EXPECT_NE(registry.get_with_type_path(path), nullptr) << path;
  }
  const auto* fog = registry.get<DistanceFog>();
  // Counts the fields named in FW_REFLECT_STRUCT: color, light color, exponent and falloff make 4.
  // A member left out of that macro would never be filled from a reflected value.
  EXPECT_EQ(fog->info().fields.size(), 4u);
  EXPECT_EQ(registry.get<ScreenSpaceTransmission>()->info().fields.size(), 2u);
  EXPECT_EQ(registry.get<ScreenSpaceReflections>()->info().fields.size(), 8u);
  // Construction through the registry keeps the defaults of missing fields.
  auto built = std::static_pointer_cast<DistanceFog>(
      fog->data<fw::ReflectFromReflect>()->from_reflect(only("directional_light_exponent", fw::to_dynamic(2.0f))));
  // The entry returns null on failure. The static cast above is unchecked and relies on
  // DistanceFog being the type the entry was registered for.
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->directional_light_exponent, 2.0f);
  EXPECT_EQ(built->falloff, FogFalloff::linear(0, 100));
  // The quality's default is Medium; the falloff has none.
  auto quality = std::static_pointer_cast<ScreenSpaceTransmissionQuality>(
      registry.get<ScreenSpaceTransmissionQuality>()->data<fw::ReflectDefault>()->make());
  // A zero-initialised quality would be Low, so this catches the loss of the explicit Medium
  // default.
  EXPECT_EQ(*quality, ScreenSpaceTransmissionQuality::Medium);
  // The absent default must not take away construction from a reflected value, which the next line
  // checks.
  EXPECT_EQ(registry.get<FogFalloff>()->data<fw::ReflectDefault>(), nullptr);
  EXPECT_NE(registry.get<FogFalloff>()->data<fw::ReflectFromReflect>(), nullptr);
}

}  // namespace
}  // namespace kelvo::lit_renderer
