// Soft attachments: the refresh of the effective matrix and bias, impulse
// application, the assembly per substep group and the solve.

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"
#include "kelvo/physics/world/scenes.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

// Solver body 0: the particle at `x`; solver body 1: a rigid body.
SolverBodies two_bodies(Vec3 x, float particle_w) {
  SolverBodies b;
  b.resize(2);
  b.poses[0].center = x;
  // The inverse mass is stored per axis; equal entries let the particle respond the same way in
  // every direction. Body 1 keeps its default pose unless a test fills it in.
  b.poses[0].inv_mass = {particle_w, particle_w, particle_w};
  return b;
}

// No body is named, so the anchor is a fixed point in world space and only the particle can answer
// an impulse.
SoftAttachment fixed_point(Vec3 anchor, float w, float compliance) {
  SoftAttachment a;
  a.solver_index = 0;
  a.inverse_mass = w;
  a.anchor = anchor;
  a.bias_rate = 2.f;
  a.compliance = compliance;
  return a;
}

TEST(SoftAttachmentRefresh, a_fixed_point_has_the_particle_matrix_and_a_softened_inverse) {
  const SolverBodies b = two_bodies({1, 0, 0}, 1.f);
  SoftAttachment a = fixed_point({0, 0, 0}, 1.f, 0.f);
  a.refresh(b, false);
  // With no body the effective matrix is just the particle's inverse mass times the identity. The
  // bias is the rate 2 times the gap of 1.
  EXPECT_EQ(a.effective, Mat3::identity());
  EXPECT_EQ(a.softened_inverse, Mat3::identity());
  EXPECT_EQ(a.bias, (Vec3{2, 0, 0})) << "β (x − a)";
  SoftAttachment soft = fixed_point({0, 0, 0}, 1.f, 1.f);
  soft.refresh(b, false);
  // Compliance scales the matrix by 1 + compliance before it is inverted, so a compliance of 1
  // halves the inverse.
  EXPECT_EQ(soft.softened_inverse, Mat3::identity() * 0.5f);
  // Zero bias whatever the gap.
  soft.refresh(b, true);
  EXPECT_EQ(soft.bias, Vec3{});
  // No inverse mass: the determinant is 0 and the inverse zero.
  const SolverBodies pinned = two_bodies({1, 0, 0}, 0.f);
  SoftAttachment none = fixed_point({0, 0, 0}, 0.f, 0.f);
  none.refresh(pinned, false);
  // A zero inverse means the solver applies no impulse, instead of spreading infinities from a
  // division by zero.
  EXPECT_EQ(none.softened_inverse, Mat3::zeros());
}

TEST(SoftAttachmentRefresh, a_body_side_adds_its_mass_and_lever_arm_as_in_double_precision) {
  // The values have no symmetry, so a swapped axis or a wrong sign would change the result.
  SolverBodies b = two_bodies({0.3f, 1.f, -0.2f}, 2.f);
  SolverPose& body = b.poses[1];
  body.rotation = Quat::from_axis_angle(geometry::normalize(Vec3{1, 2, 3}), 0.7f);
  body.center = {0.5f, 1.5f, 0.f};
  body.inv_mass = {0.5f, 0.5f, 0.5f};
  // The six values are the upper triangle row by row: m11, m12, m13, m22, m23, m33. The
  // double-precision matrix below writes out the same tensor in full.
  body.inv_inertia = {0.8f, 0.1f, 0.f, 0.6f, -0.05f, 0.9f};
  SoftAttachment a;
  a.solver_index = 0;
  a.inverse_mass = 2.f;
  a.body_solver_index = 1;
  a.anchor = {0.2f, -0.4f, 0.1f};
  a.compliance = 0.25f;
  a.refresh(b, false);
  const Vec3 r = body.rotation.rotate(a.anchor);
  EXPECT_NEAR(geometry::norm(a.lever_arm - r), 0.f, 1e-6f);
  Eigen::Matrix3d rx;
  // The matrix form of the cross product: rx times v equals r × v.
  rx << 0, -r.z, r.y, r.z, 0, -r.x, -r.y, r.x, 0;
  Eigen::Matrix3d inertia;
  inertia << 0.8, 0.1, 0.0, 0.1, 0.6, -0.05, 0.0, -0.05, 0.9;
  // The 2.5 is the particle's inverse mass 2 plus the body's 0.5. Because rx is antisymmetric,
  // subtracting rx · inertia · rx adds a positive contribution from the body's rotation.
  const Eigen::Matrix3d k = Eigen::Matrix3d::Identity() * 2.5 - rx * inertia * rx;
  // 1.25 is 1 plus the compliance of 0.25.
  const Eigen::Matrix3d inv = (k * 1.25).inverse();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(a.effective(i, j), k(i, j), 1e-5);
      EXPECT_NEAR(a.softened_inverse(i, j), inv(i, j), 1e-5);
    }
  // A zero local anchor: no lever arm, K = P + diag(m).
  a.anchor = {};
  a.refresh(b, false);
  EXPECT_EQ(a.lever_arm, Vec3{});
  EXPECT_EQ(a.effective, Mat3::identity() * 2.5f);
}

