/*
 * Pins down the standard material's defaults, reflected fields, conversion rules, texture
 * dependencies and preparation rules, and the type paths of the generic types built on it. The
 * reflection tests build dynamic values by hand, pass them through the construction or setter, and
 * compare the result with the defaults. Field names and indices are spelled out as literals, so
 * reordering or renaming a member fails here. Tests share no fixture; each one makes its own
 * materials, registry and asset stores.
 */
#include "kelvo/lit_renderer/standard_material.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fw/asset/assets.hpp"
#include "kelvo/lit_renderer/extended_material.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::lit_renderer {
namespace {

using fw::DynamicEnum;
using fw::DynamicStruct;
using fw::DynamicValue;

// Partly reconstructed materials fall back on these values, so a changed default also changes what
// an incomplete reflected value produces.
TEST(StandardMaterial, defaults_match_the_table) {
  const StandardMaterial m;
  EXPECT_EQ(m.base_color.to_linear(), (fw::LinearRgba{1, 1, 1, 1}));
  // The stored colour space is checked besides the value, since to_linear would give the same
  // white for a colour kept in another space.
  EXPECT_TRUE(std::holds_alternative<fw::LinearRgba>(m.base_color.value()));
  EXPECT_EQ(m.perceptual_roughness, 0.5f);
  EXPECT_EQ(m.metallic, 0.0f);
  EXPECT_EQ(m.reflectance, 0.5f);
  EXPECT_EQ(m.ior, 1.5f);
  // isinf also accepts negative infinity, so the sign is checked separately.
  EXPECT_TRUE(std::isinf(m.attenuation_distance) && m.attenuation_distance > 0);
  EXPECT_EQ(m.alpha_mode.kind, AlphaMode::Kind::Opaque);
  EXPECT_EQ(m.cull_mode, Face::Back);
  EXPECT_TRUE(m.fog_enabled);
  EXPECT_EQ(m.parallax_depth_scale, 0.1f);
  EXPECT_EQ(m.max_parallax_layer_count, 16.0f);
  EXPECT_EQ(m.parallax_mapping_method, ParallaxMappingMethod::occlusion());
  EXPECT_EQ(m.lightmap_exposure, 1.0f);
  EXPECT_EQ(m.opaque_render_method, OpaqueRendererMethod::Auto);
  EXPECT_EQ(m.deferred_lighting_pass_id, 1);
  EXPECT_EQ(m.uv_transform, Affine2::identity());
  // The identity is checked by its effect as well: a point that is off the diagonal would reveal
  // swapped axes or an added offset.
  EXPECT_EQ(m.uv_transform.transform_point({0.25f, 0.75f}), (fw::Vec2{0.25f, 0.75f}));
  EXPECT_EQ(m.emissive, (fw::LinearRgba{0, 0, 0, 1}));
  EXPECT_EQ(m.clearcoat_perceptual_roughness, 0.5f);
  EXPECT_FALSE(m.base_color_texture || m.emissive_texture || m.metallic_roughness_texture ||
               m.normal_map_texture || m.occlusion_texture || m.depth_map);
}

// The order is part of the contract because callers may address fields by index. The expected list
// is written out instead of being derived from the description, otherwise the test would compare
// the code with itself.
TEST(StandardMaterial, field_order_names_and_lookups) {
  const std::vector<std::string_view> expected = {
      "base_color", "base_color_channel", "base_color_texture", "emissive", "emissive_exposure_weight",
      "emissive_channel", "emissive_texture", "perceptual_roughness", "metallic", "metallic_roughness_channel",
      "metallic_roughness_texture", "reflectance", "specular_tint", "diffuse_transmission",
      "specular_transmission", "thickness", "ior", "attenuation_distance", "attenuation_color",
      "normal_map_channel", "normal_map_texture", "flip_normal_map_y", "occlusion_channel", "occlusion_texture",
      "clearcoat", "clearcoat_perceptual_roughness", "anisotropy_strength", "anisotropy_rotation",
      "double_sided", "unlit", "fog_enabled", "alpha_mode", "depth_bias", "sort_bias", "depth_map",
      "parallax_preserve_secondary_uv", "parallax_depth_scale", "parallax_mapping_method",
      "max_parallax_layer_count", "lightmap_exposure", "opaque_render_method", "deferred_lighting_pass_id",
      "uv_transform"};
  // Must hold before the loop: a list of the wrong length would leave fields unchecked or ask for
  // names past the end.
  ASSERT_EQ(expected.size(), STANDARD_MATERIAL_FIELD_COUNT);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(standard_material_field_name(i), expected[i]) << i;
  // 43 is the first index past the end, since the last field, uv_transform, sits at 42.
  EXPECT_FALSE(standard_material_field_name(43));

  StandardMaterial m;
  // 0.75 differs from the default 0, so the lookups below cannot pass by reading a fresh material.
  m.metallic = 0.75f;
  // Counting from base_color at 0, metallic is the ninth field and so has index 8.
  EXPECT_EQ(standard_material_field(m, 8), DynamicValue(0.75f));
  EXPECT_EQ(standard_material_field(m, "metallic"), DynamicValue(0.75f));
  EXPECT_FALSE(standard_material_field(m, 43));
  // Differs from a real name only in the case of its first letter, so it must not be found.
  EXPECT_FALSE(standard_material_field(m, "Base_color"));
  // cull_mode is a real member but is left out of the description, so by name it is as unknown as
  // a misspelling.
  EXPECT_FALSE(standard_material_field(m, "cull_mode"));
  // The expected value is typed as uint8_t because the dynamic copy keeps the field's own type; a
  // plain 1 would be an int.
  EXPECT_EQ(standard_material_field(m, "deferred_lighting_pass_id"), DynamicValue(std::uint8_t{1}));

  EXPECT_TRUE(set_standard_material_field(m, "ior", DynamicValue(1.33f)));
  EXPECT_EQ(m.ior, 1.33f);
  // The two refusals take different routes: here the name is found but a bool does not convert,
  // while on the next line the name itself is unknown.
  EXPECT_FALSE(set_standard_material_field(m, "ior", DynamicValue(true)));
  EXPECT_FALSE(set_standard_material_field(m, "IOR", DynamicValue(1.0f)));
  // Still 1.33 after both refusals, which shows that a failed set leaves the field alone.
  EXPECT_EQ(m.ior, 1.33f);
}

TEST(StandardMaterial, registration_carries_info_and_type_data) {
  fw::TypeRegistry registry;
  register_standard_material(registry);
  // The second call is deliberate: it must leave the first registration intact.
  register_standard_material(registry);
  const fw::TypeRegistration* r = registry.get_with_type_path("volmar_pbr::pbr_material::StandardMaterial");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->info().kind, fw::TypeKind::Struct);
  EXPECT_EQ(r->info().short_path(), "StandardMaterial");
  EXPECT_EQ(r->info().module_path(), "volmar_pbr::pbr_material");
  ASSERT_EQ(r->info().fields.size(), 43u);
  // Spot checks on indices 31 and 37 tie the registered order to the declaration order for two
  // types that have their own converters.
  EXPECT_EQ(r->info().fields[31].name, "alpha_mode");
  EXPECT_EQ(r->info().fields[31].type_id, fw::TypeId::of<AlphaMode>());
  EXPECT_EQ(r->info().fields[37].type_path, "volmar_pbr::parallax::ParallaxMappingMethod");
  ASSERT_NE(r->data<fw::ReflectDefault>(), nullptr);
  ASSERT_NE(r->data<fw::ReflectFromPtr>(), nullptr);
  const auto* from = r->data<fw::ReflectFromReflect>();
  ASSERT_NE(from, nullptr);

