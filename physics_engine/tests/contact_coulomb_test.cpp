#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/solver/contact_coulomb.hpp"
#include "kelvo/physics/solver/solver_records.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

// A box resting on the ground (four contacts) and the reference of its
// manifold.
struct RestingBox {
  PhysicsWorld world;
  RigidBodyHandle box;
  ContactRef ref;

  RestingBox() {
    scenes::add_ground(world, 10.f);
    box = scenes::add_box(world, {0.f, 0.5f, 0.f}, 1.f);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(world.step().has_value());
    for (std::uint32_t code = 0; code <= UNCOLOURED_BUCKET; ++code)
      if (!world.narrow_phase.contact_ref_list(code).empty()) ref = world.narrow_phase.contact_ref_list(code)[0];
  }

  // Solver bodies with the box at its own solver index, approaching the
  // ground at `speed`, and an unrelated body at every other index.
  SolverBodies bodies(float speed) const {
    const PairManifold& m = world.narrow_phase.resolve(ref);
    const std::uint32_t index = m.solver_body1 == NO_INDEX ? m.solver_body2 : m.solver_body1;
    SolverBodies b;
    b.resize(8);
    for (std::uint32_t i = 0; i < 8; ++i) {
      b.poses[i].center = world.bodies.get(box)->world_center_of_mass;
      b.poses[i].inv_mass = Vec3::splat(1.f);
      b.poses[i].inv_inertia = geometry::SymMat3::from_diagonal(Vec3::splat(6.f));
      b.velocities[i].linear = {0.f, i == index ? -speed : -7.f, 0.f};
    }
    return b;
  }
  std::uint32_t index() const {
    const PairManifold& m = world.narrow_phase.resolve(ref);
    return m.solver_body1 == NO_INDEX ? m.solver_body2 : m.solver_body1;
  }
};

TEST(ContactCoulomb, empty_lanes_mirror_lane_zero_but_move_and_write_nothing) {
  RestingBox s;
  ASSERT_NE(s.ref.edge, NO_INDEX);
  SolverBodies bodies = s.bodies(1.f);
  const SolverBodies before = bodies;
  ContactWithCoulombFriction c;
  ContactWithCoulombFrictionBuilder b;
  b.generate({s.ref, ContactRef{}, ContactRef{}, ContactRef{}}, s.world.narrow_phase, bodies, c);
  EXPECT_EQ(c.num_contacts, 4);
  for (std::size_t lane = 1; lane < CONTACT_LANES; ++lane) {
    EXPECT_EQ(c.body1[lane], NO_INDEX);
    EXPECT_EQ(c.body2[lane], NO_INDEX);
    EXPECT_EQ(c.dir1.get(lane), c.dir1.get(0));  // mirrored data
  }
  IntegrationParameters p;
  p.dt = 1.f / 240.f;
  b.update(p, 0.f, bodies, c);
  c.warmstart(bodies);
  for (int i = 0; i < 4; ++i) c.solve(bodies, true, true);
  for (std::uint32_t i = 0; i < 8; ++i) {
    if (i == s.index()) {
      EXPECT_GT(bodies.velocities[i].linear.y, -1.f);  // the contact pushed
    } else {
      EXPECT_EQ(bodies.velocities[i], before.velocities[i]) << i;
    }
  }
  // The impulses go back to lane 0's tracked points only.
  c.writeback_impulses(s.world.narrow_phase);
  float total = 0.f;
  const PairManifold& resolved = s.world.narrow_phase.resolve(s.ref);
  for (std::size_t i = 0; i < resolved.points.size(); ++i) total += resolved.points.word(i, point_data::IMPULSE);
  EXPECT_GT(total, 0.f);
}

