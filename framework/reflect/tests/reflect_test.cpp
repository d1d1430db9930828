/*
 * Exercises reflection end to end on small fixture types: conversion to dynamic values, debug
 * text, apply, from_reflect and registry lookup. The fixtures cover a struct, enum, tuple struct,
 * opaque type and nested struct, and their registered paths differ from their C++ namespaces, so
 * lookups by path use the strings given to the macros. Each registry test fills its own registry,
 * while the auto-registration list is shared by the process and filled before the tests run.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fw/reflect.hpp"
#include "fw/testing/fatal.hpp"

namespace volmar::view {

struct ColorGradingGlobal {
  float exposure = 0.0f;
  float temperature = 0.0f;
  // A non-empty default lets the tests tell a defaulted field from one that was merely left blank.
  std::string preset = "neutral";
  std::optional<std::uint32_t> lut;
  friend bool operator==(const ColorGradingGlobal&, const ColorGradingGlobal&) = default;
};
// The order of the names here fixes both the debug output and the indices into TypeInfo::fields.
FW_REFLECT_STRUCT(ColorGradingGlobal, "volmar_render::view::ColorGradingGlobal", exposure, temperature, preset, lut);

// The values run 0, 1, 4, 8, so from Sample4 on, an enumerator's value differs from its position.
// Variant lists are indexed by position.
enum class Msaa { Off, Sample2, Sample4 = 4, Sample8 = 8 };
FW_REFLECT_ENUM(Msaa, "volmar_render::view::Msaa", Off, Sample2, Sample4, Sample8);

// As a tuple struct its field is positional: the debug form is MipBias(0.25) and the TypeInfo
// entry has an empty name.
struct MipBias {
  float value = 0.0f;
};
FW_REFLECT_TUPLE_STRUCT(MipBias, "volmar_render::camera::MipBias", value);

struct CameraRenderGraph {
  std::string name;
  friend bool operator==(const CameraRenderGraph&, const CameraRenderGraph&) = default;
};
FW_REFLECT_OPAQUE(CameraRenderGraph, "volmar_render::camera::CameraRenderGraph");

// Its fields bring in an enum, a struct, a list, a math type and an opaque type, so registering
// this one type drives the nested registration. It has no operator==, which is why the round trip
// below compares with reflect_eq.
struct ViewSettings {
  Msaa msaa = Msaa::Sample4;
  ColorGradingGlobal grading;
  std::vector<MipBias> biases;
  fw::Vec3 tint{1.0f, 1.0f, 1.0f};
  CameraRenderGraph graph;
};
FW_REFLECT_STRUCT(ViewSettings, "volmar_render::view::ViewSettings", msaa, grading, biases, tint, graph);

// Needs every field when built from a dynamic value.
struct Exact {
  std::int32_t a = 0;
  std::int32_t b = 0;
};
FW_REFLECT_STRUCT(Exact, "kelvo::test::Exact", a, b);
FW_REFLECT_COMPLETE(Exact);

}  // namespace volmar::view

namespace other {
// Shares its short name with the enum above under a different full path, to make the short-path
// lookup ambiguous.
struct Msaa {
  bool on = false;
};
FW_REFLECT_STRUCT(Msaa, "other_lib::Msaa", on);
}  // namespace other

FW_REFLECT_AUTO(volmar::view::MipBias);
FW_REFLECT_AUTO(volmar::view::Msaa);

namespace {

using namespace volmar::view;

TEST(TypeRegistry, auto_registered_types) {
  fw::TypeRegistry registry;
  fw::register_auto_types(registry);
  EXPECT_NE(registry.get<MipBias>(), nullptr);
  EXPECT_NE(registry.get_with_type_path("volmar_render::view::Msaa"), nullptr);
  // Not on the auto list, and nested registration goes from a type to its fields, not to the types
  // that contain it.
  EXPECT_EQ(registry.get<ViewSettings>(), nullptr);
}

TEST(Reflect, to_dynamic_and_debug_form) {
  ColorGradingGlobal g{.exposure = 1.5f, .temperature = 0.0f, .preset = "day", .lut = 3u};
  EXPECT_EQ(fw::reflect_debug(g),
            "ColorGradingGlobal { exposure: 1.5, temperature: 0.0, preset: \"day\", lut: Some(3) }");
  EXPECT_EQ(fw::reflect_debug(MipBias{0.25f}), "MipBias(0.25)");
  EXPECT_EQ(fw::reflect_debug(Msaa::Sample8), "Sample8");
  EXPECT_EQ(fw::reflect_debug(CameraRenderGraph{"core_3d"}), "CameraRenderGraph(..)");
  EXPECT_EQ(fw::reflect_debug(fw::Vec2{1.0f, 2.0f}), "Vec2 { x: 1.0, y: 2.0 }");
  EXPECT_TRUE(fw::reflect_eq(g, g));
  EXPECT_FALSE(fw::reflect_eq(g, ColorGradingGlobal{}));
  // Two separate objects, so equality has to come from their contents and not from a shared
  // address.
  EXPECT_TRUE(fw::reflect_eq(CameraRenderGraph{"a"}, CameraRenderGraph{"a"}));
}

TEST(Reflect, apply_table) {
  struct Case {
    const char* name;
    fw::DynamicValue patch;
    bool ok;
    std::string error;  // display form when it fails
  };
  fw::DynamicStruct partial{"", {}};
  partial.insert("exposure", 2.0f).insert("unknown_field", 7);
  fw::DynamicStruct bad_leaf{"", {}};
  // The literal 2.0 is a double while exposure is a float. Being the first field, it fails before
  // preset is reached.
  bad_leaf.insert("exposure", 2.0).insert("preset", "never applied");  // f64 into an f32
  fw::DynamicStruct lut_none{"", {}};
  lut_none.insert("lut", fw::DynamicEnum{"", "None", {}});
  const Case cases[] = {
      {"missing fields keep their values, unknown names are ignored", partial, true, ""},
      {"a leaf takes only its own type; the first failing field ends the apply", bad_leaf, false,
       "attempted to apply type `f64` to a type `f32`"},
      {"kinds must match", fw::DynamicList{}, false, "attempted to apply `List` to `Struct`"},
      {"optional fields take None", lut_none, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case so that one patch cannot influence the next.
    ColorGradingGlobal g{.exposure = 1.0f, .temperature = 6500.0f, .preset = "day", .lut = 4u};
    auto r = fw::apply(g, c.patch);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(fw::display(r.error()), c.error);
    }
    // No case may change these two fields, so the checks also hold for the failing patches; a
    // preset written after the exposure error would show up here.
    EXPECT_EQ(g.temperature, 6500.0f);
    EXPECT_EQ(g.preset, "day");
  }
  // The loop only proves what stays put. Here the two successful patches run on one value to show
  // that they really write: exposure goes from 1 to 2 and lut from 4 to empty.
  ColorGradingGlobal g{.exposure = 1.0f, .temperature = 6500.0f, .preset = "day", .lut = 4u};
  ASSERT_TRUE(fw::apply(g, partial).has_value());
  EXPECT_EQ(g.exposure, 2.0f);
  ASSERT_TRUE(fw::apply(g, lut_none).has_value());
  EXPECT_EQ(g.lut, std::nullopt);
}

TEST(Reflect, enums_apply_by_name_and_unknown_variants_leave_the_value) {
  Msaa m = Msaa::Sample4;
  ASSERT_TRUE(fw::apply(m, fw::DynamicEnum{"", "Off", {}}).has_value());
  EXPECT_EQ(m, Msaa::Off);
  auto r = fw::apply(m, fw::DynamicEnum{"", "Sample16", {}});
  ASSERT_FALSE(r.has_value());
  // The error names the enum by its registered path, not by its C++ name.
  EXPECT_EQ(r.error(), (fw::ApplyError{fw::ApplyError::UnknownVariant{"volmar_render::view::Msaa", "Sample16"}}));
  EXPECT_EQ(fw::display(r.error()), "variant with name `Sample16` does not exist on enum `volmar_render::view::Msaa`");
  // Still Off from the first apply, not the initial Sample4, so the failed one wrote nothing.
  EXPECT_EQ(m, Msaa::Off);
  EXPECT_EQ(fw::from_reflect<Msaa>(fw::DynamicEnum{"", "Sample8", {}}), Msaa::Sample8);
  EXPECT_EQ(fw::from_reflect<Msaa>(fw::DynamicEnum{"", "Nope", {}}), std::nullopt);
}

TEST(Reflect, opaque_accepts_only_its_own_type) {
  CameraRenderGraph graph{"core_2d"};
  ASSERT_TRUE(fw::apply(graph, fw::to_dynamic(CameraRenderGraph{"core_3d"})).has_value());
  EXPECT_EQ(graph.name, "core_3d");
  // Carries another type's id and path and two null pointers, so it has to be refused on its type,
  // before any contents are read.
  fw::DynamicOpaque foreign{fw::TypeId::of<MipBias>(), "volmar_render::camera::MipBias", nullptr, nullptr};
  auto r = fw::apply(graph, foreign);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(fw::display(r.error()),
            "attempted to apply type `volmar_render::camera::MipBias` to a type "
            "`volmar_render::camera::CameraRenderGraph`");
}

TEST(Reflect, from_reflect_defaulted_and_complete) {
  fw::DynamicStruct only_a{"", {}};
  // The literal 5 is an int and matches the 32-bit field exactly; a leaf of another type would be
  // refused.
  only_a.insert("a", 5);
  auto exact = fw::from_reflect<Exact>(only_a);
  EXPECT_EQ(exact.has_value(), false);  // Complete: b is missing
  only_a.insert("b", 6);
  exact = fw::from_reflect<Exact>(only_a);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->b, 6);

  fw::DynamicStruct some{"", {}};
  some.insert("exposure", 3.0f);
  // This type is not marked complete, so fields missing from the patch come from a
  // default-constructed value.
  auto defaulted = fw::from_reflect<ColorGradingGlobal>(some);
  ASSERT_TRUE(defaulted.has_value());
  EXPECT_EQ(defaulted->exposure, 3.0f);
  EXPECT_EQ(defaulted->preset, "neutral");  // T{}'s value
  some.insert("preset", 1);                 // present but wrong type: no value
  EXPECT_FALSE(fw::from_reflect<ColorGradingGlobal>(some).has_value());

  // Round trip through a dynamic value. The chosen floats are exact in binary, and biases, tint
  // and graph.name differ from their defaults, so a field lost on the way would be noticed.
  ViewSettings v;
  v.biases = {{0.5f}, {1.0f}};
  v.tint = fw::Vec3{0.5f, 0.25f, 1.0f};
  v.graph.name = "core_3d";
  auto back = fw::from_reflect<ViewSettings>(fw::to_dynamic(v));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(fw::reflect_eq(*back, v));
  EXPECT_EQ(back->tint.y, 0.25f);
  EXPECT_EQ(back->biases.size(), 2u);
}

TEST(TypeRegistry, lookup_by_id_path_and_short_path_with_type_data) {
  fw::TypeRegistry registry;
  fw::register_default_types(registry);
  // Recursion adds Msaa, ColorGradingGlobal with its optional, and the vector with its element
  // type. Types already present, such as Vec3, are skipped.
  registry.register_type<ViewSettings>();  // and its field types
  registry.register_type<other::Msaa>();

  const auto* by_path = registry.get_with_type_path("volmar_render::view::ColorGradingGlobal");
  ASSERT_NE(by_path, nullptr);
  EXPECT_EQ(by_path->type_id(), fw::TypeId::of<ColorGradingGlobal>());
  const fw::TypeInfo& info = by_path->info();
  EXPECT_EQ(info.kind, fw::TypeKind::Struct);
  EXPECT_EQ(info.short_path(), "ColorGradingGlobal");
  EXPECT_EQ(info.module_path(), "volmar_render::view");
  EXPECT_EQ(info.leading_segment(), "volmar_render");
  ASSERT_EQ(info.fields.size(), 4u);
  EXPECT_EQ(info.fields[0].name, "exposure");
  EXPECT_EQ(info.fields[0].type_path, "f32");
  EXPECT_EQ(info.fields[3].type_path, fw::type_path<std::optional<std::uint32_t>>());

  // Reached only as the element type of the biases vector, which shows that containers are
  // followed too.
  EXPECT_NE(registry.get<MipBias>(), nullptr);
  EXPECT_NE(registry.get_with_short_path("ViewSettings"), nullptr);
  EXPECT_EQ(registry.get_with_short_path("Msaa"), nullptr);  // two types share it
  EXPECT_NE(registry.get_with_type_path("fw::math::Vec3"), nullptr);
  EXPECT_EQ(registry.get<Msaa>()->info().variants.size(), 4u);
  // Index 2 is the position in the declaration; the enumerator's own value is 4.
  EXPECT_EQ(registry.get<Msaa>()->info().variants[2].name, "Sample4");

  // Defaults and the from-reflect hook through type-erased data.
  const auto* reg = registry.get<ColorGradingGlobal>();
  // make returns a shared_ptr<void> that still remembers how to destroy the real type. The casts
  // below are valid because this registration belongs to ColorGradingGlobal.
  auto def = reg->data<fw::ReflectDefault>()->make();
  EXPECT_EQ(static_cast<ColorGradingGlobal*>(def.get())->preset, "neutral");
  fw::DynamicStruct patch{"", {}};
  patch.insert("exposure", 9.0f);
  // Writes into the existing object through a void pointer, so the pointer must refer to the
  // registered type. from_reflect below instead builds a new object from the same patch.
  ASSERT_TRUE(reg->data<fw::ReflectFromPtr>()->apply(def.get(), patch).has_value());
  EXPECT_EQ(static_cast<ColorGradingGlobal*>(def.get())->exposure, 9.0f);
  auto built = reg->data<fw::ReflectFromReflect>()->from_reflect(patch);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(static_cast<ColorGradingGlobal*>(built.get())->exposure, 9.0f);
  EXPECT_EQ(reg->data<fw::ReflectFromPtr>()->debug(def.get()),
            "ColorGradingGlobal { exposure: 9.0, temperature: 0.0, preset: \"neutral\", lut: None }");

  // The second call finds the id and returns before visiting the fields, so nothing is added.
  const auto before = registry.size();
  registry.register_type<ViewSettings>();
  EXPECT_EQ(registry.size(), before);
}

TEST(TypeRegistry, path_helpers_shorten_generic_arguments) {
  EXPECT_EQ(fw::short_type_path("fw::asset::Handle<volmar_render::mesh::Mesh>"), "Handle<Mesh>");
  // Nested arguments are each shortened on their own, and the comma, space and brackets survive
  // unchanged.
  EXPECT_EQ(fw::short_type_path("a::B<c::D, e::F<g::H>>"), "B<D, F<H>>");
  // The separator inside the angle brackets is ignored; otherwise the result would run on into the
  // argument.
  EXPECT_EQ(fw::module_type_path("a::b::C<d::E>"), "a::b");
  EXPECT_EQ(fw::module_type_path("f32"), "");
  EXPECT_EQ(fw::leading_type_segment("volmar_render::view::Msaa"), "volmar_render");
}

}  // namespace
