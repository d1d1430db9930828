/*
 * Checks that a soft body holds its proxies and attached bodies together in one persistent island
 * through keyed edges, with no contact in the table. The islands learn of the soft body in two
 * ways: from the context, which full_rebuild, the connectivity search and the substep groups read,
 * or from apply_soft_body_changes with a list of changed handles. Each test picks one of these, as
 * the fixture itself links nothing.
 */
#include <gtest/gtest.h>

#include "island_fixture.hpp"
#include "kelvo/physics/dynamics/island_manager/interaction_keys.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"

namespace kelvo::physics::test {
namespace {

// Bodies 0 and 1 are the cluster proxies of one soft body (0 its root
// proxy), body 2 is attached to it, body 3 stands alone.
struct SoftIslandWorld {
  IslandWorld w;
  SoftBodySet soft;
  SoftBodyHandle sh;

  // The islands are not told about the soft body here, so each of the four bodies starts in an
  // island of its own.
  SoftIslandWorld() {
    for (int i = 0; i < 4; ++i) w.add_body();
    SoftBody sb;
    sb.root_proxy = w.body[0];
    sb.clusters.resize(3);
    sb.clusters[0].proxy = w.body[0];
    sb.clusters[2].proxy = w.body[1];  // cluster 1 has no proxy
    sb.attachments.push_back(ParticleAttachment{w.body[2], 0, {}, {}});
    sh = soft.insert(std::move(sb));
    // The proxies can be marked only after the insertion, because each stores the handle that
    // insert returned.
    for (int i = 0; i < 2; ++i) {
      RigidBody& b = w.bodies.index_mut_internal(w.body[static_cast<std::size_t>(i)]);
      b.kind = RigidBodyKind::ClusterProxy;
      b.soft_body = sh;
    }
    soft.rebuild_attachment_index();
  }
  // The context points at this object's own soft-body set, so it must not outlive the fixture.
  // Tests that call w.ctx() instead get a context without soft bodies.
  IslandContext ctx() const {
    IslandContext c = w.ctx();
    c.soft_bodies = &soft;
    return c;
  }
};

TEST(SoftIslands, a_soft_body_binds_its_proxies_and_attached_bodies) {
  SoftIslandWorld s;
  const IslandContext ctx = s.ctx();
  (void)s.w.islands.full_rebuild(s.w.bodies, ctx);
  check_islands(s.w);
  EXPECT_EQ(s.w.island_of(0), s.w.island_of(1));
  EXPECT_EQ(s.w.island_of(0), s.w.island_of(2));
  EXPECT_NE(s.w.island_of(0), s.w.island_of(3));

  std::vector<InteractionKey> keys;
  interaction_keys(s.w.bodies, ctx, s.w.body[1], keys);
  // A proxy is bound by the attachment as well as by the chain. Vectors compare element by
  // element, so the order of the keys is checked too.
  EXPECT_EQ(keys, (std::vector<InteractionKey>{IslandEdgeKey::soft(island_edge_kind::SOFT_ATTACHMENT, 0, s.sh),
                                               IslandEdgeKey::soft(island_edge_kind::SOFT_CHAIN, 0, s.sh)}));
  keys.clear();
  interaction_keys(s.w.bodies, ctx, s.w.body[2], keys);
  EXPECT_EQ(keys, (std::vector<InteractionKey>{IslandEdgeKey::soft(island_edge_kind::SOFT_ATTACHMENT, 0, s.sh)}));

  // Two proxies of one soft body are connected without any contact, and
  // so is the attached body.
  ConnectivitySearch ws;
  const std::uint32_t island = s.w.island_of(0);
  EXPECT_EQ(local_split::search_connection(s.w.bodies, ctx, ws, island, s.w.body[1], s.w.body[2]).kind,
            SearchOutcome::Met);
  // Without the soft-body set they are not.
  EXPECT_EQ(local_split::search_connection(s.w.bodies, s.w.ctx(), ws, island, s.w.body[1], s.w.body[2]).kind,
            SearchOutcome::Separated);
}

TEST(SoftIslands, a_changed_soft_body_wakes_its_sleeping_proxies_and_attached_bodies_next_to_an_awake_one) {
  SoftIslandWorld s;
  for (int i = 0; i < 60; ++i) (void)s.w.islands.sleep_pass(s.w.bodies, s.w.ctx(), 1.f, 1.f / 60.f, {});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.w.bodies.index(s.w.body[static_cast<std::size_t>(i)]).sleeping) << i;
  // The soft body's edges are not yet applied, so this wakes body 0 alone. Bodies 1 and 2 sleep
  // on, which is the mixed state that apply_soft_body_changes has to resolve.
  s.w.islands.wake_up(s.w.bodies, s.w.body[0], true);
  const SoftBodyHandle changed[] = {s.sh};
  s.w.islands.apply_soft_body_changes(s.w.bodies, s.soft, changed);
  EXPECT_FALSE(s.w.bodies.index(s.w.body[1]).sleeping) << "the other proxy";
  EXPECT_FALSE(s.w.bodies.index(s.w.body[2]).sleeping) << "the attached body";
  EXPECT_TRUE(s.w.bodies.index(s.w.body[3]).sleeping);
  check_islands(s.w);
}

TEST(SoftIslands, soft_body_changes_link_and_unlink_their_edges) {
  SoftIslandWorld s;
  EXPECT_NE(s.w.island_of(0), s.w.island_of(1));
  const SoftBodyHandle changed[] = {s.sh};
  s.w.islands.apply_soft_body_changes(s.w.bodies, s.soft, changed);
  check_islands(s.w);
  EXPECT_EQ(s.w.island_of(0), s.w.island_of(1));
  EXPECT_EQ(s.w.island_of(0), s.w.island_of(2));
  const IslandEdgeKey chain = IslandEdgeKey::soft(island_edge_kind::SOFT_CHAIN, 0, s.sh);
  const IslandEdgeKey attachment = IslandEdgeKey::soft(island_edge_kind::SOFT_ATTACHMENT, 0, s.sh);
  EXPECT_TRUE(s.w.islands.persistent().keyed_slot(chain).has_value());
  EXPECT_TRUE(s.w.islands.persistent().keyed_slot(attachment).has_value());
  // Applying again replaces the edges instead of doubling them.
  s.w.islands.apply_soft_body_changes(s.w.bodies, s.soft, changed);
  EXPECT_EQ(s.w.islands.persistent().get(s.w.island_of(0))->keyed_edges.size(), 2u);
  // The soft body removed: its edges go, the bodies' split is queued.
  s.w.islands.persistent().split_queue.clear();
  (void)s.soft.remove(s.sh);
  // The handle in changed no longer resolves in the set, so the edges to remove must be found from
  // what the islands recorded earlier.
  s.w.islands.apply_soft_body_changes(s.w.bodies, s.soft, changed);
  check_islands(s.w);
  EXPECT_FALSE(s.w.islands.persistent().keyed_slot(chain).has_value());
  EXPECT_FALSE(s.w.islands.persistent().keyed_slot(attachment).has_value());
  // Two edges went, the chain and the attachment, and two entries are queued. The queue was
  // emptied before the removal so that nothing older is counted.
  EXPECT_EQ(s.w.islands.persistent().split_queue.size(), 2u);
}

TEST(SoftIslands, substep_groups_follow_the_soft_body_bindings) {
  SoftIslandWorld s;
  s.w.bodies.index_mut_internal(s.w.body[2]).additional_solver_iterations = 5;
  const IslandContext ctx = s.ctx();
  (void)s.w.islands.full_rebuild(s.w.bodies, ctx);
  s.w.islands.build_substep_groups(s.w.bodies, ctx);
  // The proxies share the attached body's extra iterations: one run of
  // three with 5, one of the lone body with 0.
  std::vector<std::pair<std::size_t, std::uint32_t>> runs;
  for (const SubstepGroup& g : s.w.islands.substep_groups()) runs.emplace_back(g.end - g.start, g.additional_solver_iterations);
  // Sorting by length makes the check independent of the order in which the groups are built.
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (std::vector<std::pair<std::size_t, std::uint32_t>>{{1, 0}, {3, 5}}));
}

}  // namespace
}  // namespace kelvo::physics::test
