// Entity-tree measures: bounds against the propagated global transforms,
// broken chains, trees without boxes, and a chain far deeper than any
// call stack would allow.

#include <gtest/gtest.h>

#include <cmath>

#include "fw/app.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/transform.hpp"
#include "kelvo/game/scene_look/hierarchy_bounds.hpp"

namespace kelvo::game {
namespace {

using Params = fw::SystemState<fw::Query<const fw::Children&>, fw::Query<const fw::Aabb&>,
                               fw::Query<const fw::ChildOf&>, fw::Query<const fw::Transform&>>;

std::optional<BoundsBox> bounds_of(fw::World& w, fw::Entity root, bool include_root) {
  Params st(w);
  auto [children, boxes, parents, transforms] = st.get(w);
  return hierarchy_bounds(root, include_root, children, boxes, parents, transforms);
}

std::optional<fw::Transform> to_ancestor(fw::World& w, fw::Entity e, fw::Entity ancestor, bool include) {
  fw::SystemState<fw::Query<const fw::ChildOf&>, fw::Query<const fw::Transform&>> st(w);
  auto [parents, transforms] = st.get(w);
  return transform_to_ancestor(e, ancestor, include, parents, transforms);
}

// The world-space box of `boxes` placed by their propagated transforms.
BoundsBox world_box(fw::World& w, std::initializer_list<fw::Entity> boxed) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  BoundsBox out{{INF, INF, INF}, {-INF, -INF, -INF}};
  for (fw::Entity e : boxed) {
    const fw::Aabb& box = *w.get<fw::Aabb>(e);
    const fw::Affine3A& g = w.get<fw::GlobalTransform>(e)->affine();
    for (int corner = 0; corner < 8; ++corner) {
      const fw::Vec3 lo(box.min()), hi(box.max());
      const fw::Vec3 p = g.transform_point3({corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z});
      for (int i = 0; i < 3; ++i) {
        out.min[i] = std::min(out.min[i], p[i]);
        out.max[i] = std::max(out.max[i], p[i]);
      }
    }
  }
  return out;
}

TEST(HierarchyBounds, three_levels_match_the_propagated_global_transforms) {
  fw::App app;
  app.add_plugins(fw::TransformPlugin{});
  fw::World& w = app.world();
  // Non-uniform scale sits on the leaf: above it scales are uniform, where
  // the record composition and the matrix product agree.
  const fw::Entity root = w.spawn(fw::Transform{.translation = {1, 2, 3},
                                                .rotation = fw::Quat::from_rotation_y(0.5f),
                                                .scale = {2, 2, 2}},
                                  fw::Aabb{{0, 0, 0}, {0.25f, 0.25f, 0.25f}})
                              .id();
  const fw::Entity mid = w.spawn(fw::Transform{.translation = {0, 1, 0.5f},
                                               .rotation = fw::Quat::from_rotation_x(0.8f),
                                               .scale = {0.5f, 0.5f, 0.5f}},
                                 fw::ChildOf{root})
                             .id();
  const fw::Entity leaf = w.spawn(fw::Transform{.translation = {2, 0, -1},
                                                .rotation = fw::Quat::from_rotation_z(0.35f),
                                                .scale = {1, 2, 3}},
                                  fw::Aabb{{0.5f, 0, 0}, {1, 0.5f, 0.25f}}, fw::ChildOf{mid})
                              .id();
  const fw::Entity side = w.spawn(fw::Transform::from_xyz(-3, 0, 0), fw::Aabb{{0, 1, 0}, {0.1f, 0.1f, 0.1f}},
                                  fw::ChildOf{root})
                              .id();
  app.update();

  const auto got = bounds_of(w, root, true);
  ASSERT_TRUE(got);
  const BoundsBox want = world_box(w, {root, leaf, side});
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got->min[i], want.min[i], 1e-4f) << i;
    EXPECT_NEAR(got->max[i], want.max[i], 1e-4f) << i;
  }
  // The leaf's transform to the root, with the root included, is its global placement.
  const auto leaf_to_world = to_ancestor(w, leaf, root, true);
  ASSERT_TRUE(leaf_to_world);
  const fw::Vec3 p{0.3f, -0.7f, 1.1f};
  const fw::Vec3 a = leaf_to_world->transform_point(p);
  const fw::Vec3 b = w.get<fw::GlobalTransform>(leaf)->affine().transform_point3(p);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-4f);

  // Without the root its own transform stays out: the box is in the root's frame.
  const auto local = bounds_of(w, root, false);
  ASSERT_TRUE(local);
  EXPECT_NEAR(local->min.x, -3.1f, 1e-5f);  // the side box, placed by its own translation only
  EXPECT_NE(*local, *got);
  EXPECT_EQ(to_ancestor(w, root, root, false), fw::Transform::IDENTITY);
  EXPECT_EQ(to_ancestor(w, root, root, true), *w.get<fw::Transform>(root));
}