  // The registered construction keeps defaults for unconvertible fields.
  DynamicStruct s;
  // One bad and one good field together: roughness gets a bool and must stay 0.5, while metallic
  // must still become 1. A construction that stopped at the first failure would return null
  // instead.
  s.insert("perceptual_roughness", DynamicValue(true)).insert("metallic", DynamicValue(1.0f));
  // The registered function returns a shared_ptr to void, so the cast must name the type that was
  // really built.
  auto built = std::static_pointer_cast<StandardMaterial>(from->from_reflect(DynamicValue(s)));
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->perceptual_roughness, 0.5f);
  EXPECT_EQ(built->metallic, 1.0f);

  auto def = std::static_pointer_cast<StandardMaterial>(r->data<fw::ReflectDefault>()->make());
  EXPECT_EQ(def->ior, 1.5f);
  const auto* dflt = registry.get_with_type_path("volmar_pbr::material::DefaultOpaqueRendererMethod");
  ASSERT_NE(dflt, nullptr);
  ASSERT_EQ(dflt->info().fields.size(), 1u);
  EXPECT_EQ(DefaultOpaqueRendererMethod{}.value, OpaqueRendererMethod::Forward);
}

// Wraps one named value in a struct with no other fields, so whatever else appears in the built
// material must come from the defaults.
fw::DynamicValue only(std::string name, DynamicValue v) {
  DynamicStruct s;
  s.insert(std::move(name), std::move(v));
  return s;
}