TEST(SoftAttachmentImpulse, impulses_go_to_the_particle_and_the_opposite_to_the_body) {
  SolverBodies b = two_bodies({}, 2.f);
  SoftAttachment a = fixed_point({}, 2.f, 0.f);
  a.body_solver_index = 1;
  // refresh is not called in this test, so the body values and the lever arm that apply_impulse
  // reads are set by hand.
  a.body_inverse_mass = {0.5f, 0.5f, 0.5f};
  a.body_inverse_inertia = geometry::SymMat3::identity();
  a.lever_arm = {0, 1, 0};
  // A zero impulse must leave both sides exactly at rest.
  a.apply_impulse(b.velocities, {}, Vec3{});
  EXPECT_EQ(b.velocities[0].linear, Vec3{});
  EXPECT_EQ(b.velocities[1].linear, Vec3{});
  a.apply_impulse(b.velocities, {}, Vec3{1, 0, 0});
  // The particle receives the negated impulse times its inverse mass 2, and the body the impulse
  // itself times 0.5.
  EXPECT_EQ(b.velocities[0].linear, (Vec3{-2, 0, 0}));
  EXPECT_EQ(b.velocities[1].linear, (Vec3{0.5f, 0, 0}));
  EXPECT_EQ(b.velocities[1].angular, (Vec3{0, 0, -1})) << "r × P";
  // Form 1: a block of solver bodies weighted per axis; only the axes
  // with a non-zero impulse are visited.
  SolverBodies block;
  block.resize(3);
  SoftAttachment f;
  f.form = 1;
  f.block_first = 1;
  f.block_count = 2;
  f.block_offset = 1;
  // Entries are ordered by axis, then by body: offset + axis × count + body. With offset 1 and
  // count 2, the y axis starts at 1 + 2. The filler 9 makes a read from a wrong slot visible in
  // the velocities.
  std::vector<Vec3> jacobians(1 + 6, Vec3{9, 9, 9});
  jacobians[1 + 2] = {0, 1, 0};  // axis y, body 1
  jacobians[1 + 3] = {0, 2, 0};  // axis y, body 2
  f.apply_impulse(block.velocities, jacobians, Vec3{0, 3, 0});
  EXPECT_EQ(block.velocities[0].linear, Vec3{});
  // Each body moves by minus its weight times the impulse: -1 × 3 and -2 × 3. Body 0 lies before
  // block_first and stays untouched.
  EXPECT_EQ(block.velocities[1].linear, (Vec3{0, -3, 0}));
  EXPECT_EQ(block.velocities[2].linear, (Vec3{0, -6, 0}));
}

TEST(SoftAttachmentSolve, a_fixed_point_pulls_only_the_particle_towards_it) {
  SoftConstraintsSet set;
  set.groups.resize(1);
  // The solver reaches attachments through the group's range, so the single attachment pushed
  // below has to be covered by it.
  set.groups[0].attachment_range = {0, 1};
  SolverBodies b = two_bodies({0, -0.1f, 0}, 1.f);
  // The attachment names no body, so this velocity must survive the solve; any change would mean
  // that index 1 was touched.
  b.velocities[1].linear = {5, 0, 0};
  SoftAttachment a = fixed_point({0, 0, 0}, 1.f, 0.f);
  // The particle is 0.1 below the point, so the bias is 10 × -0.1 = -1. Starting at rest, the
  // solve needs an impulse of -1, which the particle receives negated as +1.
  a.bias_rate = 10.f;
  set.attachments.push_back(a);
  soft_constraint_solve::solve_attachments(set, 0, b, false, true, false, 0.f);
  // One exact solve: the particle's velocity becomes −bias = +1 m/s up.
  EXPECT_NEAR(b.velocities[0].linear.y, 1.f, 1e-6f);
  EXPECT_EQ(b.velocities[1].linear, (Vec3{5, 0, 0}));
  EXPECT_NEAR(set.attachments[0].impulse.y, -1.f, 1e-6f);
  // A relaxation pass refreshes without bias and holds the velocity at 0.
  soft_constraint_solve::solve_attachments(set, 0, b, true, true, false, 0.f);
  // Without bias the target velocity is 0, so this pass takes back the 1 m/s that the biased pass
  // added.
  EXPECT_NEAR(b.velocities[0].linear.y, 0.f, 1e-6f);
}

// A soft cube in an island with a dynamic box, assembled.
struct AttachedWorld {
  PhysicsWorld world;
  SoftBodyHandle soft;
  RigidBodyHandle box;
  RigidBodyHandle ground;
  SoftConstraintsSet set;
  std::vector<RigidBodyHandle> island;
  std::vector<SolverGroup> groups;

