// Mounting the weapon reference props when their scene instance is ready.

#include "kelvo/game/scene_look/reference_prop.hpp"

#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/scene/light.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::game {
namespace {

// A fresh world with the mounting observer in place. Members are initialised in declaration order,
// so app must stay above w, which refers to its world.
struct Fixture {
  fw::App app;
  fw::World& w = app.world();
  Fixture() {
    w.init_resource<WeaponAssets>();
    app.add_observer(&mount_reference_prop);
  }
  // A prop root with a boxed mesh body and the named attachment children.
  fw::Entity prop(ReferenceProp marker, std::initializer_list<const char*> nodes, fw::Vec3 half) {
    const fw::Entity root = w.spawn(fw::Transform::from_xyz(0, 0, 0), marker).id();
    // The body sits 0.1 along x, which is where the recorded centre comes from, and its depth is
    // twice half.z. It is the only child with a mesh; the named nodes carry just a transform and a
    // name.
    w.spawn(fw::Transform::from_xyz(0.1f, 0.0f, 0.0f), fw::Aabb::from_min_max(-half, half), fw::Mesh3d{},
            fw::ChildOf{root});
    for (const char* n : nodes) w.spawn(fw::Transform{}, fw::Name(n), fw::ChildOf{root});
    return root;
  }
  void ready(fw::Entity root) {
    // Fires the event by hand in place of a real scene load. The flush applies commands the
    // observer may have queued, so the checks afterwards see their effect.
    w.trigger_targets(fw::SceneInstanceReady{root}, root);
    w.flush_commands();
  }
  // Counts marked entities in the whole world, not under one prop, so later checks in a test
  // compare against the running total.
  std::size_t shadowless() {
    std::size_t n = 0;
    fw::run_system_once(w, fw::system("count", [&](fw::Query<fw::Entity, fw::With<fw::NotShadowCaster>> q) {
      for (auto e : q) {
        (void)e;
        ++n;
      }
    }));
    return n;
  }
};

TEST(ReferenceProp, a_complete_prop_records_its_centre_and_a_floored_depth) {
  Fixture f;
  fw::testing::LogCapture log;
  // The marker's first value tells a detail prop from a normal one; the second is the index into
  // ready and bounds.
  const fw::Entity root = f.prop({false, 3}, {"muzzle", "aim-sight", "support-hand", "magazine"}, {0.2f, 0.1f, 0.05f});
  f.ready(root);
  EXPECT_TRUE(log.contains("Kelvo mounted referenced prop spark"));
  const WeaponAssets& a = f.w.resource<WeaponAssets>();
  EXPECT_TRUE(a.ready[3]);
  EXPECT_NEAR(a.bounds[3].center.x, 0.1f, 1e-6f);
  EXPECT_EQ(a.bounds[3].depth, LEAST_PROP_DEPTH);  // 0.1 deep: raised to the floor
  EXPECT_EQ(f.shadowless(), 1u);
  EXPECT_FALSE(a.detail_entity.has_value());
  // A detail prop only names itself.
  const fw::Entity detail = f.prop({true, 3}, {"muzzle", "aim-sight", "support-hand", "magazine"}, {0.2f, 0.1f, 0.4f});
  f.ready(detail);
  EXPECT_EQ(f.w.resource<WeaponAssets>().detail_entity, detail);
  // This body is 0.8 deep, twice 0.4, yet the entry for index 3 keeps the earlier depth: a detail
  // prop leaves the bounds alone.
  EXPECT_EQ(f.w.resource<WeaponAssets>().bounds[3].depth, LEAST_PROP_DEPTH);
}

TEST(ReferenceProp, a_prop_missing_its_magazine_records_nothing_but_stops_casting_shadows) {
  Fixture f;
  fw::testing::LogCapture log;
  // Only the magazine is absent, so one missing attachment is enough to refuse the prop.
  const fw::Entity root = f.prop({false, 0}, {"muzzle", "aim-sight", "support-hand"}, {0.2f, 0.1f, 0.5f});
  f.ready(root);
  EXPECT_TRUE(log.contains("Kelvo reference prop willow is missing its scene attachments"));
  EXPECT_FALSE(f.w.resource<WeaponAssets>().ready[0]);
  EXPECT_EQ(f.w.resource<WeaponAssets>().bounds[0], ModelBounds{});
  EXPECT_EQ(f.shadowless(), 1u);
  // A scene root that is no prop is left alone.
  const fw::Entity other = f.w.spawn(fw::Transform{}).id();
  // This mesh hangs under a root without the marker, so the count must stay at 1 after the event.
  f.w.spawn(fw::Transform{}, fw::Mesh3d{}, fw::ChildOf{other});
  f.ready(other);
  EXPECT_EQ(f.shadowless(), 1u);
}

}  // namespace
}  // namespace kelvo::game