TEST(HierarchyBounds, broken_chains_and_box_less_trees) {
  fw::World w;
  const fw::Entity root = w.spawn(fw::Transform::IDENTITY).id();
  const fw::Entity child = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{root}).id();
  const fw::Entity detached = w.spawn(fw::Transform::from_xyz(5, 5, 5), fw::Aabb{{0, 0, 0}, {1, 1, 1}}).id();
  EXPECT_EQ(bounds_of(w, root, true), std::nullopt);  // no box anywhere
  EXPECT_EQ(to_ancestor(w, detached, root, false), std::nullopt);
  EXPECT_EQ(to_ancestor(w, child, detached, false), std::nullopt);

  // A boxed node without a Transform is left out; the rest still counts.
  const fw::Entity bare = w.spawn(fw::Aabb{{0, 0, 0}, {9, 9, 9}}, fw::ChildOf{child}).id();
  EXPECT_EQ(to_ancestor(w, bare, root, false), std::nullopt);
  EXPECT_EQ(bounds_of(w, root, true), std::nullopt);
  w.spawn(fw::Transform::from_xyz(1, 0, 0), fw::Aabb{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}, fw::ChildOf{child});
  EXPECT_EQ(bounds_of(w, root, true), (BoundsBox{{0.5f, 0.5f, -0.5f}, {1.5f, 1.5f, 0.5f}}));

  // A root without a Transform: included, nothing has a path; excluded, children still count.
  const fw::Entity loose_root = w.spawn_empty().id();
  w.spawn(fw::Transform::from_xyz(0, 2, 0), fw::Aabb{{0, 0, 0}, {1, 1, 1}}, fw::ChildOf{loose_root});
  EXPECT_EQ(bounds_of(w, loose_root, true), std::nullopt);
  EXPECT_EQ(bounds_of(w, loose_root, false), (BoundsBox{{-1, 1, -1}, {1, 3, 1}}));

  // A degenerate scale that overflows gives none.
  const fw::Entity huge = w.spawn(fw::Transform::from_scale({3e38f, 3e38f, 3e38f}), fw::Aabb{{0, 0, 0}, {10, 10, 10}}).id();
  EXPECT_EQ(bounds_of(w, huge, true), std::nullopt);
}

TEST(HierarchyBounds, ten_thousand_deep_chain) {
  fw::World w;
  const fw::Entity root = w.spawn(fw::Transform::IDENTITY, fw::Aabb{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}).id();
  fw::Entity tip = root;
  for (int i = 0; i < 10000; ++i) tip = w.spawn(fw::Transform::from_xyz(0, 1, 0), fw::ChildOf{tip}).id();
  w.insert(tip, fw::Aabb{{0, 0, 0}, {0.5f, 0.5f, 0.5f}});
  const auto got = bounds_of(w, root, true);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (BoundsBox{{-0.5f, -0.5f, -0.5f}, {0.5f, 10000.5f, 0.5f}}));
  const auto tip_to_root = to_ancestor(w, tip, root, false);
  ASSERT_TRUE(tip_to_root);
  EXPECT_EQ(tip_to_root->translation, (fw::Vec3{0, 10000, 0}));
}

}  // namespace
}  // namespace kelvo::game