TEST(StandardMaterial, construction_from_reflected_values) {
  // Only base_color: that colour, every other default.
  auto m = standard_material_from_reflect(
      only("base_color", fw::to_dynamic(fw::Color::srgb(0.2f, 0.4f, 0.6f))));
  ASSERT_TRUE(m);
  // Compared as an sRGB colour, the space it was given in.
  EXPECT_EQ(m->base_color, fw::Color::srgb(0.2f, 0.4f, 0.6f));
  EXPECT_EQ(m->perceptual_roughness, 0.5f);
  EXPECT_EQ(m->cull_mode, Face::Back);

  // Colours given as a variant by name, of any space.
  m = standard_material_from_reflect(
      only("specular_tint", DynamicEnum{"", "Hsla", {fw::to_dynamic(fw::Hsla{120, 0.5f, 0.5f, 1})}}));
  // This path goes through the variant name and then the inner record. The attenuation colour
  // below is a bare Oklaba, which is accepted without a variant around it.
  EXPECT_EQ(m->specular_tint, fw::Color(fw::Hsla{120, 0.5f, 0.5f, 1}));
  m = standard_material_from_reflect(only("attenuation_color", fw::to_dynamic(fw::Oklaba{0.5f, 0.1f, 0, 1})));
  EXPECT_EQ(m->attenuation_color, fw::Color(fw::Oklaba{0.5f, 0.1f, 0, 1}));

  // Non-struct values yield nothing.
  EXPECT_FALSE(standard_material_from_reflect(fw::DynamicList{}));
  // An enum is refused as a whole material even though its variant name would be valid for the
  // alpha_mode field.
  EXPECT_FALSE(standard_material_from_reflect(DynamicEnum{"", "Opaque", {}}));
  EXPECT_FALSE(standard_material_from_reflect(DynamicValue(1.0f)));

  // One row per conversion rule: the field to set, the value given and a predicate on the result.
  // The lambdas capture nothing, so they convert to the plain function pointer.
  struct Case {
    const char* what;
    std::string field;
    DynamicValue value;
    bool (*check)(const StandardMaterial&);
  };
  // Rows that expect a default prove that a bad value was dropped; rows with a new value prove
  // that the form is accepted. The 0.25 given as a double shows that f64 is not narrowed to the
  // float field, and the i32 5 that step counts must be unsigned.
  const std::vector<Case> cases = {
      {"bool roughness keeps 0.5", "perceptual_roughness", DynamicValue(true),
       [](const StandardMaterial& x) { return x.perceptual_roughness == 0.5f; }},
      {"f64 roughness keeps 0.5", "perceptual_roughness", DynamicValue(0.25),
       [](const StandardMaterial& x) { return x.perceptual_roughness == 0.5f; }},
      {"texture variant other than None/Some keeps none", "base_color_texture", DynamicEnum{"", "Maybe", {}},
       [](const StandardMaterial& x) { return !x.base_color_texture; }},
      {"texture Some of a float keeps none", "base_color_texture", DynamicEnum{"", "Some", {DynamicValue(1.0f)}},
       [](const StandardMaterial& x) { return !x.base_color_texture; }},
      {"texture Some of a handle", "normal_map_texture",
       DynamicEnum{"", "Some", {fw::to_dynamic(ImageHandle::from_uuid(fw::Uuid::from_u64_pair(1, 2)))}},
       [](const StandardMaterial& x) { return x.normal_map_texture.has_value(); }},
      {"alpha Mask with cutoff", "alpha_mode", DynamicEnum{"", "Mask", {DynamicValue(0.3f)}},
       [](const StandardMaterial& x) { return x.alpha_mode == AlphaMode::mask(0.3f); }},
      {"alpha Mask without a f32 keeps Opaque", "alpha_mode", DynamicEnum{"", "Mask", {DynamicValue(true)}},
       [](const StandardMaterial& x) { return x.alpha_mode.kind == AlphaMode::Kind::Opaque; }},
      {"alpha Multiply by name", "alpha_mode", DynamicEnum{"", "Multiply", {}},
       [](const StandardMaterial& x) { return x.alpha_mode.kind == AlphaMode::Kind::Multiply; }},
      {"unknown alpha keeps Opaque", "alpha_mode", DynamicEnum{"", "Glow", {}},
       [](const StandardMaterial& x) { return x.alpha_mode.kind == AlphaMode::Kind::Opaque; }},
      {"Relief with max_steps", "parallax_mapping_method",
       DynamicEnum{"", "Relief", {DynamicStruct{"", {{"max_steps", DynamicValue(std::uint32_t{5})}}}}},
       [](const StandardMaterial& x) { return x.parallax_mapping_method == ParallaxMappingMethod::relief(5); }},
      {"Relief with i32 steps keeps Occlusion", "parallax_mapping_method",
       DynamicEnum{"", "Relief", {DynamicValue(std::int32_t{5})}},
       [](const StandardMaterial& x) { return x.parallax_mapping_method == ParallaxMappingMethod::occlusion(); }},
      {"opaque method Deferred", "opaque_render_method", DynamicEnum{"", "Deferred", {}},
       [](const StandardMaterial& x) { return x.opaque_render_method == OpaqueRendererMethod::Deferred; }},
      {"uv channel Uv1", "occlusion_channel", DynamicEnum{"", "Uv1", {}},
       [](const StandardMaterial& x) { return x.occlusion_channel == UvChannel::Uv1; }},
      {"uv channel Uv2 keeps Uv0", "occlusion_channel", DynamicEnum{"", "Uv2", {}},
       [](const StandardMaterial& x) { return x.occlusion_channel == UvChannel::Uv0; }},
      {"pass id u8", "deferred_lighting_pass_id", DynamicValue(std::uint8_t{7}),
       [](const StandardMaterial& x) { return x.deferred_lighting_pass_id == 7; }},
      {"cull_mode is never read", "cull_mode", DynamicEnum{"", "None", {}},
       [](const StandardMaterial& x) { return x.cull_mode == Face::Back; }},
      {"misspelt name is ignored", "Base_color", fw::to_dynamic(fw::Color::BLACK),
       [](const StandardMaterial& x) { return x.base_color == fw::Color::linear_rgba(1, 1, 1, 1); }},
  };
  for (const auto& c : cases) {
    // Each row starts from fresh defaults, so no row depends on an earlier one.
    auto built = standard_material_from_reflect(only(c.field, c.value));
    // Construction must succeed even for rows with bad or unknown fields; only the field is
    // dropped. The assertion also guards the dereference below.
    ASSERT_TRUE(built) << c.what;
    EXPECT_TRUE(c.check(*built)) << c.what;
  }
}

