/*
 * Checks the two hierarchy walks on a three-level tree: descendants go down depth first, parent
 * before children, and ancestors go up from the nearest parent to the root. Neither result
 * contains the entity the walk starts from.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fw/ecs.hpp"

namespace {

using fw::Entity;

TEST(Hierarchy, descendants_pre_order_and_ancestors) {
  fw::World w;
  const Entity root = w.spawn_empty().id();
  const Entity a = w.spawn(fw::ChildOf{root}).id();
  const Entity b = w.spawn(fw::ChildOf{root}).id();
  const Entity a1 = w.spawn(fw::ChildOf{a}).id();
  const Entity a2 = w.spawn(fw::ChildOf{a}).id();
  const Entity a11 = w.spawn(fw::ChildOf{a1}).id();
  fw::SystemState<fw::Query<const fw::Children&>, fw::Query<const fw::ChildOf&>> st(w);
  auto [children, parents] = st.get(w);
  EXPECT_EQ(fw::descendants(children, root), (std::vector<Entity>{a, a1, a11, a2, b}));
  EXPECT_EQ(fw::ancestors(parents, a11), (std::vector<Entity>{a1, a, root}));
}

}  // namespace