  AttachedWorld() {
    // Without gravity nothing falls during the steps that the tests take before assembling.
    world.gravity = {};
    ground = scenes::add_ground(world, 5.f);
    box = scenes::add_box(world, {0, 3, 0}, 0.5f);
    soft = *world.insert_soft_body(scenes::tetrahedral_cube(1, 1.f, {-0.5f, 1.f, -0.5f}));
  }
  void assemble() {
    // The step comes first because it fills the active body list and the island links that the
    // rest of this method and the tests read.
    EXPECT_TRUE(world.step().has_value());
    island.assign(world.islands.active_bodies().begin(), world.islands.active_bodies().end());
    SolverGroup g;
    // One solver group spans the whole island, so every attachment lands in group 0.
    g.bodies = {0, island.size()};
    g.substeps = 1;
    g.substep_dt = 0.f;
    groups = {g};
    // Elements go first: the particles' solver indices come from this assembly, and the
    // attachments have to refer to the same ones.
    set.assemble_elements(SoftAssemblyInput{island, groups, world.params.dt, 3.f, &world.bodies, &world.soft_bodies},
                          island.size());
    set.assemble_attachments(island, world.bodies, groups);
  }
};

TEST(SoftAttachmentAssembly, stale_bodies_are_skipped_and_descriptions_keep_their_index) {
  AttachedWorld w;
  SoftBody& b = w.world.soft_bodies.index_mut(w.soft);
  // Slot 99 holds no body, so this attachment cannot be resolved. It is pushed directly and placed
  // first, to show that skipping it does not renumber the one after it.
  b.attachments.push_back(ParticleAttachment{RigidBodyHandle{99, 0}, 0, {}, {}});
  ASSERT_TRUE(b.attach_particle(7, w.box, w.world.bodies));
  w.assemble();
  ASSERT_EQ(w.set.attachments.size(), 1u);
  const SoftAttachment& a = w.set.attachments[0];
  // The attachment is the only one assembled, yet it still carries its index 1 in the soft body's
  // own list, while the group range counts just the assembled ones.
  EXPECT_EQ(a.attachment, 1u);
  EXPECT_EQ(w.set.groups[0].attachment_range, (IndexRange{0, 1}));
  // The box is in the island: the anchor is relative to its centre.
  const RigidBody& box = w.world.bodies.index(w.box);
  // An awake body is addressed by its place in the island, which is also its solver index.
  EXPECT_EQ(a.body_solver_index, box.island_links.position);
  EXPECT_EQ(a.anchor, box.position.rotation.inverse_rotate(a.world_anchor - box.world_center_of_mass));
  EXPECT_EQ(a.solver_index, w.set.particle_solver_indices[7]);
  // The substep length is 0 here, and the rate must still come out finite.
  EXPECT_EQ(a.bias_rate, 6283185.5f / 2.f) << "h 0";
  EXPECT_EQ(a.compliance, 0.f);
}

TEST(SoftAttachmentAssembly, fixed_and_sleeping_bodies_hold_the_particle_at_the_point) {
  AttachedWorld w;
  SoftBody& b = w.world.soft_bodies.index_mut(w.soft);
  ASSERT_TRUE(b.attach_particle(0, w.ground, w.world.bodies));
  ASSERT_TRUE(b.attach_particle(1, w.box, w.world.bodies));
  EXPECT_TRUE(w.world.step().has_value());
  w.world.bodies.index_mut_internal(w.box).sleeping = true;
  w.assemble();
  // assemble has stepped the world again, so the flag is set once more and only the attachments
  // are rebuilt. The count of two shows that a rebuild replaces the earlier list instead of adding
  // to it.
  w.world.bodies.index_mut_internal(w.box).sleeping = true;
  w.set.assemble_attachments(w.island, w.world.bodies, w.groups);
  ASSERT_EQ(w.set.attachments.size(), 2u);
  for (const SoftAttachment& a : w.set.attachments) {
    // Neither body takes part as a solver body, so there is no index to push against, and the
    // anchor stays in world space instead of being relative to a centre.
    EXPECT_EQ(a.body_solver_index, NO_INDEX);
    EXPECT_EQ(a.anchor, a.world_anchor);
  }
}

TEST(SoftAttachmentAssembly, an_immobile_body_contributes_no_attachment) {
  AttachedWorld w;
  SoftBody& b = w.world.soft_bodies.index_mut(w.soft);
  ASSERT_TRUE(b.attach_particle(0, w.box, w.world.bodies));
  // With every particle pinned the soft body cannot move, so its attachment is left out even
  // though the box at the other end is free.
  for (std::uint32_t i = 0; i < b.particle_count(); ++i) ASSERT_TRUE(b.set_particle_pinned(i, true));
  w.assemble();
  EXPECT_TRUE(w.set.attachments.empty());
}

}  // namespace
}  // namespace kelvo::physics