// Copies a material to a dynamic struct and back. The values set differ from the defaults, so a
// field lost on the way would show up as its default.
TEST(StandardMaterial, dynamic_copy_round_trips_all_fields_but_cull_mode) {
  fw::Assets<fw::Image> images;
  StandardMaterial m;
  m.base_color = fw::Color::srgba(0.1f, 0.2f, 0.3f, 0.4f);
  m.base_color_texture = images.add(fw::Image{});
  m.emissive = {2, 3, 4, 1};
  m.alpha_mode = AlphaMode::mask(0.25f);
  m.parallax_mapping_method = ParallaxMappingMethod::relief(9);
  m.uv_transform.translation = {0.5f, -1.0f};
  m.opaque_render_method = OpaqueRendererMethod::Deferred;
  // Set to no culling on purpose: the dynamic form has no place for it, so the rebuilt material
  // must come back with Face::Back.
  m.cull_mode = std::nullopt;
  m.deferred_lighting_pass_id = 3;

  const DynamicValue d = standard_material_to_dynamic(m);
  const auto* s = d.get_if<DynamicStruct>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type_path, "volmar_pbr::pbr_material::StandardMaterial");
  ASSERT_EQ(s->fields.size(), 43u);
  // Compares each stored name with the lookup by index, so the struct's order and the index lookup
  // cannot drift apart.
  for (std::size_t i = 0; i < 43; ++i) EXPECT_EQ(s->fields[i].name, *standard_material_field_name(i));

  auto back = standard_material_from_reflect(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cull_mode, Face::Back);
  // The material has no equality operator, so the dynamic copies are compared instead. The lost
  // cull_mode does not disturb this, as neither copy contains it.
  EXPECT_EQ(standard_material_to_dynamic(*back), d);
  // The handle itself must survive the trip, so the rebuilt material refers to the same image.
  EXPECT_EQ(back->base_color_texture, m.base_color_texture);
}

