// glTF files with the standard-material handler: "/std" sub-assets of every
// material and of the default one, MeshMaterial3d on each primitive entity,
// and the conversion's copied and fixed fields.

#include "kelvo/lit_renderer/gltf/gltf_standard_material.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/gltf/gltf_loader.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::lit_renderer {
namespace {

// One node whose mesh has three triangle primitives: material 0, material
// 1 and none. The positions are in "tri.bin" beside the file.
constexpr const char* TWO_MATERIALS_GLTF = R"({
  "asset": {"version": "2.0"},
  "buffers": [{"uri": "tri.bin", "byteLength": 36}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36, "target": 34962}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [1, 1, 0]}],
  "materials": [
    {"name": "red", "pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1], "metallicFactor": 0.25}},
    {"name": "glass", "alphaMode": "MASK", "alphaCutoff": 0.3, "doubleSided": true}
  ],
  "meshes": [{"name": "Tri", "primitives": [
    {"attributes": {"POSITION": 0}, "material": 0},
    {"attributes": {"POSITION": 0}, "material": 1},
    {"attributes": {"POSITION": 0}}
  ]}],
  "nodes": [{"name": "tri", "mesh": 0}],
  "scenes": [{"nodes": [0]}],
  "scene": 0
})";

// The corners (0,0,0), (1,0,0) and (0,1,0) as raw floats: 9 values of 4 bytes make the 36 bytes
// that the buffer and its view declare. Changing the corner count means changing byteLength, count
// and the min/max in the JSON with it.
std::vector<std::byte> triangle_bytes() {
  const float p[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  std::vector<std::byte> out(sizeof(p));
  std::memcpy(out.data(), p, sizeof(p));
  return out;
}

// Builds an app that can load the two-material file, with or without the handler. GltfPlugin has
// to be added before the handler is registered, because registration needs the handler list to
// exist already.
fw::App gltf_app(bool handler) {
  fw::App app;
  fw::AssetPlugin plugin;
  // With load tasks run inline, the fixed number of updates in spawn_primitives is enough and no
  // test has to wait for another thread.
  plugin.server_settings.inline_tasks = true;
  app.add_plugins(std::move(plugin), fw::GltfPlugin{});
  // Registered in both variants, so the test without the handler can still read the material store
  // and find it empty.
  fw::init_asset<StandardMaterial>(app);
  if (handler) register_gltf_standard_material_handler(app);
  // Both assets share the source folder "test", so the relative uri "tri.bin" resolves next to
  // two.gltf.
  fw::embedded_asset(app, "test", "tri.bin", triangle_bytes());
  fw::embedded_asset(app, "test", "two.gltf", std::string_view(TWO_MATERIALS_GLTF));
  return app;
}

// Looks at direct children only and returns the first whose name matches. Children without a Name
// are passed over, and a parent without a Children component gives nullopt, the same as no match.
std::optional<fw::Entity> child_named(fw::World& w, fw::Entity parent, std::string_view name) {
  const auto* children = w.get<fw::Children>(parent);
  if (!children) return std::nullopt;
  for (fw::Entity c : *children) {
    const auto* n = w.get<fw::Name>(c);
    if (n && n->as_str() == name) return c;
  }
  return std::nullopt;
}

// The spawned primitive entities of the file's scene, in primitive order.
std::vector<fw::Entity> spawn_primitives(fw::App& app) {
  const auto& server = app.world().resource<fw::AssetServer>();
  const auto scene = server.load<fw::Scene>("embedded://test/two.gltf#Scene0");
  fw::World& w = app.world();
  const fw::Entity root = w.spawn(fw::SceneRoot{scene}).id();
  // The scene's entities are looked up only after both updates, since spawning the root by itself
  // creates no children.
  app.update();
  app.update();
  std::vector<fw::Entity> out;
  const auto node = child_named(w, root, "tri");
  // A missing node yields an empty list, which the callers' size check reports before they index
  // into it.
  if (!node) return out;
  // Primitives are named after the mesh plus their index, "Tri.0" to "Tri.2". One that is missing
  // is left out and shortens the list, so an index matches its primitive only when the size is 3.
  for (int j = 0; j < 3; ++j)
    if (auto p = child_named(w, *node, "Tri." + std::to_string(j))) out.push_back(*p);
  return out;
}

// The third primitive names no material, so its expected label is that of the default material.
// The order of the labels follows the order of the primitives in the JSON.
TEST(GltfStandardMaterialHandler, two_materials_and_a_primitive_without_one_get_std_sub_assets_and_the_default) {
  fw::App app = gltf_app(true);
  const std::vector<fw::Entity> primitives = spawn_primitives(app);
  ASSERT_EQ(primitives.size(), 3u);
  const auto& server = app.world().resource<fw::AssetServer>();
  const auto& materials = app.world().resource<fw::Assets<StandardMaterial>>();
  const char* labels[3] = {"Material0/std", "Material1/std", "DefaultMaterial/std"};
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(labels[j]);
    // Loading by the labelled path gives the handle of that sub-asset, so equal ids show that the
    // primitive refers to the stored material itself and not to an equal copy.
    const auto expected = server.load<StandardMaterial>(std::string("embedded://test/two.gltf#") + labels[j]);
    const auto* assigned = app.world().get<MeshMaterial3d<StandardMaterial>>(primitives[j]);
    ASSERT_NE(assigned, nullptr);
    EXPECT_EQ(assigned->id(), expected.id());
    ASSERT_NE(materials.get(expected.id()), nullptr);
  }
  // Two materials from the file plus the default one; a larger count would mean that a conversion
  // was stored more than once.
  EXPECT_EQ(materials.len(), 3u);
  const StandardMaterial& red = *materials.get(app.world().get<MeshMaterial3d<StandardMaterial>>(primitives[0])->id());
  EXPECT_EQ(red.base_color, fw::Color(fw::LinearRgba{1, 0, 0, 1}));
  EXPECT_EQ(red.metallic, 0.25f);
  const StandardMaterial& glass = *materials.get(app.world().get<MeshMaterial3d<StandardMaterial>>(primitives[1])->id());
  EXPECT_EQ(glass.alpha_mode, AlphaMode::mask(0.3f));
  EXPECT_TRUE(glass.double_sided);
  EXPECT_FALSE(glass.cull_mode);
  const StandardMaterial& fallback =
      *materials.get(app.world().get<MeshMaterial3d<StandardMaterial>>(primitives[2])->id());
  // Compared with a fresh conversion of an empty description, so the expectation follows the
  // default base colour if it changes.
  EXPECT_EQ(fallback.base_color, standard_material_from_gltf(fw::GltfMaterial{}).base_color);
}

