// Vehicle optics as tables: response x state -> material, the extension
// values, lens tints, optics rows, impact kinds, the finishes cache and
// mounting.

#include "kelvo/game/vehicle/vehicle_optics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/impact_surfaces/impact_surface.hpp"
#include "kelvo/game/render_assets/baked_texture_pack.hpp"
#include "kelvo/game/vehicle/vehicle_materials.hpp"
#include "kelvo/game/vehicle/vehicle_parts.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::vehicle {
namespace {

using lit_renderer::AlphaMode;
using lit_renderer::OpaqueRendererMethod;
using lit_renderer::StandardMaterial;

// The values is_lens accepts: response_c 1 and response_d 1.49. Roughness 0.4 lies above the clamp
// range of 0.16 to 0.28, so the effect of the clamp can be seen.
SurfaceResponse lens() {
  return {.part_roughness = 0.4f, .part_metallic = 0.0f, .response_a = 0.5f, .response_b = 0.5f, .response_c = 1.0f,
          .response_d = 1.49f};
}
// flag_7 is what marks the part as glass; the opacity goes in through response_c.
SurfaceResponse glass(float opacity) {
  return {.part_roughness = 0.1f, .response_c = opacity, .response_d = 1.5f, .flag_7 = 1};
}
SurfaceResponse lamp(std::uint8_t variant) {
  return {.part_roughness = 0.3f, .response_c = 1.0f, .response_d = 1.5f, .variant = variant};
}
SurfaceResponse paint() {
  return {.part_roughness = 0.5f, .part_metallic = 0.6f, .response_a = 0.8f, .response_b = 0.2f, .response_c = 1.0f,
          .response_d = 1.5f};
}

// The order matters: the first call builds the material from the response alone, the second
// changes it in place for the given state. Variants 1, 2 and 6 glow in the part colour passed as
// the last argument.
StandardMaterial prepared(const SurfaceResponse& r, const VehicleOpticsState& s, fw::Vec3 colour = {1, 1, 1}) {
  StandardMaterial m = vehicle_base_material(r);
  apply_optics_state(s, m, r, colour);
  return m;
}

void expect_emission(const StandardMaterial& m, float r, float g, float b) {
  EXPECT_NEAR(m.emissive.red, r, 1e-6f);
  EXPECT_NEAR(m.emissive.green, g, 1e-6f);
  EXPECT_NEAR(m.emissive.blue, b, 1e-6f);
  EXPECT_EQ(m.emissive.alpha, 1.0f);
}

TEST(VehicleOptics, terms_of_responses) {
  EXPECT_TRUE(is_lens(lens()));
  // Each change breaks one term by a tiny amount, 0.0002 in response_d or 0.001 in response_c, to
  // show how narrow the match is.
  auto off = lens();
  off.response_d = 1.4902f;
  EXPECT_FALSE(is_lens(off));
  off = lens();
  off.response_c = 0.999f;
  EXPECT_FALSE(is_lens(off));
  EXPECT_FALSE(is_lens(glass(1.0f)));
  // Glass opacity is capped at 0.25: 0.9 comes down to it, 0.1 stays. A part without the glass
  // flag keeps its 1.
  EXPECT_EQ(effective_opacity(glass(0.9f)), 0.25f);
  EXPECT_EQ(effective_opacity(glass(0.1f)), 0.1f);
  EXPECT_EQ(effective_opacity(lamp(1)), 1.0f);
}

TEST(VehicleOptics, base_material) {
  const StandardMaterial m = vehicle_base_material(glass(0.9f));
  EXPECT_EQ(m.base_color.to_linear(), (fw::LinearRgba{1, 1, 1, 0.25f}));
  EXPECT_EQ(m.alpha_mode.kind, AlphaMode::Kind::Blend);
  // This is 2.5 * (ior - 1) / (ior + 1) for an index of 1.5, which gives 0.5.
  EXPECT_NEAR(m.reflectance, 2.5f * 0.5f / 2.5f, 1e-6f);
  EXPECT_EQ(m.ior, 1.5f);
  EXPECT_EQ(m.opaque_render_method, OpaqueRendererMethod::Forward);
  EXPECT_EQ(m.cull_mode, lit_renderer::Face::Back);
  auto two_sided = paint();
  two_sided.flag_0 = 1;
  const StandardMaterial d = vehicle_base_material(two_sided);
  EXPECT_TRUE(d.double_sided);
  EXPECT_EQ(d.cull_mode, std::nullopt);
  EXPECT_EQ(d.alpha_mode.kind, AlphaMode::Kind::Opaque);
  EXPECT_EQ(d.metallic, 0.6f);
  EXPECT_EQ(d.clearcoat, 0.8f);
}

TEST(VehicleOptics, response_times_state_gives_the_material) {
  // The checks below are plain function pointers and cannot capture this colour, so its components
  // are written out in them as 0.5, 0.25 and 1. Change both together.
  const fw::Vec3 colour{0.5f, 0.25f, 1.0f};
  struct Case {
    const char* what;
    SurfaceResponse r;
    VehicleOpticsState s;
    void (*check)(const StandardMaterial&);
  };
  // State fields that a row leaves out are zero. Variants 1, 2 and 6 glow in the part colour times
  // a strength, so variant 1 bright gives 0.5 * 4.9 = 2.45 in red; 3, 4, 7, 8 and 9 have fixed
  // colours. For variant 9 the brake colour wins over the lamp colour, and a lamps byte of 2 does
  // not light it.
  const std::vector<Case> cases = {
      {"clamped lens", lens(), {.deferred_glass = 1, .lens_clamp = 1, .lamps_on = 1},
       [](const StandardMaterial& m) {
         EXPECT_EQ(m.perceptual_roughness, 0.28f);  // min(0.4, clamp(0.5, 0.16, 0.28))
         expect_emission(m, 0, 0, 0);
         EXPECT_EQ(m.opaque_render_method, OpaqueRendererMethod::Deferred);
         EXPECT_EQ(m.alpha_mode.kind, AlphaMode::Kind::Opaque);
       }},
      {"lens without clamp keeps roughness", lens(), {.deferred_glass = 1},
       [](const StandardMaterial& m) { EXPECT_EQ(m.perceptual_roughness, 0.4f); }},
      {"glass blended", glass(0.9f), {},
       [](const StandardMaterial& m) {
         EXPECT_EQ(m.alpha_mode.kind, AlphaMode::Kind::Blend);
         EXPECT_EQ(m.opaque_render_method, OpaqueRendererMethod::Forward);
       }},
      {"glass masked when deferred", glass(0.9f), {.deferred_glass = 1},
       [](const StandardMaterial& m) {
         // A deferred pass keeps one surface per pixel and cannot blend, so the glass turns into a
         // mask. With alpha 0.25 against the cutoff 0.001 the pane is kept, not cut away.
         EXPECT_EQ(m.alpha_mode, AlphaMode::mask(0.001f));
         EXPECT_EQ(m.opaque_render_method, OpaqueRendererMethod::Deferred);
       }},
      {"wet coated paint", paint(), {.wet = 1},
       [](const StandardMaterial& m) {
         // Wetness makes a coated part smoother: 0.5 becomes 0.43, and the coat goes from 0.2 to
         // 0.142. The uncoated part further down keeps its roughness.
         EXPECT_NEAR(m.perceptual_roughness, 0.5f * 0.86f, 1e-7f);
         EXPECT_NEAR(m.clearcoat_perceptual_roughness, 0.2f * 0.71f, 1e-7f);
       }},
      {"dry paint", paint(), {},
       [](const StandardMaterial& m) {
         EXPECT_EQ(m.perceptual_roughness, 0.5f);
         EXPECT_EQ(m.clearcoat_perceptual_roughness, 0.2f);
       }},
      {"wet uncoated keeps roughness", lamp(0), {.wet = 1},
       [](const StandardMaterial& m) { EXPECT_EQ(m.perceptual_roughness, 0.3f); }},
      {"variant 1 bright", lamp(1), {.lamps_on = 1, .lamps_bright = 1},
       [](const StandardMaterial& m) { expect_emission(m, 0.5f * 4.9f, 0.25f * 4.9f, 4.9f); }},
      {"variant 1 dim", lamp(1), {.lamps_on = 1},
       [](const StandardMaterial& m) { expect_emission(m, 0.5f * 3.7f, 0.25f * 3.7f, 3.7f); }},
      {"variant 1 off", lamp(1), {.lamps_bright = 1}, [](const StandardMaterial& m) { expect_emission(m, 0, 0, 0); }},
      {"variant 2 bright", lamp(2), {.lamps_on = 1, .lamps_bright = 1},
       [](const StandardMaterial& m) { expect_emission(m, 0.5f * 5.2f, 0.25f * 5.2f, 5.2f); }},
      {"variant 3", lamp(3), {.lamps_on = 1}, [](const StandardMaterial& m) { expect_emission(m, 1.02f, 0.019f, 0.012f); }},
      {"variant 4 braking", lamp(4), {.braking = 1},
       [](const StandardMaterial& m) { expect_emission(m, 4.3f, 0.054f, 0.029f); }},
      {"variant 6 dim", lamp(6), {.lamps_on = 1},
       [](const StandardMaterial& m) { expect_emission(m, 0.5f * 1.75f, 0.25f * 1.75f, 1.75f); }},
      {"variant 7 left signal", lamp(7), {.turn_signal = -1},
       [](const StandardMaterial& m) { expect_emission(m, 3.2f, 0.73f, 0.019f); }},
      {"variant 8 dark on left signal", lamp(8), {.turn_signal = -1},
       [](const StandardMaterial& m) { expect_emission(m, 0, 0, 0); }},
      {"variant 8 right signal", lamp(8), {.turn_signal = 1},
       [](const StandardMaterial& m) { expect_emission(m, 3.2f, 0.73f, 0.019f); }},
      {"variant 9 braking and lamps", lamp(9), {.lamps_on = 1, .braking = 1},
       [](const StandardMaterial& m) { expect_emission(m, 4.3f, 0.054f, 0.029f); }},
      {"variant 9 lamps only", lamp(9), {.lamps_on = 1},
       [](const StandardMaterial& m) { expect_emission(m, 0.74f, 0.014f, 0.009f); }},
      {"variant 9 lamps byte 2 is not on", lamp(9), {.lamps_on = 2}, [](const StandardMaterial& m) { expect_emission(m, 0, 0, 0); }},
      {"variant 5 never lit", lamp(5), {.lamps_on = 1, .braking = 1},
       [](const StandardMaterial& m) { expect_emission(m, 0, 0, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(prepared(c.r, c.s, colour));
  }
}

TEST(VehicleOptics, extension_values) {
  // The same object is filled several times, so each fill has to overwrite what the one before it
  // left.
  Reflections ext;
  VehicleOpticsState s{.environment = 4, .view_a = 2, .view_b = 5, .view_mix = 10, .view_detail = 10, .view_strength = 20};
  fill_view_values(ext, s, glass(0.5f));
  const float visibility = (0.76f * 0.5f + 0.24f) * (0.06f * 1.0f + 0.13f);
  EXPECT_NEAR(ext.blend.x, 0.75f, 1e-6f);
  EXPECT_NEAR(ext.blend.y, 0.25f, 1e-6f);
  EXPECT_NEAR(ext.blend.w, visibility, 1e-6f);
  EXPECT_NEAR(ext.response.x, 0.73f, 1e-6f);
  EXPECT_NEAR(ext.response.y, 0.84f, 1e-6f);
  EXPECT_NEAR(ext.response.z, 1.0f, 1e-6f);
  EXPECT_EQ(ext.response.w, 1.0f);
  EXPECT_EQ(ext.probe_layers, (fw::Vec4{2, 5, 0, 1.4f}));
  // Both views are now 2 and the response changes to paint, so the blend strength of 0.62 * 0.19 =
  // 0.1178 from before has to drop to 0.
  s.view_b = 2;
  fill_view_values(ext, s, paint());
  EXPECT_EQ(ext.blend.w, 0.0f);  // the same view twice: nothing to show
  EXPECT_EQ(ext.response.w, 0.0f);

  auto classed = glass(0.9f);
  classed.class_ = 3;
  fill_optics_values(ext, classed);
  // In order: the class, response_d, the capped opacity (0.9 becomes 0.25) and 1 for glass. Paint
  // has class 0, full opacity and 0 at the end.
  EXPECT_EQ(ext.optics, (fw::Vec4{3, 1.5f, 0.25f, 1}));
  fill_optics_values(ext, paint());
  EXPECT_EQ(ext.optics, (fw::Vec4{0, 1.5f, 1, 0}));
}

TEST(VehicleOptics, lens_tint) {
  fw::Mesh mesh;
  mesh.insert_attribute(fw::mesh_attributes::COLOR,
                        fw::VertexAttributeValues::float32x4({fw::Vec4{0.5f, 0.0f, 1.0f, 1.0f}}));
  // Bit 0 turns the tint on; the next three bytes are red, green and blue in sRGB, here 255, 128
  // and 0.
  const std::uint32_t code = 1u | (255u << 8) | (128u << 16) | (0u << 24);
  const fw::LinearRgba t = lens_tint(code, &mesh);
  // The tint is divided by the vertex colour, 1 / 0.5 = 2, so that the product of the two is the
  // asked colour again.
  EXPECT_NEAR(t.red, 1.0f / 0.5f, 1e-6f);
  // A vertex colour of 0 is replaced by 1/65535, so the result is about 14146. Floats of that size
  // are about 0.001 apart, hence the wider tolerance.
  EXPECT_NEAR(t.green, fw::srgb_to_linear(128.0f / 255.0f) * 65535.0f, 1e-2f);
  EXPECT_EQ(t.blue, 0.0f);
  EXPECT_EQ(t.alpha, 1.0f);
  EXPECT_EQ(lens_tint(code & ~1u, &mesh), (fw::LinearRgba{1, 1, 1, 1}));
  EXPECT_EQ(lens_tint(code, nullptr), (fw::LinearRgba{1, 1, 1, 1}));
  fw::Mesh no_colours;
  EXPECT_EQ(lens_tint(code, &no_colours), (fw::LinearRgba{1, 1, 1, 1}));
  // This mesh has colours, but they are kept for the render world only, so the tint falls back to
  // white as if there were none.
  fw::Mesh render_only(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::RENDER_WORLD);
  render_only.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4({fw::Vec4{1, 1, 1, 1}}));
  EXPECT_EQ(lens_tint(code, &render_only), (fw::LinearRgba{1, 1, 1, 1}));
}

TEST(VehicleOptics, optics_rows_and_impact_kinds) {
  EXPECT_EQ(optics_texture_row(0), std::nullopt);
  EXPECT_EQ(optics_texture_row(11), std::nullopt);
  EXPECT_EQ(optics_texture_row(12), std::nullopt);
  EXPECT_EQ(optics_texture_row(15), std::nullopt);
  // The row is 97 plus the class: 16 gives 113, 13 gives 110 and 1 gives 98. Class 0 and the gaps
  // at 11, 12 and 15 have no row.
  EXPECT_EQ(optics_texture_row(16), 113u);
  EXPECT_EQ(optics_texture_row(13), 110u);
  EXPECT_EQ(optics_texture_row(1), 98u);
  // Class 9's row is present; a row the pack lacks (97 + 12 = 109) falls back to 97.
  EXPECT_EQ(optics_texture_image(106).width(), 128u);
  EXPECT_EQ(optics_texture_image(109).data, optics_texture_image(97).data);

  EXPECT_EQ(vehicle_impact_kind(glass(0.9f)), 4);
  EXPECT_EQ(vehicle_impact_kind(lamp(2)), 4);
  EXPECT_EQ(vehicle_impact_kind(paint()), 5);
  auto metal = paint();
  // From here one term changes at a time: with response_a down to 0.1 the kind is 6, with metallic
  // 0.2 as well it is 7, and response_c 0.97 on top of that gives 4, the same kind as glass.
  metal.response_a = 0.1f;
  EXPECT_EQ(vehicle_impact_kind(metal), 6);
  metal.part_metallic = 0.2f;
  EXPECT_EQ(vehicle_impact_kind(metal), 7);
  auto almost = metal;
  almost.response_c = 0.97f;
  EXPECT_EQ(vehicle_impact_kind(almost), 4);
}

// ---------------------------------------------------------------- cache and mounting

struct Rig {
  fw::Assets<fw::Image> images;
  fw::Assets<VehicleMaterial> materials;
  fw::Assets<fw::Mesh> meshes;
  // Holds the material cache, which lives across mounts; that lets one test mount two cars and
  // look for reuse.
  VehicleMaterials vm;
  fw::World world;
  fw::CommandQueue queue;
  // This list and the two below are parallel, one entry per part in the same order; add() extends
  // them together.
  std::vector<fw::Handle<fw::Mesh>> parts;
  std::vector<SurfaceResponse> responses;
  std::vector<std::shared_ptr<const impact_surfaces::PartSurfaceMesh>> surfaces;

  // Each call adds a new mesh, so each part has its own cache key. The vertex colour is 0.5 grey,
  // which a lens tint has to divide out, and the surface is one triangle, or null for a part
  // without a ray-test mesh.
  void add(const SurfaceResponse& r, bool with_surface = true) {
    fw::Mesh m;
    m.insert_attribute(fw::mesh_attributes::COLOR, fw::VertexAttributeValues::float32x4({fw::Vec4{0.5f, 0.5f, 0.5f, 1}}));
    parts.push_back(meshes.add(std::move(m)));
    responses.push_back(r);
    const std::vector<fw::Vec3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    surfaces.push_back(with_surface ? impact_surfaces::make_part_surface_mesh(p, std::vector<std::uint32_t>{0, 1, 2})
                                    : nullptr);
  }
  bool mount(const MountOptions& options, bool with_responses = true) {
    fw::Commands commands(queue, world.entities());
    const fw::Entity car = commands.spawn_empty().id();
    vehicle_entity = car;
    const bool ok = mount_vehicle_meshes(vm, commands, car, {images, materials, meshes},
                                         {parts, with_responses ? &responses : nullptr, surfaces}, options);
    // Applied after a failed mount too, so a test can see that no mesh was spawned.
    world.apply_commands(queue);
    return ok;
  }
  // Searches the whole world, so after a second mount the result covers both cars.
  template <class C>
  std::vector<fw::Entity> with() {
    std::vector<fw::Entity> out;
    auto state = world.query<fw::Entity, fw::With<C>>();
    fw::Query<fw::Entity, fw::With<C>> query(world, state, {}, world.change_tick());
    for (fw::Entity e : query) out.push_back(e);
    return out;
  }
  fw::Entity vehicle_entity;
};

TEST(VehicleParts, mount_modes_and_markers) {
  Rig rig;
  rig.add(glass(0.9f));
  auto classed = lamp(2);
  classed.class_ = 13;
  rig.add(classed);
  rig.add(paint(), false);
  EXPECT_FALSE(rig.mount({}, false));
  EXPECT_TRUE(rig.with<fw::Mesh3d>().empty());

  ASSERT_TRUE(rig.mount({.mode = MountMode::Deformable, .city_views = {}}));
  EXPECT_EQ(rig.with<fw::Mesh3d>().size(), 3u);
  EXPECT_EQ(rig.with<VehicleWindow>().size(), 1u);
  EXPECT_EQ(rig.with<fw::NotShadowCaster>().size(), 1u);
  EXPECT_EQ(rig.with<DeformablePanel>().size(), 2u);  // not the glass
  const auto impacts = rig.with<impact_surfaces::ImpactSurface>();
  ASSERT_EQ(impacts.size(), 2u);  // the paint part has no ray-test mesh
  for (fw::Entity e : impacts) {
    EXPECT_TRUE(rig.world.get<impact_surfaces::ImpactSurface>(e)->vehicle);
    // Both are kind 4: the glass by its flag, the lamp by its variant.
    EXPECT_EQ(rig.world.get<impact_surfaces::ImpactSurface>(e)->kind, 4);
    EXPECT_EQ(rig.world.get<fw::ChildOf>(e)->parent, rig.vehicle_entity);
  }
  EXPECT_EQ(rig.vm.materials.size(), 3u);
  EXPECT_EQ(rig.vm.optics_textures.count(13), 1u);
  // The class-13 lamp carries row 110 as its normal map.
  const PartKey lamp_key{.mesh = rig.parts[1].id()};
  const VehicleMaterial* lamp_material = rig.materials.get(rig.vm.materials.at(lamp_key).material);
  ASSERT_TRUE(lamp_material && lamp_material->base.normal_map_texture);
  EXPECT_EQ(rig.images.get(*lamp_material->base.normal_map_texture)->data,
            render_assets::baked_image(110, false, false)->data);

  // A second vehicle with the same parts reuses the cached materials.
  ASSERT_TRUE(rig.mount({.mode = MountMode::Plain, .city_views = {}}));
  // Still one per part: the mount mode is not part of the cache key, so the Plain mount finds what
  // the Deformable one made.
  EXPECT_EQ(rig.vm.materials.size(), 3u);
  EXPECT_EQ(rig.materials.len(), 3u);
}

TEST(VehicleParts, peers_get_tinted_lenses_and_lit_signal_copies) {
  Rig rig;
  rig.add(lens());
  rig.add(lamp(7));
  rig.add(lamp(8));
  const std::uint32_t code = 1u | (200u << 8);
  ASSERT_TRUE(rig.mount({.mode = MountMode::Peer, .lens_tint = true, .tint_code = code, .peer_signal_lamps = true, .city_views = {}}));
  EXPECT_EQ(rig.with<PeerVehicleMesh>().size(), 3u);
  EXPECT_TRUE(rig.with<DeformablePanel>().empty());
  // The tint is part of the key, so peers with different codes do not share a lens material.
  const PartKey lens_key{.mesh = rig.parts[0].id(), .lens_tint = true, .tint_code = code};
  ASSERT_EQ(rig.vm.materials.count(lens_key), 1u);
  EXPECT_EQ(rig.materials.get(rig.vm.materials.at(lens_key).material)->base.base_color.to_linear(),
            lens_tint(code, rig.meshes.get(rig.parts[0].id())));
  const auto lamps = rig.with<PeerSignalLamp>();
  ASSERT_EQ(lamps.size(), 2u);
  for (fw::Entity e : lamps) {
    const PeerSignalLamp* l = rig.world.get<PeerSignalLamp>(e);
    const VehicleMaterial* copy = rig.materials.get(l->lit_material);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->base.emissive.red, 3.2f);  // always lit
  }

  // Finishes: the state flips the signal; the copies stay lit.
  VehicleOpticsState state{.turn_signal = 1};
  apply_material_finishes(rig.vm, state, rig.materials);
  const PartKey left{.mesh = rig.parts[1].id()};
  // Variant 7 glows at turn_signal -1 only, so the value 1 leaves this lamp dark while its copy
  // keeps 3.2.
  EXPECT_EQ(rig.materials.get(rig.vm.materials.at(left).material)->base.emissive.red, 0.0f);
  EXPECT_EQ(rig.materials.get(rig.vm.lamp_copies.at(left))->base.emissive.red, 3.2f);
  // Same state again: nothing is touched.
  rig.materials.get_mut(rig.vm.materials.at(left).material)->base.emissive.red = 42.0f;
  // The marker 42 would be overwritten if the finishes were applied again, but an unchanged state
  // skips the work. A material edited directly therefore keeps the edit until the state changes.
  apply_material_finishes(rig.vm, state, rig.materials);
  EXPECT_EQ(rig.materials.get(rig.vm.materials.at(left).material)->base.emissive.red, 42.0f);

  // Re-tint: lenses follow the new code.
  retint_lenses(rig.vm.materials, 0, rig.meshes, rig.materials);
  // Code 0 has bit 0 clear, which gives white. The entry is still found under the old code: a
  // re-tint changes the material, not its key.
  EXPECT_EQ(rig.materials.get(rig.vm.materials.at(lens_key).material)->base.base_color.to_linear(),
            (fw::LinearRgba{1, 1, 1, 1}));
}

}  // namespace
}  // namespace kelvo::game::vehicle
