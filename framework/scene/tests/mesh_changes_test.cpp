/*
 * Checks that mutable access to a mesh asset makes the Mesh3d components holding its handle read
 * as changed for that one frame, while an entity with another mesh stays unchanged.
 */
#include "fw/scene/mesh_changes.hpp"

#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/scene.hpp"

namespace {

TEST(MeshChanges, a_mesh3d_reads_changed_in_the_frame_its_mesh_asset_changed_only) {
  fw::App app;
  app.add_plugins(fw::AssetPlugin{});
  fw::init_asset<fw::Mesh>(app);
  fw::add_mesh_change_marking(app);
  fw::World& w = app.world();
  const fw::Handle<fw::Mesh> watched = w.resource_mut<fw::Assets<fw::Mesh>>().write().add(fw::Mesh{});
  const fw::Handle<fw::Mesh> other = w.resource_mut<fw::Assets<fw::Mesh>>().write().add(fw::Mesh{});
  const fw::Entity a = w.spawn(fw::Mesh3d{watched}).id();
  const fw::Entity b = w.spawn(fw::Mesh3d{other}).id();
  struct Seen {
    bool a = false, b = false;
  };
  auto seen = std::make_shared<Seen>();
  app.add_systems(fw::Last{}, fw::system("see", [seen, a, b](fw::Query<std::tuple<fw::Entity, fw::Ref<fw::Mesh3d>>> q) {
                    // Both flags are overwritten on each update, so they describe the latest frame
                    // only.
                    for (auto [e, m] : q) (e == a ? seen->a : seen->b) = m.is_changed();
                  }));
  app.update();  // spawned: both read changed
  app.update();
  EXPECT_FALSE(seen->a);
  EXPECT_FALSE(seen->b);
  (void)w.resource_mut<fw::Assets<fw::Mesh>>().write().get_mut(watched);
  // Taking the mutable reference is enough to count as a change, even though nothing is written
  // through it.
  app.update();
  EXPECT_TRUE(seen->a);
  EXPECT_FALSE(seen->b);
  app.update();
  EXPECT_FALSE(seen->a);
}

}  // namespace
