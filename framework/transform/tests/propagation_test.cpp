/*
 * Checks propagation end to end by spawning small hierarchies, running frames and reading back
 * world positions and change ticks, then checks the transform math directly. Edits to local
 * transforms or parent links show up in GlobalTransform only after the next update or schedule
 * run, so each edit is followed by one before its expectations.
 */
#include <gtest/gtest.h>

#include "fw/app.hpp"
#include "fw/transform.hpp"

namespace {

fw::App transform_app() {
  fw::App app;
  app.add_plugins(fw::TransformPlugin{});
  return app;
}

fw::Vec3 world_pos(fw::App& app, fw::Entity e) { return app.world().get<fw::GlobalTransform>(e)->translation(); }

// Strictly greater: a write at the tick of `since` itself does not count, so take `since` before
// the edit and the update under test.
bool global_changed_since(fw::App& app, fw::Entity e, fw::Tick since) {
  auto ticks = app.world().get_mut<fw::GlobalTransform>(e);
  return ticks->last_changed().value > since.value;
}

TEST(TransformPropagation, three_levels_then_reparent) {
  fw::App app = transform_app();
  fw::World& w = app.world();
  const fw::Entity a = w.spawn(fw::Transform::from_xyz(1, 0, 0)).id();
  const fw::Entity b = w.spawn(fw::Transform::from_xyz(0, 2, 0), fw::ChildOf{a}).id();
  const fw::Entity c = w.spawn(fw::Transform::from_xyz(0, 0, 3), fw::ChildOf{b}).id();
  const fw::Entity other = w.spawn(fw::Transform::from_scale({2, 2, 2}).with_translation({10, 0, 0})).id();
  app.update();
  EXPECT_EQ(world_pos(app, a), fw::Vec3(1, 0, 0));
  EXPECT_EQ(world_pos(app, b), fw::Vec3(1, 2, 0));
  EXPECT_EQ(world_pos(app, c), fw::Vec3(1, 2, 3));

  // Moving the root moves the whole chain.
  w.get_mut<fw::Transform>(a)->write().translation = {5, 0, 0};
  app.update();
  EXPECT_EQ(world_pos(app, c), fw::Vec3(5, 2, 3));

  // Re-parent the middle entity under the scaled one: c follows b.
  w.insert(b, fw::ChildOf{other});
  // Only ChildOf changes here, not the Transform of b, so this relies on the scan for changed
  // ChildOf.
  app.update();
  // The scale of `other` doubles local offsets: b is (10, 0, 0) + 2 * (0, 2, 0), and c adds 2 *
  // (0, 0, 3) to that.
  EXPECT_EQ(world_pos(app, b), fw::Vec3(10, 4, 0));
  EXPECT_EQ(world_pos(app, c), fw::Vec3(10, 4, 6));
  // With its last child gone, `a` has no Children component at all, so from now on
  // sync_simple_transforms handles it.
  EXPECT_EQ(w.get<fw::Children>(a), nullptr);

  // A change deep in the tree: only c moves.
  w.get_mut<fw::Transform>(c)->write().translation = {0, 0, 1};
  app.update();
  EXPECT_EQ(world_pos(app, c), fw::Vec3(10, 4, 2));

  // Removing the parent makes b a root placed by its own Transform.
  w.remove<fw::ChildOf>(b);
  // No Transform changed and no ChildOf is left to scan, so b is marked through RemovedComponents
  // alone; c follows because its parent's value changed.
  app.update();
  EXPECT_EQ(world_pos(app, b), fw::Vec3(0, 2, 0));
  EXPECT_EQ(world_pos(app, c), fw::Vec3(0, 2, 1));
}

TEST(TransformPropagation, rotation_and_scale_compose) {
  fw::App app = transform_app();
  fw::World& w = app.world();
  const fw::Entity a = w.spawn(fw::Transform::from_rotation(fw::Quat::from_rotation_z(1.5707963f))
                                   .with_scale({2, 2, 2}))
                           .id();
  const fw::Entity b = w.spawn(fw::Transform::from_xyz(1, 0, 0), fw::ChildOf{a}).id();
  app.update();
  const fw::Vec3 p = world_pos(app, b);
  // Scale comes first: (1, 0, 0) becomes (2, 0, 0), then the quarter turn about Z takes it to (0,
  // 2, 0). The angle is rounded, hence the tolerance.
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, 2.0f, 1e-6f);
  // Same as composing the local transforms by hand.
  const fw::Transform composed = w.get<fw::Transform>(a)->mul_transform(*w.get<fw::Transform>(b));
  EXPECT_NEAR(composed.translation.y, p.y, 1e-6f);
}