TEST(StandardMaterial, dependencies_in_field_order_only_for_strong_handles) {
  fw::Assets<fw::Image> images;
  std::vector<ImageHandle> h;
  // Six separate images give six distinct ids, which lets the check below detect a wrong order as
  // well as a wrong count.
  for (int i = 0; i < 6; ++i) h.push_back(images.add(fw::Image{}));
  StandardMaterial m;
  // Set in an order different from the visiting order.
  m.depth_map = h[5];
  m.occlusion_texture = h[4];
  m.normal_map_texture = h[3];
  m.metallic_roughness_texture = h[2];
  m.emissive_texture = h[1];
  m.base_color_texture = h[0];
  std::vector<fw::UntypedAssetId> seen;
  visit_dependencies(m, [&](const fw::UntypedAssetId& id) { seen.push_back(id); });
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // h is numbered in visiting order: 0 is base_color and 5 is depth_map. The position in seen
    // must match despite the reversed assignment above.
    EXPECT_EQ(seen[i], h[i].untyped_id());
    EXPECT_TRUE(seen[i].is<fw::Image>());
  }

  // All six textures are set here, so an empty result comes from the kind of handle and not from
  // missing textures.
  StandardMaterial uuids;
  for (auto* t : {&uuids.base_color_texture, &uuids.emissive_texture, &uuids.metallic_roughness_texture,
                  &uuids.normal_map_texture, &uuids.occlusion_texture, &uuids.depth_map})
    *t = ImageHandle::from_uuid(fw::Uuid::from_u64_pair(7, 9));
  // The six ids from the first visit must go, or the emptiness check would fail on them.
  seen.clear();
  visit_dependencies(uuids, [&](const fw::UntypedAssetId& id) { seen.push_back(id); });
  EXPECT_TRUE(seen.empty());

  // An extended material reports its base's dependencies.
  struct NoDeps {};
  // The extension is an empty struct with no textures of its own, so all six reported ids must
  // come from the base m.
  ExtendedMaterial<StandardMaterial, NoDeps> ext{m, {}};
  seen.clear();
  visit_dependencies(ext, [&](const fw::UntypedAssetId& id) { seen.push_back(id); });
  EXPECT_EQ(seen.size(), 6u);
}

