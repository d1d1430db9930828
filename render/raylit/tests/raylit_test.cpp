// The ray-traced lighting package: the lighting plugin stores both shader
// files, each with exactly one exposure line; the feature check wants all
// five features; a camera's default settings are the tracer's defaults.

#include <gtest/gtest.h>

#include <string>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/app/sub_app.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/raylit/raylit.hpp"

namespace kelvo::render::raylit {
namespace {

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa". The needle must not be empty, as an empty one matches at every position.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Reads the files back through the registry by their full path, which proves that the plugin's
// crate and folder split joins up again to what realtime_shader_path returns.
TEST(RaylitPlugins, the_lighting_plugin_stores_both_files_with_one_exposure_line_each) {
  fw::testing::init_task_pools();
  fw::App app;
  // AssetPlugin goes in ahead of the package, whose lighting plugin stores its files in the
  // registry on build.
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  app.add_plugins(RaylitPlugins{});
  const auto& registry = app.world().resource<fw::EmbeddedAssetRegistry>();
  for (std::string_view file : {NO_RESTIR_SHADER, RESTIR_SHADER}) {
    const auto bytes = registry.get(realtime_shader_path(file));
    ASSERT_TRUE(bytes.has_value()) << file;
    // The stored bytes carry their own length, so the string is built from pointer and size and
    // needs no terminator.
    const std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Exactly one, so a game that replaces the line changes the output in one place and cannot
    // miss a second.
    EXPECT_EQ(count(text, EXPOSURE_LINE), 1u) << file;
  }
  EXPECT_EQ(realtime_shader_path(RESTIR_SHADER), "volmar_raylit/realtime/restir.wesl");
  EXPECT_NE(no_restir_source(), restir_source());
}

TEST(RaytracingScenePlugin, gathers_traced_entities_with_a_standard_material_and_builds_no_scene) {
  fw::App app;
  auto sub = std::make_unique<fw::SubApp>();
  // A bare sub-app has no extraction of its own here; this closure runs the extract schedule on
  // each update.
  sub->set_extract([](fw::World& main, fw::World& render) { fw::run_extract(main, render, {}); });
  // Inserted before the plugin is added, because the plugin looks the sub-app up while building
  // and returns early if it is absent.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
  app.add_plugins(RaytracingScenePlugin{});
  // Weak handles built from plain indices are enough: the system copies ids and never loads the
  // assets.
  const auto mesh = fw::Handle<fw::Mesh>::weak(fw::AssetId<fw::Mesh>::from_index(3, 0));
  const auto material =
      fw::Handle<lit_renderer::StandardMaterial>::weak(fw::AssetId<lit_renderer::StandardMaterial>::from_index(5, 0));
  const fw::Entity traced =
      app.world().spawn(RaytracingMesh3d{mesh}, lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material}).id();
  app.world().spawn(RaytracingMesh3d{mesh});                                               // no material: not traced
  app.world().spawn(lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>{material});  // no ray mesh
  app.update();
  const auto& bindings = app.sub_app(fw::label<fw::RenderApp>()).world().resource<RaytracingSceneBindings>();
  ASSERT_EQ(bindings.instances.size(), 1u);
  EXPECT_EQ(bindings.instances[0], (RaytracingInstance{traced, mesh.id(), material.id()}));
  EXPECT_FALSE(bindings.built);
  // A second update after the despawn shows that the list is rebuilt and not added to.
  app.world().despawn(traced);
  app.update();
  EXPECT_TRUE(app.sub_app(fw::label<fw::RenderApp>()).world().resource<RaytracingSceneBindings>().instances.empty());
}

TEST(RaylitFeatures, every_one_of_the_five_is_required) {
  namespace f = gpu_core::feature;
  // Written out instead of read from REQUIRED_FEATURES, so that dropping a flag from the constant
  // makes the loop below fail.
  const std::uint64_t five[] = {f::TEXTURE_BINDING_ARRAY, f::BUFFER_BINDING_ARRAY,
                                f::SAMPLED_TEXTURE_AND_STORAGE_BUFFER_ARRAY_NON_UNIFORM_INDEXING,
                                f::PARTIALLY_BOUND_BINDING_ARRAY, f::EXPERIMENTAL_RAY_QUERY};
  std::uint64_t all = 0;
  for (std::uint64_t bit : five) all |= bit;
  // Extra features do no harm; the check asks for a superset, not an equal set.
  EXPECT_TRUE(has_required_features({.native = all | f::MULTIVIEW, .webgpu = ~0ull}));
  // Clears one bit at a time. The full webgpu word shows that bits there cannot make up for a
  // missing native one.
  for (std::uint64_t bit : five) EXPECT_FALSE(has_required_features({.native = all & ~bit, .webgpu = ~0ull})) << bit;
  EXPECT_FALSE(has_required_features({}));
}

// The numbers are repeated as literals, so changing one of these defaults in the header has to be
// matched here.
TEST(RaylitLighting, defaults_are_the_non_ultra_settings) {
  const RaylitLighting l;
  EXPECT_EQ(l.primary_di_samples, 8u);
  EXPECT_EQ(l.secondary_di_samples, 4u);
  EXPECT_EQ(l.max_bounces, 3u);
  EXPECT_FLOAT_EQ(l.confidence_weight_cap, 8.0f);
  EXPECT_EQ(l.world_cache.cell_update_soft_target, 40000u);
  EXPECT_TRUE(l.reset);
}

}  // namespace
}  // namespace kelvo::render::raylit