// The control case: the primitives still spawn, which shows that the component and the assets come
// from the handler and not from the loader.
TEST(GltfStandardMaterialHandler, without_the_handler_primitives_get_no_standard_material) {
  fw::App app = gltf_app(false);
  const std::vector<fw::Entity> primitives = spawn_primitives(app);
  ASSERT_EQ(primitives.size(), 3u);
  for (fw::Entity p : primitives) EXPECT_EQ(app.world().get<MeshMaterial3d<StandardMaterial>>(p), nullptr);
  EXPECT_EQ(app.world().resource<fw::Assets<StandardMaterial>>().len(), 0u);
}

// A bare App has no handler list, so the resource lookup inside the registration fails; the
// expected message carries that resource's type name.
TEST(GltfStandardMaterialHandler, registering_before_the_loader_plugin_stops_the_program) {
  fw::App app;
  EXPECT_FATAL(register_gltf_standard_material_handler(app),
               "Resource requested does not exist: " + fw::detail::type_name<fw::GltfExtensionHandlers>());
}

TEST(StandardMaterialFromGltf, copies_what_both_carry_and_fixes_the_rest) {
  fw::GltfMaterial g;
  g.base_color = {0.5f, 0.25f, 1.0f, 0.75f};
  g.metallic = 0.1f;
  g.perceptual_roughness = 0.9f;
  g.emissive = {2, 3, 4, 1};
  g.alpha_mode = fw::GltfAlphaMode::Blend;
  g.unlit = true;
  // A default handle is enough here, because the conversion passes the handle on without looking
  // at the image.
  fw::Handle<fw::Image> image;
  // The second value is the texture coordinate set: 1 must arrive as Uv1 here, and 0 as Uv0 for
  // the normal map below.
  g.base_color_texture = fw::GltfTextureRef{0, 1, image};
  g.normal_texture = fw::GltfTextureRef{1, 0, image};
  const StandardMaterial s = standard_material_from_gltf(g);
  EXPECT_EQ(s.base_color, fw::Color(fw::LinearRgba{0.5f, 0.25f, 1.0f, 0.75f}));
  EXPECT_EQ(s.metallic, 0.1f);
  EXPECT_EQ(s.perceptual_roughness, 0.9f);
  EXPECT_EQ(s.emissive, (fw::LinearRgba{2, 3, 4, 1}));
  EXPECT_EQ(s.alpha_mode, AlphaMode::of(AlphaMode::Kind::Blend));
  EXPECT_TRUE(s.unlit);
  ASSERT_TRUE(s.base_color_texture);
  EXPECT_EQ(s.base_color_channel, UvChannel::Uv1);
  ASSERT_TRUE(s.normal_map_texture);
  EXPECT_EQ(s.normal_map_channel, UvChannel::Uv0);
  EXPECT_FALSE(s.occlusion_texture);
  // The description is not double-sided, so the culling default of StandardMaterial must survive
  // the conversion.
  EXPECT_EQ(s.cull_mode, std::optional<Face>(Face::Back));
  // The fixed values.
  EXPECT_EQ(s.depth_bias, 0.0f);
  EXPECT_EQ(s.sort_bias, 0.0f);
  EXPECT_TRUE(s.fog_enabled);
  EXPECT_EQ(s.emissive_exposure_weight, 0.0f);
  EXPECT_EQ(s.diffuse_transmission, 0.0f);
  EXPECT_FALSE(s.flip_normal_map_y);
  EXPECT_FALSE(s.depth_map);
  EXPECT_EQ(s.parallax_depth_scale, 0.1f);
  EXPECT_EQ(s.parallax_mapping_method, ParallaxMappingMethod::occlusion());
  EXPECT_EQ(s.max_parallax_layer_count, 16.0f);
  EXPECT_EQ(s.lightmap_exposure, 1.0f);
  EXPECT_FALSE(s.parallax_preserve_secondary_uv);
  EXPECT_EQ(s.opaque_render_method, OpaqueRendererMethod::Auto);
  EXPECT_EQ(s.deferred_lighting_pass_id, 1);
}

}  // namespace
}  // namespace kelvo::lit_renderer