TEST(ContactCoulomb, restitution_rules_of_both_friction_models) {
  struct Row {
    float restitution;
    float last_total_impulse;
    bool bounces;
  };
  const Row rows[] = {
      {0.5f, 0.f, true},   // first touch bounces
      {0.5f, 1.f, false},  // a point that already pushed does not
      {1.f, 1.f, true},    // restitution 1 bounces either way
      {0.f, 0.f, false},
  };
  for (const Row& r : rows) {
    RestingBox s;
    PairManifold& m = s.world.narrow_phase.resolve_mut(s.ref);
    m.restitution = r.restitution;
    for (std::size_t i = 0; i < m.points.size(); ++i) m.points.word(i, point_data::TOTAL_IMPULSE) = r.last_total_impulse;
    const SolverBodies bodies = s.bodies(2.f);
    // Both friction models bounce by the same rule.
    auto check = [&](auto& builder, auto& record, const char* model) {
      builder.generate({s.ref, ContactRef{}, ContactRef{}, ContactRef{}}, s.world.narrow_phase, bodies, record);
      EXPECT_EQ(builder.needs_restitution(), r.bounces) << model << " " << r.restitution << " " << r.last_total_impulse;
      if (r.bounces) { EXPECT_NEAR(builder.restitution_term(0, 0), -2.f * r.restitution, 1e-4f) << model; }
    };
    ContactWithCoulombFriction c;
    ContactWithCoulombFrictionBuilder b;
    check(b, c, "coulomb");
    ContactWithTwistFriction tc;
    ContactWithTwistFrictionBuilder tb;
    check(tb, tc, "twist");
  }
}

TEST(ContactCoulomb, a_negative_zero_normal_component_picks_the_negative_basis) {
  // s = −1 for z = −0: a = −1 / (−1 − 0) = 1, tangent = (0, −1, 0).
  EXPECT_EQ(friction_tangent({1.f, 0.f, -0.f}), (Vec3{0.f, -1.f, 0.f}));
  // s = +1 for z = +0: a = −1, tangent = (0, 1, 0).
  EXPECT_EQ(friction_tangent({1.f, 0.f, 0.f}), (Vec3{0.f, 1.f, 0.f}));
}

// Three boxes (four contacts each) and a ball (one contact) resting apart
// on the ground: four manifolds that share no moving body.
struct RestingApart {
  PhysicsWorld world;
  std::vector<ContactRef> refs;

  RestingApart() {
    scenes::add_ground(world, 20.f);
    for (const float x : {-6.f, -2.f, 2.f}) scenes::add_box(world, {x, 0.5f, 0.f}, 1.f);
    scenes::projectile(world, {6.f, 0.5f, 0.f}, {}, 0.5f);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(world.step().has_value());
    for (std::uint32_t code = 0; code <= UNCOLOURED_BUCKET; ++code)
      for (const ContactRef& r : world.narrow_phase.contact_ref_list(code)) refs.push_back(r);
  }

  // The last solve's bodies, each given its own approach and slide.
  SolverBodies bodies() const {
    SolverBodies b = world.pipeline.solver().solver_bodies();
    for (std::size_t i = 0; i < b.velocities.size(); ++i)
      b.velocities[i] = {{0.3f * static_cast<float>(i), -1.f - static_cast<float>(i), 0.2f}, {0.1f, 0.f, -0.4f}};
    return b;
  }
};

// Sets up a group of the given lanes and runs a substep's calls on it.
template <class Record, class Builder>
Record run_substep(const std::array<ContactRef, CONTACT_LANES>& lanes, const NarrowPhase& narrow_phase,
                   SolverBodies& bodies) {
  Record c;
  Builder b;
  b.generate(lanes, narrow_phase, bodies, c);
  IntegrationParameters p;
  p.dt = 1.f / 240.f;
  if constexpr (std::is_same_v<Builder, ContactWithCoulombFrictionBuilder>)
    b.update(p, 0.f, bodies, c);
  else
    b.update(p, bodies, c);
  c.warmstart(bodies);
  for (int i = 0; i < 3; ++i) c.solve(bodies, true, true);
  return c;
}

