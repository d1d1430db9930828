#include <gtest/gtest.h>

#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/soft/soft_body_invariants.hpp"
#include "kelvo/physics/soft/soft_tearing.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"
#include "kelvo/physics/world/physics_world.hpp"
#include "test_world.hpp"

namespace kelvo::physics {
namespace {

struct TearRecorder : EventHandler {
  std::vector<SoftTearEvent> events;
  std::size_t bodies_seen = 0;
  void handle_soft_body_tear_event(const SoftBodySet& set, const SoftTearEvent& e) override {
    events.push_back(e);
    bodies_seen = set.len();
  }
};

float total_mass(const SoftBody& b) {
  float m = 0.f;
  for (const SoftParticle& p : b.particles) m += p.mass;
  return m;
}

// A 2×1×1 bar (ten cells) with a deformable collider, clusters over its
// two end faces, and a joint from a fixed body to the whole-body cluster
// anchored near the right end. `torn` of the four x-edges from x = 0 to
// x = 1 are flagged torn, so the cut runs through the particles at x = 1.
struct BarScene {
  PhysicsWorld w;
  SoftBodyHandle h;
  RigidBodyHandle anchor_body;
  ImpulseJointHandle joint;
  explicit BarScene(std::optional<std::uint32_t> min_piece, std::size_t torn) {
    SoftBodyBuilder d = scenes::tetrahedral_bar(2, 1, 1, 1.f, {});
    d.deformable_collider = ColliderBuilder{};
    d.material.min_piece = min_piece;
    h = w.insert_soft_body(d).value();
    std::vector<std::uint32_t> left, right;
    for (std::uint32_t p = 0; p < d.positions.size(); ++p) {
      if (d.positions[p].x == 0.f) left.push_back(p);
      if (d.positions[p].x == 2.f) right.push_back(p);
    }
    EXPECT_EQ(w.soft_bodies.add_cluster(h, left, w.bodies), 1u);
    EXPECT_EQ(w.soft_bodies.add_cluster(h, right, w.bodies), 2u);
    anchor_body = w.bodies.insert(test::body_of(RigidBodyBuilder::fixed()));
    GenericJoint j = GenericJoint::with_locked_axes(0x7);
    j.local_frame1 = test::at(3, 0.5f, 0.5f);
    j.local_frame2 = test::at(0.9f, 0, 0);
    joint = w.impulse_joints.insert(anchor_body, body().clusters[0].proxy, j, false);
    SoftBody& b = body();
    std::size_t flagged = 0;
    for (SoftBodyEdge& e : b.edges) {
      const Vec3 p = b.particles[e.particles[0]].rest_position, q = b.particles[e.particles[1]].rest_position;
      const bool along_x = p.y == q.y && p.z == q.z && std::fabs(p.x - q.x) == 1.f && std::min(p.x, q.x) == 0.f;
      if (along_x && flagged < torn) {
        e.torn = 1;
        e.damage = 1.5f;
        ++flagged;
      }
    }
    EXPECT_EQ(flagged, torn);
    b.tear_pending = 1;
    for (const SoftCluster& c : b.clusters) w.bodies.index_mut_internal(c.proxy).sleeping = true;
  }
  SoftBody& body() { return w.soft_bodies.index_mut(h); }
  std::size_t tear(TearRecorder& r) {
    return w.soft_bodies.post_solve_sync(w.bodies, w.colliders, w.impulse_joints, &r);
  }
};

TEST(SoftTearScenario, a_cut_across_the_bar_splits_it_into_two_bodies_that_take_their_parts_along) {
  for (const std::size_t torn : {4u, 3u}) {
    SCOPED_TRACE(torn == 3 ? "the fourth particle is split as pinched" : "every particle at x = 1 cut");
    BarScene s(5, torn);
    const float mass = total_mass(s.body());
    const RigidBodyHandle p = s.body().clusters[0].proxy;
    const RigidBodyHandle right_end = s.body().clusters[2].proxy;
    TearRecorder r;
    ASSERT_EQ(s.tear(r), 1u);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.bodies_seen, 2u);
    const SoftTearEvent& e = r.events[0];
    EXPECT_EQ(e.torn_edges.size(), torn);
    ASSERT_EQ(e.pieces.size(), 2u);
    EXPECT_EQ(e.pieces[0].body, s.h) << "the torn body's record comes first";
    const SoftBodyHandle hk = e.pieces[1].body;
    ASSERT_NE(s.w.soft_bodies.get(hk), nullptr);
    const SoftBody& left = s.w.soft_bodies.index(s.h);
    const SoftBody& right = s.w.soft_bodies.index(hk);
    EXPECT_EQ(left.split_children, std::vector<SoftBodyHandle>{hk});
    EXPECT_EQ(right.split_source, s.h);
    EXPECT_EQ(left.cells.size(), 5u);
    EXPECT_EQ(right.cells.size(), 5u);
    EXPECT_NEAR(total_mass(left) + total_mass(right), mass, 1e-5f);
    EXPECT_EQ(soft_body_invariant_violation(left, s.h, s.w.bodies), std::nullopt);
    EXPECT_EQ(soft_body_invariant_violation(right, hk, s.w.bodies), std::nullopt);

    // The whole-body cluster split: its right group went to a new proxy,
    // which the new body took along with the right end cluster.
    ASSERT_EQ(e.cluster_splits.size(), 2u);
    EXPECT_EQ(e.cluster_splits[0], (ClusterSplitRecord{0, s.h, 0, p, true}));
    const RigidBodyHandle q = e.cluster_splits[1].proxy;
    EXPECT_EQ(e.cluster_splits[1], (ClusterSplitRecord{0, hk, 1, q, false}));
    ASSERT_EQ(right.clusters.size(), 2u);
    EXPECT_EQ(right.clusters[0].proxy, right_end);
    EXPECT_EQ(right.clusters[1].proxy, q);
    EXPECT_EQ(e.pieces[1].cluster_sources, (std::vector<std::array<std::uint32_t, 2>>{{2, 0}, {3, 1}}));
    EXPECT_EQ(s.w.bodies.index(q).soft_body, hk);
    EXPECT_EQ(s.w.bodies.index(q).cluster_index, 1u);
    EXPECT_EQ(s.w.bodies.index(right_end).soft_body, hk);
    EXPECT_TRUE(left.clusters[2].proxy.is_invalid() && left.clusters[3].proxy.is_invalid());

    // Proxies sit on their pieces, and each piece's collider on its proxy.
    EXPECT_LT(s.w.bodies.index(p).position.translation.x, 1.f);
    EXPECT_GT(s.w.bodies.index(q).position.translation.x, 1.f);
    const auto& left_mesh = left.clusters[0].meshes.at(0);
    const auto& right_mesh = right.clusters[1].meshes.at(0);
    ASSERT_TRUE(left_mesh && right_mesh);
    const Collider* lc = s.w.colliders.get(left_mesh->collider);
    const Collider* rc = s.w.colliders.get(right_mesh->collider);
    ASSERT_TRUE(lc != nullptr && rc != nullptr);
    EXPECT_EQ(rc->collision_mesh, (CollisionMeshRef{hk, 1, 0}));
    EXPECT_EQ(rc->parent->handle, q);
    test::expect_near(rc->position.translation, s.w.bodies.index(q).position.translation, 1e-5f);
    test::expect_near(lc->position.translation, s.w.bodies.index(p).position.translation, 1e-5f);

    // The joint anchored near the right end follows the right piece.
    EXPECT_EQ(e.joint_moves, (std::vector<JointMoveRecord>{{s.joint, p, q}}));
    EXPECT_EQ(s.w.impulse_joints.get(s.joint)->body2, q);

    // Both root proxies are awake.
    EXPECT_FALSE(s.w.bodies.index(left.root_proxy).sleeping);
    EXPECT_FALSE(s.w.bodies.index(right.root_proxy).sleeping);
  }
}

TEST(SoftTearScenario, a_cut_that_would_cut_off_a_piece_below_the_minimum_is_refused) {
  // Five cells per side, six needed. The first cut still leaves the left
  // half joined through the other particles at x = 1, so it is made; the
  // later ones would cut off five cells and are refused: the bar cracks
  // but stays one body.
  BarScene s(std::nullopt, 4);
  TearRecorder r;
  ASSERT_EQ(s.tear(r), 1u);
  const SoftTearEvent& e = r.events.at(0);
  EXPECT_EQ(e.torn_edges.size(), 1u);
  EXPECT_TRUE(e.pieces.empty());
  EXPECT_TRUE(e.cluster_splits.empty());
  EXPECT_EQ(s.w.soft_bodies.len(), 1u);
  EXPECT_EQ(s.body().tear_pending, 0);
  EXPECT_EQ(soft_body_invariant_violation(s.body(), s.h, s.w.bodies), std::nullopt);
  // Asking for more than the whole body refuses every cut: no event.
  BarScene none(11, 4);
  TearRecorder nr;
  EXPECT_EQ(none.tear(nr), 0u);
  EXPECT_EQ(none.body().particles.size(), 12u);
}

}  // namespace
}  // namespace kelvo::physics