TEST(TransformPropagation, static_entities_are_never_marked) {
  fw::App app = transform_app();
  fw::World& w = app.world();
  const fw::Entity root = w.spawn(fw::Transform::from_xyz(1, 0, 0)).id();
  const fw::Entity left = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{root}).id();
  const fw::Entity right = w.spawn(fw::Transform::from_xyz(0, 2, 0), fw::ChildOf{root}).id();
  const fw::Entity leaf = w.spawn(fw::Transform::from_xyz(0, 0, 1), fw::ChildOf{right}).id();
  const fw::Entity lone = w.spawn(fw::Transform::from_xyz(4, 0, 0)).id();
  app.update();
  app.update();
  // Taken after two updates, so the writes caused by spawning are already behind this tick.
  const fw::Tick before = w.change_tick();
  app.update();
  for (fw::Entity e : {root, left, right, leaf, lone}) EXPECT_FALSE(global_changed_since(app, e, before));

  // Moving `right` marks it and its leaf, not the root or its sibling.
  const fw::Tick before_move = w.change_tick();
  w.get_mut<fw::Transform>(right)->write().translation = {0, 3, 0};
  app.update();
  // The marker is set on `right` and on the root. The root recomputes an equal value, which
  // set_if_neq does not store; `left` is then skipped as clean under an unchanged parent, while
  // `leaf` is recomputed only because its parent changed.
  EXPECT_TRUE(global_changed_since(app, right, before_move));
  EXPECT_TRUE(global_changed_since(app, leaf, before_move));
  EXPECT_FALSE(global_changed_since(app, root, before_move));
  EXPECT_FALSE(global_changed_since(app, left, before_move));
  EXPECT_FALSE(global_changed_since(app, lone, before_move));
  EXPECT_EQ(world_pos(app, leaf), fw::Vec3(1, 3, 1));
}

TEST(TransformPropagation, runs_in_any_schedule) {
  // The plain systems work without the plugin, e.g. in a fixed-step schedule.
  fw::World w;
  fw::Schedule s(fw::label<fw::FixedUpdate>());
  s.add_systems(fw::transform_propagation_systems());
  // Spawning a Transform alone is enough: its Required list brings in GlobalTransform and the
  // marker that the systems query.
  const fw::Entity a = w.spawn(fw::Transform::from_xyz(0, 1, 0)).id();
  const fw::Entity b = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{a}).id();
  s.run(w);
  EXPECT_EQ(w.get<fw::GlobalTransform>(b)->translation(), fw::Vec3(0, 2, 0));
}

TEST(TransformMath, axes_and_look_at) {
  const fw::Transform t = fw::Transform::from_xyz(0, 0, 5).looking_at({0, 0, 0}, fw::Vec3::Y);
  EXPECT_NEAR(t.forward().z, -1.0f, 1e-6f);
  const fw::Transform side = fw::Transform::IDENTITY.looking_to({1, 0, 0}, fw::Vec3::Y);
  EXPECT_NEAR(side.forward().x, 1.0f, 1e-6f);
  // Right is forward cross up: X cross Y gives +Z.
  EXPECT_NEAR(side.right().z, 1.0f, 1e-6f);
  EXPECT_NEAR(side.up().y, 1.0f, 1e-6f);

  const fw::GlobalTransform parent = fw::GlobalTransform::from(fw::Transform::from_xyz(1, 2, 3));
  const fw::GlobalTransform child = parent.mul_transform(fw::Transform::from_xyz(1, 1, 1));
  EXPECT_EQ(child.translation(), fw::Vec3(2, 3, 4));
  EXPECT_EQ(child.reparented_to(parent).translation, fw::Vec3(1, 1, 1));
  EXPECT_EQ(child.compute_transform().translation, fw::Vec3(2, 3, 4));
}

}  // namespace
