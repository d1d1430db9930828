/*
 * Checks the reflected view settings: the defaults, what applying or building from dynamic values
 * accepts and refuses, and what the registry reports under each type path. Applying changes an
 * existing value and reports an error, while building makes a new value or gives an empty
 * optional. The component test works on a world through type paths and reads typed values only to
 * confirm the result. register_view_settings has to fill a registry before a type is looked up in
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/app/reflect_component.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/view/camera_settings.hpp"
#include "kelvo/render/view/msaa.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_settings_plugin.hpp"

namespace kelvo::render {
namespace {

// Makes a variant without fields. The applies below pass an empty path, which is accepted: the
// variant is found by its name alone.
fw::DynamicValue variant(std::string path, std::string name) { return fw::DynamicEnum{std::move(path), std::move(name), {}}; }

TEST(ViewSettings, a_camera_without_settings_gets_the_defaults) {
  EXPECT_EQ(Tonemapping{}, Tonemapping::None);  // the enum's zero; cameras take the default below
  EXPECT_EQ(DEFAULT_TONEMAPPING, Tonemapping::TonyMcMapface);
  EXPECT_EQ(static_cast<int>(Tonemapping::KhronosPbrNeutral), 9);
  EXPECT_EQ(DebandDither{}, DebandDither::Disabled);
  const ColorGrading g;
  EXPECT_TRUE(is_default(g));
  EXPECT_EQ(g.global.midtones_range.start, 0.2f);
  EXPECT_EQ(g.global.midtones_range.end, 0.7f);
  EXPECT_EQ(g.global.post_saturation, 1.0f);
  for (const ColorGradingSection* s : {&g.shadows, &g.midtones, &g.highlights}) EXPECT_TRUE(is_neutral(*s));
  EXPECT_EQ(MipBias{}.value, -1.0f);
  EXPECT_EQ(TemporalJitter{}.offset, fw::Vec2(0.0f, 0.0f));
}

// Any one of the 22 values off its default makes the grading non-default,
// a NaN included.
TEST(ViewSettings, every_grading_value_counts_for_non_default) {
  // NaN is unequal to every value, so a field test with == notices it, while a test built from <
  // and > would let it pass as the default.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Pointers to members let the loops change one field at a time without naming each in its own
  // check.
  std::vector<float ColorGradingSection::*> section_fields = {&ColorGradingSection::saturation,
                                                              &ColorGradingSection::contrast, &ColorGradingSection::gamma,
                                                              &ColorGradingSection::gain, &ColorGradingSection::lift};
  // Counts the values tried, so that a field dropped from the lists shows up: 3 sections of 5
  // fields, 5 global floats and 2 range ends make 22 for each v.
  int checked = 0;
  // 0.5 is the default of none of these fields, so it counts as a change in each of them.
  for (float v : {0.5f, nan}) {
    for (auto section : {&ColorGrading::shadows, &ColorGrading::midtones, &ColorGrading::highlights}) {
      for (auto f : section_fields) {
        // A new record each time, so that exactly one value is off its default.
        ColorGrading g;
        (g.*section).*f = v;
        EXPECT_FALSE(is_default(g));
        ++checked;
      }
    }
    // midtones_range is not a float and does not fit this list, so its two ends are set separately
    // below.
    for (auto f : {&ColorGradingGlobal::exposure, &ColorGradingGlobal::temperature, &ColorGradingGlobal::tint,
                   &ColorGradingGlobal::hue, &ColorGradingGlobal::post_saturation}) {
      ColorGrading g;
      g.global.*f = v;
      EXPECT_FALSE(is_default(g));
      ++checked;
    }
    // Two records, because one with both ends changed would pass even if only one end were
    // compared.
    ColorGrading lo, hi;
    lo.global.midtones_range.start = v;
    hi.global.midtones_range.end = v;
    EXPECT_FALSE(is_default(lo));
    EXPECT_FALSE(is_default(hi));
    checked += 2;
  }
  EXPECT_EQ(checked, 2 * 22);
  ColorGrading wider;
  // Only the end moves, from 0.7 to 0.71, so a comparison with a tolerance that wide would fail
  // here.
  wider.global.midtones_range = {0.2f, 0.71f};
  EXPECT_FALSE(is_default(wider));
}

TEST(ViewSettings, applying_to_the_enumerations) {
  Tonemapping t = Tonemapping::AgX;
  // Not an enumeration.
  auto r = fw::apply(t, fw::DynamicValue(3.0f));
  ASSERT_FALSE(r);
  // The expected kind comes first and the kind that was passed second.
  EXPECT_EQ(r.error(), (fw::ApplyError{fw::ApplyError::KindMismatch{fw::TypeKind::Enum, fw::TypeKind::Primitive}}));
  // Same variant, another variant, an unknown one.
  EXPECT_TRUE(fw::apply(t, variant("", "AgX")));
  EXPECT_EQ(t, Tonemapping::AgX);
  EXPECT_TRUE(fw::apply(t, variant("", "BlenderFilmic")));
  EXPECT_EQ(t, Tonemapping::BlenderFilmic);
  // The error carries the type path along with the refused name, and t keeps the value of the last
  // apply that worked.
  r = fw::apply(t, variant("", "Hable"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (fw::ApplyError{fw::ApplyError::UnknownVariant{"volmar_render::view::Tonemapping", "Hable"}}));
  EXPECT_EQ(t, Tonemapping::BlenderFilmic);

  DebandDither d = DebandDither::Disabled;
  EXPECT_TRUE(fw::apply(d, variant("", "Enabled")));
  EXPECT_EQ(d, DebandDither::Enabled);
  r = fw::apply(d, variant("", "On"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (fw::ApplyError{fw::ApplyError::UnknownVariant{"volmar_render::view::DebandDither", "On"}}));

  EXPECT_EQ(fw::from_reflect<Tonemapping>(variant("", "KhronosPbrNeutral")), Tonemapping::KhronosPbrNeutral);
  EXPECT_EQ(fw::from_reflect<Tonemapping>(variant("", "Aces")), std::nullopt);
  // Building goes by the variant's name, so a plain integer gives nothing.
  EXPECT_EQ(fw::from_reflect<DebandDither>(fw::DynamicValue(std::uint8_t{1})), std::nullopt);
}

TEST(ViewSettings, applying_to_the_grading_records) {
  ColorGrading g;
  // Not a struct.
  auto r = fw::apply(g, fw::DynamicValue(1.0f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (fw::ApplyError{fw::ApplyError::KindMismatch{fw::TypeKind::Struct, fw::TypeKind::Primitive}}));

  // Known fields apply, unknown ones are ignored, missing ones stay.
  fw::DynamicStruct section{"", {}};
  section.insert("gain", 2.0f).insert("sharpness", 5.0f);
  fw::DynamicStruct global{"", {}};
  // The range travels as one value made by to_dynamic; a struct with start and end is refused
  // further down.
  global.insert("exposure", 1.5f).insert("midtones_range", fw::to_dynamic(F32Range{0.1f, 0.9f}));
  fw::DynamicStruct whole{"", {}};
  whole.insert("global", global).insert("midtones", section);
  ASSERT_TRUE(fw::apply(g, whole));
  EXPECT_EQ(g.global.exposure, 1.5f);
  EXPECT_EQ(g.global.midtones_range, (F32Range{0.1f, 0.9f}));
  EXPECT_EQ(g.midtones.gain, 2.0f);
  EXPECT_EQ(g.midtones.gamma, 1.0f);
  EXPECT_TRUE(is_neutral(g.shadows));

  // A float takes only an f32; the range only a range. The first failing
  // field ends the apply: later fields are not applied.
  ColorGradingGlobal target;
  fw::DynamicStruct wrong{"", {}};
  // 0.5 without a suffix is a double, which gives the f64 in the error. hue follows tint both here
  // and in the record, so it is not reached and stays 0.
  wrong.insert("tint", 0.5).insert("hue", 1.0f);
  r = fw::apply(target, wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (fw::ApplyError{fw::ApplyError::MismatchedTypes{"f64", "f32"}}));
  EXPECT_EQ(target.hue, 0.0f);
  fw::DynamicStruct range_as_struct{"", {}};
  fw::DynamicStruct fields{"", {}};
  fields.insert("start", 0.0f).insert("end", 1.0f);
  // start and end have the right types, but the field accepts only a whole F32Range, so the old
  // range of 0.2 to 0.7 stays.
  range_as_struct.insert("midtones_range", fields);
  EXPECT_FALSE(fw::apply(target, range_as_struct));
  EXPECT_EQ(target.midtones_range, (F32Range{0.2f, 0.7f}));
}

TEST(ViewSettings, building_from_reflection) {
  // The global part and the whole grading start from the defaults.
  fw::DynamicStruct partial{"", {}};
  // With only hue given, post_saturation must come out as 1, which shows that the rest is copied
  // from the default record and not zeroed.
  partial.insert("hue", 0.25f);
  const auto global = fw::from_reflect<ColorGradingGlobal>(partial);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->hue, 0.25f);
  EXPECT_EQ(global->post_saturation, 1.0f);
  EXPECT_EQ(global->midtones_range, (F32Range{0.2f, 0.7f}));
  // An empty struct is enough for a whole grading, whereas a value of another kind builds nothing.
  EXPECT_TRUE(fw::from_reflect<ColorGrading>(fw::DynamicStruct{"", {}}).has_value());
  EXPECT_FALSE(fw::from_reflect<ColorGrading>(fw::DynamicValue(1.0f)).has_value());
  // A section needs all five fields.
  fw::DynamicStruct four{"", {}};
  four.insert("saturation", 1.0f).insert("contrast", 1.0f).insert("gamma", 1.0f).insert("gain", 1.0f);
  EXPECT_FALSE(fw::from_reflect<ColorGradingSection>(four).has_value());
  // The same value builds once the fifth field is added, so the missing lift was the only reason
  // for the refusal.
  four.insert("lift", 0.5f);
  const auto section = fw::from_reflect<ColorGradingSection>(four);
  ASSERT_TRUE(section);
  EXPECT_EQ(section->lift, 0.5f);
  // Jitter and mip bias built from empty values keep their defaults.
  const auto jitter = fw::from_reflect<TemporalJitter>(fw::DynamicStruct{"", {}});
  ASSERT_TRUE(jitter);
  EXPECT_EQ(jitter->offset, fw::Vec2(0.0f, 0.0f));
  // MipBias is a tuple struct, so its fields go by position and its dynamic form is not the
  // DynamicStruct used for the jitter.
  const auto bias = fw::from_reflect<MipBias>(fw::DynamicTupleStruct{"", {}});
  ASSERT_TRUE(bias);
  EXPECT_EQ(bias->value, -1.0f);
}

TEST(ViewSettings, registry_paths_fields_and_debug_form) {
  fw::TypeRegistry registry;
  register_view_settings(registry);
  struct Row {
    std::string path;
    std::vector<std::string> names;  // fields or variants
  };
  // The paths are lookup keys and the names are compared in order, so renaming or reordering a
  // field fails here. The empty name for MipBias is its one unnamed tuple field, while an empty
  // list means that no fields or variants are reported.
  const std::vector<Row> rows = {
      {"volmar_render::view::Tonemapping",
       {"None", "Linear", "Reinhard", "ReinhardLuminance", "AcesFitted", "AgX", "SomewhatBoringDisplayTransform",
        "TonyMcMapface", "BlenderFilmic", "KhronosPbrNeutral"}},
      {"volmar_render::view::DebandDither", {"Disabled", "Enabled"}},
      {"volmar_render::view::ColorGrading", {"global", "shadows", "midtones", "highlights"}},
      {"volmar_render::view::ColorGradingGlobal",
       {"exposure", "temperature", "tint", "hue", "post_saturation", "midtones_range"}},
      {"volmar_render::view::ColorGradingSection", {"saturation", "contrast", "gamma", "gain", "lift"}},
      {"volmar_render::camera::TemporalJitter", {"offset"}},
      {"volmar_render::camera::MipBias", {""}},
      {"volmar_render::camera::CameraRenderGraph", {}},
      {"volmar_render::view::composition::ResolvedCompositingSpace", {}},
      {"volmar_render::view::ViewUniformOffset", {"offset"}},
      {"volmar_render::view::NoIndirectDrawing", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto* reg = registry.get_with_type_path(row.path);
    ASSERT_NE(reg, nullptr);
    // A struct fills this from its fields and an enumeration from its variants, so one list serves
    // both kinds of row.
    std::vector<std::string> names;
    for (const auto& f : reg->info().fields) names.push_back(f.name);
    for (const auto& v : reg->info().variants) names.push_back(v.name);
    EXPECT_EQ(names, row.names);
  }
  const auto* global = registry.get_with_type_path("volmar_render::view::ColorGradingGlobal");
  // Field types go by their reflected names, so a float shows as f32 and F32Range as a
  // core::ops::Range.
  EXPECT_EQ(global->info().field("exposure")->type_path, "f32");
  EXPECT_EQ(global->info().field("midtones_range")->type_path, "core::ops::Range<f32>");
  // The reflected default is TonyMcMapface and not None, the value that Tonemapping{} gives, so
  // code that creates the setting through reflection gets the camera default.
  const auto* tonemapping_default = registry.get<Tonemapping>()->data<fw::ReflectDefault>();
  ASSERT_NE(tonemapping_default, nullptr);
  EXPECT_EQ(*static_cast<Tonemapping*>(tonemapping_default->make().get()), Tonemapping::TonyMcMapface);
  // The dynamic default carries the full type path, unlike the values with an empty path passed to
  // apply.
  EXPECT_EQ(tonemapping_default->dynamic(), variant("volmar_render::view::Tonemapping", "TonyMcMapface"));
  const auto* bias_default = registry.get<MipBias>()->data<fw::ReflectDefault>();
  EXPECT_EQ(static_cast<MipBias*>(bias_default->make().get())->value, -1.0f);
  // For volmar_render::camera::MipBias, the leading segment ends at the first :: and the module
  // path at the last.
  EXPECT_EQ(registry.get<MipBias>()->info().leading_segment(), "volmar_render");
  EXPECT_EQ(registry.get<MipBias>()->info().module_path(), "volmar_render::camera");
  // Floats print with a decimal part even when whole, and the range prints as its type name
  // without its ends.
  EXPECT_EQ(fw::reflect_debug(ColorGradingGlobal{}),
            "ColorGradingGlobal { exposure: 0.0, temperature: 0.0, tint: 0.0, hue: 0.0, post_saturation: 1.0, "
            "midtones_range: Range<f32>(..) }");
  // Reflected equality compares floats as floats.
  ColorGrading a, b;
  EXPECT_TRUE(fw::reflect_eq(a, b));
  // Both records get the same NaN, yet they compare unequal, because NaN is not equal to itself; a
  // comparison of bytes would call them equal.
  a.global.hue = std::numeric_limits<float>::quiet_NaN();
  b.global.hue = a.global.hue;
  EXPECT_FALSE(fw::reflect_eq(a, b));
}

TEST(ViewSettings, resolved_compositing_space_bytes) {
  // Only the bytes 0 to 2 name a space. 255 is what of stores for no space, and 7 shows that
  // another unknown byte reads as none too.
  EXPECT_EQ(ResolvedCompositingSpace{}.space(), std::nullopt);
  EXPECT_EQ(ResolvedCompositingSpace{255}.space(), std::nullopt);
  EXPECT_EQ(ResolvedCompositingSpace{7}.space(), std::nullopt);
  for (auto [space, byte] : {std::pair{fw::CompositingSpace::Srgb, 0}, std::pair{fw::CompositingSpace::Linear, 1},
                             std::pair{fw::CompositingSpace::Oklab, 2}}) {
    EXPECT_EQ(ResolvedCompositingSpace::of(space).stored, byte);
    EXPECT_EQ(ResolvedCompositingSpace::of(space).space(), space);
  }
  EXPECT_EQ(ResolvedCompositingSpace::of(std::nullopt).stored, 255);
}

}  // namespace
}  // namespace kelvo::render

namespace kelvo::render {
namespace {

// Overloads the helper of the same name above, which takes two arguments, and leaves the path
// empty.
fw::DynamicValue variant(const char* name) { return fw::DynamicEnum{"", name, {}}; }

TEST(ViewSettingsMsaa, builds_from_variant_names_only_and_defaults_to_four_samples) {
  // An empty samples means that the value must not build.
  struct Case {
    fw::DynamicValue value;
    std::optional<std::uint32_t> samples;
  };
  // Three values must fail: Sample16 is no variant, 4 is a valid sample count but not a name, and
  // a struct is not an enumeration.
  const std::vector<Case> cases = {
      {variant("Off"), 1u},          {variant("Sample2"), 2u}, {variant("Sample4"), 4u},
      {variant("Sample8"), 8u},      {variant("Sample16"), std::nullopt},
      {fw::DynamicValue(std::uint8_t{4}), std::nullopt},
      {fw::DynamicStruct{"", {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fw::debug(c.value));
    const std::optional<Msaa> built = fw::from_reflect<Msaa>(c.value);
    ASSERT_EQ(built.has_value(), c.samples.has_value());
    // c.samples holds a value here, because the assertion above ends the test when only one of the
    // two does.
    if (built) { EXPECT_EQ(samples(*built), *c.samples); }
  }
  EXPECT_EQ(sizeof(Msaa), 1u);
  fw::TypeRegistry registry;
  register_view_settings(registry);
  const auto* def = registry.get_with_type_path("volmar_render::view::Msaa")->data<fw::ReflectDefault>();
  ASSERT_NE(def, nullptr);
  // make returns an untyped pointer, so the cast has to name the registered type. The dynamic form
  // on the next line must lead to the same default.
  EXPECT_EQ(*static_cast<Msaa*>(def->make().get()), Msaa::Sample4);
  EXPECT_EQ(fw::from_reflect<Msaa>(def->dynamic()), Msaa::Sample4);
}

// The four camera settings are components by type path: inserted, applied,
// read back and removed through their reflection alone, with the apply rules
// of their kinds. The other reflected view types are not components.
TEST(ViewSettingsComponents, camera_settings_insert_apply_read_and_remove_by_type_path) {
  fw::TypeRegistry registry;
  register_view_settings(registry);
  for (const char* path : {"volmar_render::camera::TemporalJitter", "volmar_render::camera::MipBias",
                           "volmar_render::camera::CameraRenderGraph", "volmar_render::view::ViewUniformOffset",
                           "volmar_render::view::NoIndirectDrawing", "volmar_render::view::ColorGradingGlobal"})
    EXPECT_EQ(registry.get_with_type_path(path)->data<fw::ReflectComponent>(), nullptr) << path;

  fw::World w;
  const fw::Entity camera = w.spawn().id();
  // Returns a reference into the registry, which therefore has to outlive its uses.
  auto rc = [&](const char* path) -> const fw::ReflectComponent& {
    const auto* r = registry.get_with_type_path(path);
    EXPECT_NE(r, nullptr) << path;
    return *r->data<fw::ReflectComponent>();
  };

  // Enumerations: same name no change, known name sets, unknown name fails
  // with path and name and leaves the value, a non-enum is a kind mismatch.
  struct EnumCase {
    // start is inserted first and other is a second valid name, so that one apply changes nothing
    // and the next one does.
    const char* path;
    const char* start;
    const char* other;
  };
  for (const EnumCase& c : {EnumCase{"volmar_render::view::Msaa", "Sample4", "Off"},
                            EnumCase{"volmar_render::view::Tonemapping", "TonyMcMapface", "AgX"},
                            EnumCase{"volmar_render::view::DebandDither", "Disabled", "Enabled"}}) {
    SCOPED_TRACE(c.path);
    const fw::ReflectComponent& r = rc(c.path);
    ASSERT_TRUE(r.insert(w, camera, variant(c.start)));
    // Reads the component again on each call, so it shows the effect of the latest apply and not a
    // value kept from before.
    auto name_now = [&] { return r.reflect(w, camera)->get_if<fw::DynamicEnum>()->variant; };
    EXPECT_EQ(name_now(), c.start);
    ASSERT_TRUE(r.apply(w, camera, variant(c.start)));
    EXPECT_EQ(name_now(), c.start);
    ASSERT_TRUE(r.apply(w, camera, variant(c.other)));
    EXPECT_EQ(name_now(), c.other);
    auto unknown = r.apply(w, camera, variant("Nope"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), (fw::ApplyError{fw::ApplyError::UnknownVariant{c.path, "Nope"}}));
    EXPECT_EQ(name_now(), c.other);
    auto mismatch = r.apply(w, camera, fw::DynamicValue(1.0f));
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error(), fw::detail::kind_mismatch(fw::TypeKind::Enum, fw::TypeKind::Primitive));
    // An unknown name builds nothing, so nothing is inserted.
    r.remove(w, camera);
    EXPECT_FALSE(r.contains(w, camera));
    // The component was removed first, so the contains check that follows can tell whether the
    // failed insert added one.
    EXPECT_FALSE(r.insert(w, camera, variant("Nope")));
    EXPECT_FALSE(r.contains(w, camera));
  }
  // Asks the world by type, to confirm that removal through reflection took away the real
  // component.
  EXPECT_EQ(w.get<Msaa>(camera), nullptr);

  // Colour grading: applied field by field; unknown names ignored; a field of
  // the wrong type ends the apply with a type mismatch.
  const fw::ReflectComponent& grading = rc("volmar_render::view::ColorGrading");
  fw::DynamicStruct global;
  global.insert("exposure", 1.5f).insert("unknown", 7.0f);
  fw::DynamicStruct partial;
  partial.insert("global", global);
  // The insert builds a whole grading from the partial value: exposure comes from it, and
  // post_saturation from the defaults.
  ASSERT_TRUE(grading.insert(w, camera, partial));
  EXPECT_EQ(w.get<ColorGrading>(camera)->global.exposure, 1.5f);
  EXPECT_EQ(w.get<ColorGrading>(camera)->global.post_saturation, 1.0f);
  fw::DynamicStruct section;
  // The wrong type sits between two good fields, so the checks can tell what happened before and
  // after it. Nothing is rolled back: a failed apply leaves the component partly changed.
  section.insert("gamma", 2.0f).insert("gain", std::string("high")).insert("lift", 0.5f);
  fw::DynamicStruct bad;
  bad.insert("midtones", section);
  auto failed = grading.apply(w, camera, bad);
  ASSERT_FALSE(failed);
  // Here the passed type is named first and the wanted one second, the reverse of the kind
  // mismatch.
  EXPECT_EQ(failed.error(), fw::detail::mismatched_types("std::string", "f32"));
  EXPECT_EQ(w.get<ColorGrading>(camera)->midtones.gamma, 2.0f);  // applied before the failing field
  EXPECT_EQ(w.get<ColorGrading>(camera)->midtones.lift, 0.0f);   // not reached
  const std::optional<fw::DynamicValue> back = grading.reflect(w, camera);
  ASSERT_TRUE(back);
  // The value read back is dynamic, so it is built into a typed grading before the field is
  // compared.
  EXPECT_EQ(fw::from_reflect<ColorGrading>(*back)->global.exposure, 1.5f);
  grading.remove(w, camera);
  EXPECT_EQ(w.get<ColorGrading>(camera), nullptr);
}

}  // namespace
}  // namespace kelvo::render