// Four manifolds solved side by side give bit for bit what each gives
// solved alone.
TEST(ContactLanes, four_lanes_at_once_match_each_lane_alone_in_both_models) {
  RestingApart s;
  ASSERT_EQ(s.refs.size(), 4u);
  auto check = [&]<class Record, class Builder>(const char* model) {
    SolverBodies together = s.bodies();
    SolverBodies alone = together;
    run_substep<Record, Builder>({s.refs[0], s.refs[1], s.refs[2], s.refs[3]}, s.world.narrow_phase, together);
    for (const ContactRef& r : s.refs) run_substep<Record, Builder>({r, {}, {}, {}}, s.world.narrow_phase, alone);
    EXPECT_EQ(together.velocities, alone.velocities) << model;
    EXPECT_NE(together.velocities, s.bodies().velocities) << model;  // the contacts did push
  };
  check.template operator()<ContactWithCoulombFriction, ContactWithCoulombFrictionBuilder>("coulomb");
  check.template operator()<ContactWithTwistFriction, ContactWithTwistFrictionBuilder>("twist");
}

// A lane with one contact beside a lane with four: its slots 1 to 3 are
// inert and stay so through the iterations.
TEST(ContactCoulomb, slots_beyond_a_lanes_own_contacts_are_inert) {
  RestingApart s;
  ASSERT_EQ(s.refs.size(), 4u);
  const auto ball = std::find_if(s.refs.begin(), s.refs.end(), [&](const ContactRef& r) {
    return s.world.narrow_phase.resolve(r).solver_contacts.size() == 1;
  });
  ASSERT_NE(ball, s.refs.end());
  const ContactRef box = *ball == s.refs[0] ? s.refs[1] : s.refs[0];
  SolverBodies bodies = s.bodies();
  const ContactWithCoulombFriction c =
      run_substep<ContactWithCoulombFriction, ContactWithCoulombFrictionBuilder>({box, *ball, {}, {}},
                                                                                  s.world.narrow_phase, bodies);
  ASSERT_EQ(c.num_contacts, 4);
  EXPECT_GT(c.normal[0].impulse[1], 0.f);  // the ball's own contact pushes
  for (std::size_t k = 1; k < CONTACT_SLOTS; ++k) {
    EXPECT_EQ(c.normal[k].r[1], 0.f) << k;
    EXPECT_EQ(c.normal[k].impulse[1], 0.f) << k;
    EXPECT_EQ(c.tangent[k].k00[1], 1.f) << k;
    EXPECT_EQ(c.tangent[k].k11[1], 1.f) << k;
    EXPECT_EQ(c.tangent[k].k01x2[1], 0.f) << k;
    EXPECT_EQ(c.tangent[k].impulse[0][1], 0.f) << k;
    EXPECT_EQ(c.tangent[k].impulse[1][1], 0.f) << k;
    EXPECT_EQ(c.point_index[k][1], NO_POINT) << k;
    EXPECT_NE(c.point_index[k][0], NO_POINT) << k;
  }
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(CountSolverContacts, sums_every_list_and_refuses_stale_references) {
  RestingBox s;
  ASSERT_NE(s.ref.edge, NO_INDEX);
  const std::size_t per_manifold = s.world.narrow_phase.resolve(s.ref).solver_contacts.size();
  ASSERT_EQ(per_manifold, 4u);
  const std::vector<ContactRef> one{s.ref};
  const std::vector<ContactRef> two{s.ref, s.ref};
  const std::vector<std::span<const ContactRef>> lists{one, {}, two};
  EXPECT_EQ(count_solver_contacts(7, s.world.narrow_phase, lists), 7u + 3u * per_manifold);
  EXPECT_EQ(count_solver_contacts(7, s.world.narrow_phase, {}), 7u);  // an empty group
  const std::vector<ContactRef> stale_edge{ContactRef{1000u, 0u}};
  const std::vector<ContactRef> stale_ordinal{ContactRef{s.ref.edge, 9u}};
  const std::vector<std::span<const ContactRef>> a{stale_edge}, b{stale_ordinal};
  EXPECT_FATAL(count_solver_contacts(0, s.world.narrow_phase, a), "stale ContactRef edge index");
  EXPECT_FATAL(count_solver_contacts(0, s.world.narrow_phase, b), "stale ContactRef manifold ordinal");
}

}  // namespace
}  // namespace kelvo::physics
