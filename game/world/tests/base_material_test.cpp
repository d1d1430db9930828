/*
 * Checks that the start-up systems create materials which stay alive through the handles in their
 * resources, and that collecting mesh ids from rows removes duplicates. The material tests run a
 * small app for two updates and then look the handles up in the asset store; the mesh test needs
 * no app.
 */
#include "kelvo/game/world/base_material.hpp"

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::world {
namespace {

TEST(BaseMaterial, MadeAtStartUpAndKept) {
  fw::App app;
  app.add_plugins(fw::AssetPlugin{});
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  app.init_resource<lit_renderer::DefaultOpaqueRendererMethod>();
  app.add_systems(fw::Startup{}, fw::system("create_base_material", &create_base_material));
  app.update();
  // Startup systems ran in the first update; this one shows that the material outlives it.
  app.update();
  const auto& kept = app.world().resource<BaseMaterial>();
  const auto* m = app.world().resource<fw::Assets<lit_renderer::StandardMaterial>>().get(kept.handle);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->base_color, fw::Color::srgba(0.72f, 0.63f, 0.32f, 1.0f));
  EXPECT_EQ(m->perceptual_roughness, 0.5f);
  EXPECT_EQ(app.world().resource<lit_renderer::DefaultOpaqueRendererMethod>().value,
            lit_renderer::OpaqueRendererMethod::Forward);
}

TEST(BaseMaterial, start_material_is_a_second_kept_material_with_defaults) {
  fw::App app;
  app.add_plugins(fw::AssetPlugin{});
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  app.init_resource<lit_renderer::DefaultOpaqueRendererMethod>();
  app.add_systems(fw::Startup{}, fw::system("create_base_material", &create_base_material),
                  fw::system("create_start_material", &create_start_material));
  app.update();
  app.update();
  const auto& materials = app.world().resource<fw::Assets<lit_renderer::StandardMaterial>>();
  const auto& start = app.world().resource<StartMaterial>();
  // Different ids prove that the second system adds its own material instead of sharing the base
  // one.
  ASSERT_NE(start.handle.id(), app.world().resource<BaseMaterial>().handle.id());
  const auto* m = materials.get(start.handle);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->base_color, lit_renderer::StandardMaterial{}.base_color);
  // Exactly two, so neither system leaves an extra material behind or adds one again in the second
  // update.
  EXPECT_EQ(materials.len(), 2u);
}

}  // namespace
}  // namespace kelvo::game::world

#include "kelvo/game/world/mesh_ids.hpp"

namespace kelvo::game::world {
namespace {

TEST(MeshIds, EveryHandleOnce) {
  fw::Assets<fw::Mesh> meshes;
  const auto a = meshes.add(fw::Mesh{});
  const auto b = meshes.add(fw::Mesh{});
  // Four rows but three ids: a appears twice, and the handle made from a UUID counts like the
  // stored ones although no mesh was added for it.
  const std::vector<fw::Mesh3d> rows = {{a}, {b}, {a}, {fw::Handle<fw::Mesh>::from_uuid(fw::Uuid::from_u64_pair(1, 1))}};
  std::set<fw::AssetId<fw::Mesh>> ids;
  collect_mesh_ids(rows, ids);
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_TRUE(ids.contains(a.id()));
}

}  // namespace
}  // namespace kelvo::game::world