// Covers two decisions: which list a material is drawn in and which opaque method applies,
// followed by the sum that gives the ordering bias.
TEST(StandardMaterial, phase_and_effective_method) {
  struct Case {
    AlphaMode alpha;
    float specular_transmission;
    MaterialPhase phase;
  };
  using K = AlphaMode::Kind;
  // The first two rows differ only in transmission and show it overriding the mask. Rows with 0
  // then go through the seven alpha kinds, with AlphaToCoverage landing among the opaque ones.
  const Case cases[] = {
      {AlphaMode::mask(0.5f), 0.5f, MaterialPhase::Transmissive},
      {AlphaMode::mask(0.5f), 0.0f, MaterialPhase::AlphaMask},
      {AlphaMode::of(K::Blend), 0.1f, MaterialPhase::Transmissive},
      {AlphaMode::of(K::Opaque), 0.0f, MaterialPhase::Opaque},
      {AlphaMode::of(K::AlphaToCoverage), 0.0f, MaterialPhase::Opaque},
      {AlphaMode::of(K::Blend), 0.0f, MaterialPhase::Transparent},
      {AlphaMode::of(K::Premultiplied), 0.0f, MaterialPhase::Transparent},
      {AlphaMode::of(K::Add), 0.0f, MaterialPhase::Transparent},
      {AlphaMode::of(K::Multiply), 0.0f, MaterialPhase::Transparent},
  };
  for (const auto& c : cases) {
    StandardMaterial m;
    m.alpha_mode = c.alpha;
    m.specular_transmission = c.specular_transmission;
    EXPECT_EQ(material_phase(m), c.phase) << fw::enum_name(c.alpha.kind) << " " << c.specular_transmission;
  }

  using O = OpaqueRendererMethod;
  struct MethodCase {
    O set;
    float diffuse;
    O renderer_default;
    O expected;
  };
  // With Auto, transmission 0.25 forces Forward even when the default is Deferred; at 0 the
  // default is taken as it is. The last two rows pair an explicit method with the opposite
  // default, which must not win.
  const MethodCase methods[] = {
      {O::Auto, 0.25f, O::Deferred, O::Forward}, {O::Auto, 0.0f, O::Deferred, O::Deferred},
      {O::Auto, 0.0f, O::Forward, O::Forward},   {O::Deferred, 0.25f, O::Forward, O::Deferred},
      {O::Forward, 0.0f, O::Deferred, O::Forward},
  };
  for (const auto& c : methods) {
    // A new material for each row keeps the previous row's settings out.
    StandardMaterial m;
    m.opaque_render_method = c.set;
    m.diffuse_transmission = c.diffuse;
    EXPECT_EQ(effective_opaque_method(m, c.renderer_default), c.expected);
  }
  StandardMaterial m;
  m.depth_bias = 2.0f;
  m.sort_bias = 0.5f;
  // 2 + 0.5 is exact in binary floating point, so plain equality is enough.
  EXPECT_EQ(prepared_depth_bias(m), 2.5f);
}

TEST(MeshMaterial, type_paths_name_their_arguments) {
  EXPECT_EQ(fw::type_path<MeshMaterial3d<StandardMaterial>>(),
            "volmar_pbr::mesh_material::MeshMaterial3d<volmar_pbr::pbr_material::StandardMaterial>");
  struct Ext {};
  using Extended = ExtendedMaterial<StandardMaterial, Ext>;
  // Ext is a local type that declares no path, so only the part before its name is compared. The
  // trailing comma and space also check the separator between arguments.
  EXPECT_TRUE(fw::type_path<Extended>().starts_with(
      "volmar_pbr::extended_material::ExtendedMaterial<volmar_pbr::pbr_material::StandardMaterial, "));
  fw::Assets<StandardMaterial> materials;
  // The component wraps the handle returned by add, and its id must lead back to the stored
  // material.
  MeshMaterial3d<StandardMaterial> mm{materials.add(StandardMaterial{})};
  // A null result must end the test here, because the next line dereferences it.
  ASSERT_NE(materials.get(mm.id()), nullptr);
  EXPECT_EQ(materials.get(mm.id())->ior, 1.5f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
