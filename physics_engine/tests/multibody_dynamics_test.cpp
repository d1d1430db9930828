/*
 * Checks how a multibody's mass matrix is assembled and its accelerations solved, first on small
 * cases with known answers, then on random trees against dense Eigen references in double
 * precision. The usual path is to add bodies, attach links under a root, set joint state or
 * velocities, settle, and call assemble_mass_matrix before compute_accelerations or a factorised
 * solve. Assembly yields two matrices: solver_mass, the plain one, and acceleration_mass, which
 * also takes the gyroscopic and Coriolis terms. The random generators have fixed seeds, so a
 * failing round can be repeated with the same build.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "fw/testing/fatal.hpp"
#include "multibody_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr float DT = 1.f / 60.f;

Quat random_rotation(std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  // The fourth component stays at 0.5 or above, so the length cannot come near zero before
  // normalising. The braces also fix the order of the four draws.
  return geometry::normalize(Quat{u(rng), u(rng), u(rng), u(rng) + 1.5f});
}

// A fixed root at the origin with `joints` hung one under the other, each
// child one unit further along x.
struct Chain {
  MultibodyBodies w;
  Multibody mb;
  // Entry i is the body of link i, with the fixed root at 0.
  std::vector<RigidBodyHandle> bodies;

  explicit Chain(const std::vector<MultibodyJoint>& joints, float mass = 2.f) {
    bodies.push_back(w.add({}, mass, {1.f, 2.f, 3.f}, RigidBodyKind::Fixed));
    mb = Multibody::new_rooted(bodies[0]);
    for (std::size_t i = 0; i < joints.size(); ++i) {
      bodies.push_back(w.add(Isometry::from_translation({float(i + 1), 0.f, 0.f}), mass, {1.f, 2.f, 3.f}));
      MultibodyJoint j = joints[i];
      // The first joint sits at the root's origin, later ones half a unit beyond their parent's.
      // With each child anchored half a unit before its own origin, neighbouring children are one
      // unit apart at zero joint coordinates.
      j.data.local_frame1.translation = {i == 0 ? 0.f : 0.5f, 0.f, 0.f};
      j.data.local_frame2.translation = {-0.5f, 0.f, 0.f};
      // Each call adds one link, so the body added just before this one is link i and serves as
      // the parent.
      mb.attach_subtree(Multibody::new_rooted(bodies.back()), static_cast<std::uint32_t>(i), j);
    }
    w.settle(mb);
  }
  void gravity() {
    for (RigidBodyHandle h : bodies) {
      RigidBody& b = w.bodies.index_mut_internal(h);
      // Weight is mass times -9.81, with the mass recovered from its inverse: a link of mass 2
      // gets -19.62. An inverse mass of zero stands for an immovable body and gets no force, which
      // also avoids a division by zero.
      b.force = Vec3{0.f, -9.81f, 0.f} * (b.effective_inv_mass.y == 0.f ? 0.f : 1.f / b.effective_inv_mass.y);
    }
  }
  void solve() {
    mb.assemble_mass_matrix(DT, w.bodies);
    mb.compute_accelerations(DT, w.bodies);
  }
};

// Set bits lock axes. 0x1f leaves one of the six clear, so each hinge contributes exactly one
// degree of freedom, and in a chain of hinges coordinate k belongs to link k + 1.
MultibodyJoint hinge_z(bool kinematic = false) { return MultibodyJoint(GenericJoint::with_locked_axes(0x1f), kinematic); }

TEST(MultibodyDynamics, no_degree_of_freedom_changes_nothing) {
  Chain c({});
  ASSERT_EQ(c.mb.dof_count, 0u);
  c.gravity();
  c.solve();
  EXPECT_EQ(c.mb.solver_mass.len(), 0u);
  EXPECT_EQ(c.mb.accelerations.len(), 0u);
}

TEST(MultibodyDynamics, a_free_root_accelerates_with_force_over_mass) {
  MultibodyBodies w;
  const RigidBodyHandle h = w.add({}, 2.f, {1.f, 2.f, 3.f});
  Multibody mb = Multibody::new_rooted(h);
  w.settle(mb);
  w.bodies.index_mut_internal(h).force = {0.f, -19.62f, 0.f};
  mb.assemble_mass_matrix(DT, w.bodies);
  mb.compute_accelerations(DT, w.bodies);
  const float expected[] = {0.f, -9.81f, 0.f, 0.f, 0.f, 0.f};
  // The angular entries carry a damping of 0.1 times the step on top of the inertia, about 0.00167
  // here; the linear entries are the bare mass. Both matrices agree because a body at rest has no
  // gyroscopic term.
  const float diag[] = {2.f, 2.f, 2.f, 1.f + 0.1f * DT, 2.f + 0.1f * DT, 3.f + 0.1f * DT};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_NEAR(mb.accelerations[k], expected[k], 1e-5f) << k;
    EXPECT_NEAR(mb.acceleration_mass(k, k), diag[k], 1e-6f) << k;
    EXPECT_NEAR(mb.solver_mass(k, k), diag[k], 1e-6f) << k;
  }
}

TEST(MultibodyDynamics, kinematic_joints_get_no_acceleration) {
  // Alone: nothing is left to solve.
  Chain alone({hinge_z(true)});
  alone.gravity();
  alone.solve();
  // The joint still counts in dof_count; it is only taken out of the system to be solved, and its
  // acceleration reads as zero despite the weight on the link.
  EXPECT_EQ(alone.mb.removed_dofs.effective_dim(alone.mb.dof_count), 0u);
  EXPECT_EQ(alone.mb.accelerations[0], 0.f);
  // Mid-chain at rest: the kinematic hinge holds like a rigid joint, so
  // the others accelerate as in the chain with that joint locked.
  Chain mid({hinge_z(), hinge_z(true), hinge_z()});
  // Locking all six axes removes the middle coordinate altogether, so the last hinge has index 1
  // here but index 2 in the kinematic chain.
  Chain locked({hinge_z(), MultibodyJoint(GenericJoint::with_locked_axes(0x3f)), hinge_z()});
  for (Chain* c : {&mid, &locked}) {
    c->gravity();
    c->solve();
  }
  EXPECT_EQ(mid.mb.removed_dofs.start, 1u);
  EXPECT_EQ(mid.mb.accelerations[1], 0.f);
  // Guards the comparisons below, which two chains that do not move at all would also pass.
  EXPECT_NE(locked.mb.accelerations[0], 0.f);
  EXPECT_NEAR(mid.mb.accelerations[0], locked.mb.accelerations[0], 1e-4f);
  EXPECT_NEAR(mid.mb.accelerations[2], locked.mb.accelerations[1], 1e-4f);
}

TEST(MultibodyDynamics, a_stretched_spring_pulls_back_through_its_stiffer_diagonal) {
  const float s = 50.f;
  Chain c({MultibodyJoint(GenericJoint::with_locked_axes(0x3e))});  // slider on x
  c.mb.links[1].joint.coordinates[0] = 1.f;
  c.mb.links[1].joint.spring_stiffness[0] = s;
  // The chain was settled when built, so it is settled again after the joint coordinate is changed
  // by hand.
  c.w.settle(c.mb);
  c.solve();
  // The spring is treated implicitly, adding stiffness times dt squared to the mass: 2 + 50 / 3600
  // is about 2.0139. No gravity is applied, so the spring force of -50 is the only load and the
  // acceleration is about -24.83.
  const float diag = 2.f + s * DT * DT;
  EXPECT_NEAR(c.mb.acceleration_mass(0, 0), diag, 1e-5f);
  EXPECT_NEAR(c.mb.accelerations[0], -s / diag, 1e-4f);
}

TEST(MultibodyDynamics, the_energy_test_starts_exactly_at_a_thousandth) {
  struct Case {
    const char* name;
    float speed;
    bool fast;
  };
  // dt 0.5: 0.002 × 0.5 is exactly the threshold.
  const Case cases[] = {{"at the threshold", 0.002f, true}, {"below", 0.0019f, false}};
  for (const Case& k : cases) {
    // A fresh multibody per case keeps the energy data of the first from showing up in the second.
    MultibodyBodies w;
    const RigidBodyHandle h = w.add({}, 2.f, {1.f, 2.f, 3.f});
    Multibody mb = Multibody::new_rooted(h);
    mb.velocities[4] = k.speed;
    w.settle(mb);
    mb.assemble_mass_matrix(0.5f, w.bodies);
    mb.compute_accelerations(0.5f, w.bodies);
    // The length of the right-hand side tells whether the energy test ran: one entry per degree of
    // freedom if it did, none if the motion was too slow, as with 0.0019 × 0.5 = 0.00095.
    EXPECT_EQ(mb.energy.rhs.len(), k.fast ? 6u : 0u) << k.name;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(mb.accelerations[i])) << k.name;
  }
}

TEST(MultibodyDynamics, a_fast_spinning_link_keeps_the_kinetic_energy_bounded) {
  // A free body spinning fast about its intermediate axis: whichever
  // matrix solved it, the accelerations raise the plain kinetic energy by
  // no more than 1 % over the step.
  MultibodyBodies w;
  const RigidBodyHandle h = w.add({}, 1.f, {1.f, 2.f, 3.f});
  Multibody mb = Multibody::new_rooted(h);
  // The small spins about the other two axes matter: with rotation about one principal axis alone
  // the gyroscopic torque would be zero, and the step would have nothing to amplify.
  mb.velocities[3] = 0.01f;
  mb.velocities[4] = 40.f;
  mb.velocities[5] = 0.01f;
  w.settle(mb);
  mb.assemble_mass_matrix(DT, w.bodies);
  mb.compute_accelerations(DT, w.bodies);
  // Energy is measured with solver_mass even if the other matrix produced the accelerations, so
  // both outcomes are held to the same yardstick. The new velocity is the plain explicit step v +
  // dt·a.
  Eigen::Matrix<float, 6, 6> m;
  Eigen::Matrix<float, 6, 1> v, vn;
  for (int r = 0; r < 6; ++r) {
    v(r) = mb.velocities[static_cast<std::size_t>(r)];
    vn(r) = v(r) + DT * mb.accelerations[static_cast<std::size_t>(r)];
    for (int c = 0; c < 6; ++c) m(r, c) = mb.solver_mass(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
  }
  const float before = 0.5f * v.dot(m * v);
  const float after = 0.5f * vn.dot(m * vn);
  EXPECT_LE(after, before * 1.01f + 1e-6f);
}

// A settled multibody of `count` random links, each on a random joint of
// `kinds` under the link `parent_of(i)` (< i) picks, with random velocities.
template <std::size_t K, class ParentOf>
Multibody random_tree(MultibodyBodies& w, std::mt19937& rng, std::size_t count, const std::uint8_t (&kinds)[K],
                      ParentOf&& parent_of) {
  // The lower bound of 0.2 keeps masses and inertias well above zero, which the positive definite
  // check and the divisions in reference_mass rely on.
  std::uniform_real_distribution<float> u(0.2f, 3.f);
  std::vector<RigidBodyHandle> bodies;
  for (std::size_t i = 0; i < count; ++i)
    bodies.push_back(w.add({random_rotation(rng), {u(rng), u(rng), u(rng)}}, u(rng), {u(rng), u(rng), u(rng)},
                           RigidBodyKind::Dynamic, {u(rng) - 1.f, 0.f, u(rng) - 1.f}));
  Multibody mb = Multibody::new_rooted(bodies[0]);
  // Link 0 is the root and has no joint here. A parent index below i is required because link i is
  // only being attached now.
  for (std::size_t i = 1; i < count; ++i) {
    GenericJoint g = GenericJoint::with_locked_axes(kinds[rng() % K]);
    g.local_frame1 = {random_rotation(rng), {u(rng), 0.f, 0.f}};
    g.local_frame2 = {random_rotation(rng), {0.f, u(rng), 0.f}};
    mb.attach_subtree(Multibody::new_rooted(bodies[i]), static_cast<std::uint32_t>(parent_of(i)), MultibodyJoint(g));
  }
  // Velocities can only be filled once the last link is attached, since dof_count grows with each
  // joint. They range from -1.3 to 1.5, and settling follows so that it sees them.
  for (std::size_t k = 0; k < mb.dof_count; ++k) mb.velocities[k] = u(rng) - 1.5f;
  w.settle(mb);
  return mb;
}

TEST(MultibodyDynamics, random_trees_have_a_symmetric_positive_definite_solver_mass) {
  std::mt19937 rng(5);
  // The masks run from 0x00, which leaves six axes free, to 0x3f, which adds no degree of freedom.
  // The free root brings six of its own, so the matrix is never empty.
  const std::uint8_t kinds[] = {0x07, 0x1f, 0x2f, 0x37, 0x3b, 0x3d, 0x3e, 0x00, 0x3f};
  for (int round = 0; round < 30; ++round) {
    MultibodyBodies w;
    Multibody mb = random_tree(w, rng, 1 + rng() % 8, kinds, [&](std::size_t i) { return rng() % i; });
    mb.assemble_mass_matrix(DT, w.bodies);
    const auto n = static_cast<Eigen::Index>(mb.dof_count);
    Eigen::MatrixXd m(n, n);
    double largest = 0.0;
    for (Eigen::Index r = 0; r < n; ++r)
      for (Eigen::Index c = 0; c < n; ++c) {
        m(r, c) = mb.solver_mass(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
        largest = std::max(largest, std::fabs(m(r, c)));
      }
    EXPECT_LE((m - m.transpose()).cwiseAbs().maxCoeff(), 1e-5 * largest) << round;
    // The solver reads only one triangle of its input, so the two halves are averaged first to let
    // rounding differences in either count. A smallest eigenvalue above zero means positive
    // definite.
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(0.5 * (m + m.transpose()));
    EXPECT_GT(eig.eigenvalues().minCoeff(), 0.0) << round;
  }
}

// A mass matrix summed the plain way over the links: Jᵀ·(body mass,
// inertia)·J plus damping·dt + armature; with `accel`, the inertia takes
// dt × the gyroscopic derivative and Jᵀ times the link's Coriolis impulses
// (its Coriolis blocks scaled by mass and inertia × dt) is added.
Eigen::MatrixXd reference_mass(const Multibody& mb, const RigidBodySet& bodies, bool accel) {
  const auto n = static_cast<Eigen::Index>(mb.dof_count);
  Eigen::MatrixXd out = Eigen::MatrixXd::Zero(n, n);
  // Builds the matrix that turns a cross product into a multiplication: cross(v) * x equals v × x.
  auto cross = [](const Eigen::Vector3d& v) {
    Eigen::Matrix3d m;
    m << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
    return m;
  };
  for (std::size_t i = 0; i < mb.links.size(); ++i) {
    const RigidBody& b = bodies.index(mb.links[i].body);
    const geometry::SymMat3& ii = b.effective_world_inv_inertia;
    Eigen::Matrix3d inv_inertia;
    inv_inertia << ii.m11, ii.m12, ii.m13, ii.m12, ii.m22, ii.m23, ii.m13, ii.m23, ii.m33;
    const Eigen::Matrix3d inertia = inv_inertia.inverse();
    const Eigen::Vector3d omega(b.angvel.x, b.angvel.y, b.angvel.z);
    // Derivative of ω × (I·ω) with respect to ω. For ω = (0, 0, 2) and inertia diag(1, 2, 3) the
    // entry (0, 1) is -4 + 6 = 2 and the entry (1, 0) is 2 - 6 = -4, so the result is not
    // symmetric.
    const Eigen::Matrix3d gyro = cross(omega) * inertia - cross(inertia * omega);
    // Divides by the inverse masses, so the reference only works for movable bodies; random_tree
    // adds its links as Dynamic.
    const Eigen::Vector3d mass(1.0 / b.effective_inv_mass.x, 1.0 / b.effective_inv_mass.y, 1.0 / b.effective_inv_mass.z);
    Eigen::Matrix<double, 6, 6> block = Eigen::Matrix<double, 6, 6>::Zero();
    block.topLeftCorner<3, 3>() = mass.asDiagonal();
    // Linear rows come first and angular rows last, matching the row order of the Jacobians. The
    // explicit Matrix3d gives both branches one type, as the sum alone is an unevaluated Eigen
    // expression.
    block.bottomRightCorner<3, 3>() = accel ? Eigen::Matrix3d(inertia + DT * gyro) : inertia;
    Eigen::MatrixXd jac(6, n);
    Eigen::MatrixXd impulse = Eigen::MatrixXd::Zero(6, n);
    for (Eigen::Index c = 0; c < n; ++c) {
      const auto cc = static_cast<std::size_t>(c);
      for (Eigen::Index r = 0; r < 6; ++r) jac(r, c) = mb.link_jacobians[i](static_cast<std::size_t>(r), cc);
      if (!accel) continue;
      Eigen::Vector3d cv, cw;
      for (int r = 0; r < 3; ++r) {
        cv(r) = mb.coriolis_linear[i](static_cast<std::size_t>(r), cc);
        cw(r) = mb.coriolis_angular[i](static_cast<std::size_t>(r), cc);
      }
      impulse.block<3, 1>(0, c) = mass.cwiseProduct(cv) * DT;
      impulse.block<3, 1>(3, c) = inertia * cw * DT;
    }
    // The second product has no mirrored counterpart, so with `accel` the sum is in general not
    // symmetric and must be compared over both triangles.
    out += jac.transpose() * block * jac + jac.transpose() * impulse;
  }
  for (Eigen::Index k = 0; k < n; ++k)
    out(k, k) += mb.damping[static_cast<std::size_t>(k)] * DT + mb.armature[static_cast<std::size_t>(k)];
  return out;
}

// The assembly skips the columns of links off a link's path to the root;
// in branching trees the plain mass matrix must still be the full sum of
// Jᵀ·(body mass, inertia)·J over the links plus damping·dt + armature.
TEST(MultibodyDynamics, branching_trees_assemble_the_full_solver_mass) {
  std::mt19937 rng(11);
  const std::uint8_t kinds[] = {0x07, 0x1f, 0x2f, 0x3e, 0x00};
  for (int round = 0; round < 20; ++round) {
    MultibodyBodies w;
    // Half the links hang on the root, so the tree branches.
    Multibody mb = random_tree(w, rng, 3 + rng() % 10, kinds, [&](std::size_t i) { return rng() % 2 == 0 ? 0 : rng() % i; });
    mb.assemble_mass_matrix(DT, w.bodies);
    const auto n = static_cast<Eigen::Index>(mb.dof_count);
    const Eigen::MatrixXd expected = reference_mass(mb, w.bodies, false);
    double worst = 0.0;
    for (Eigen::Index r = 0; r < n; ++r)
      for (Eigen::Index c = 0; c < n; ++c)
        worst = std::max(worst, std::fabs(mb.solver_mass(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) -
                                          expected(r, c)));
    // The bound scales with the largest entry because the assembly works in single precision and
    // its rounding error grows with the masses.
    EXPECT_LE(worst, 1e-4 * expected.cwiseAbs().maxCoeff()) << round;
  }
}

// The matrix that solves the accelerations, with the gyroscopic and
// Coriolis terms: the assembly sums subtrees instead of links; both must
// give the same matrix in branching trees with spinning links.
TEST(MultibodyDynamics, branching_trees_assemble_the_full_acceleration_mass) {
  std::mt19937 rng(23);
  const std::uint8_t kinds[] = {0x07, 0x1f, 0x2f, 0x3e, 0x00, 0x3b};
  for (int round = 0; round < 20; ++round) {
    MultibodyBodies w;
    Multibody mb = random_tree(w, rng, 3 + rng() % 10, kinds, [&](std::size_t i) { return rng() % 2 == 0 ? 0 : rng() % i; });
    // Spinning bodies: the gyroscopic and Coriolis terms must not vanish.
    mb.update_link_velocities(w.bodies);
    // Comes after the link velocities are refreshed, because the gyroscopic part depends on the
    // angular velocity of the bodies, which reference_mass reads too.
    mb.assemble_mass_matrix(DT, w.bodies);
    const auto n = static_cast<Eigen::Index>(mb.dof_count);
    const Eigen::MatrixXd expected = reference_mass(mb, w.bodies, true);
    double worst = 0.0;
    double coriolis = 0.0;
    for (Eigen::Index r = 0; r < n; ++r)
      for (Eigen::Index c = 0; c < n; ++c) {
        const auto rr = static_cast<std::size_t>(r);
        const auto cc = static_cast<std::size_t>(c);
        worst = std::max(worst, std::fabs(mb.acceleration_mass(rr, cc) - expected(r, c)));
        // Tracks how far the two matrices differ. The braces widen the float to double, since
        // std::max needs both arguments of one type.
        coriolis = std::max(coriolis, double{std::fabs(mb.acceleration_mass(rr, cc) - mb.solver_mass(rr, cc))});
      }
    // Proves that the extra terms are larger than the tolerance of the next check; otherwise a
    // matrix lacking them could pass it.
    EXPECT_GT(coriolis, 1e-4 * expected.cwiseAbs().maxCoeff()) << round;
    EXPECT_LE(worst, 1e-4 * expected.cwiseAbs().maxCoeff()) << round;
  }
}

// Both factorised matrices solve like a dense solve of the compacted
// matrix, in branching trees and with kinematic joints taken out.
TEST(MultibodyDynamics, tree_factorised_solves_match_a_dense_solve) {
  std::mt19937 rng(31);
  const std::uint8_t kinds[] = {0x07, 0x1f, 0x2f, 0x3e, 0x00, 0x3f};
  for (int round = 0; round < 20; ++round) {
    MultibodyBodies w;
    Multibody mb = random_tree(w, rng, 3 + rng() % 10, kinds, [&](std::size_t i) { return rng() % 2 == 0 ? 0 : rng() % i; });
    // The flags are set before assembly, which is when the kinematic coordinates are taken out.
    // The root is left alone, so its six coordinates stay in the system.
    for (std::size_t i = 1; i < mb.links.size(); ++i) mb.links[i].joint.kinematic = rng() % 4 == 0;
    mb.update_link_velocities(w.bodies);
    mb.assemble_mass_matrix(DT, w.bodies);
    const std::size_t d = mb.removed_dofs.effective_dim(mb.dof_count);
    if (d == 0) continue;
    for (const bool plain : {true, false}) {
      const DMatrix& m = plain ? mb.solver_mass : mb.acceleration_mass;
      const TreeFactorization& f = plain ? mb.solver_mass_lu : mb.acceleration_mass_lu;
      // A dense factorisation would reduce the comparison below to one dense solve against
      // another.
      EXPECT_FALSE(f.dense()) << round;
      const auto di = static_cast<Eigen::Index>(d);
      Eigen::MatrixXd a(di, di);
      Eigen::VectorXd b(di);
      // The solve overwrites its argument, so x starts as a single precision copy and b keeps the
      // right-hand side for the reference.
      DVector x(d);
      for (Eigen::Index r = 0; r < di; ++r) {
        b(r) = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
        x[static_cast<std::size_t>(r)] = static_cast<float>(b(r));
        for (Eigen::Index c = 0; c < di; ++c) a(r, c) = m(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
      }
      // The leading d × d block is the compacted system. An LU with pivoting suits both matrices,
      // as the acceleration matrix need not be symmetric.
      const Eigen::VectorXd expected = a.partialPivLu().solve(b);
      // Ends the test on failure, because x would then hold no solution to compare.
      ASSERT_TRUE(f.solve_mut(x.rows(0, d)));
      double worst = 0.0;
      for (Eigen::Index r = 0; r < di; ++r)
        worst = std::max(worst, std::fabs(x[static_cast<std::size_t>(r)] - expected(r)));
      EXPECT_LE(worst, 1e-3 * expected.cwiseAbs().maxCoeff()) << round << (plain ? " plain" : " accel");
    }
  }
}

TEST(MultibodyDynamics, broken_assembly_order_is_an_internal_error) {
  Chain c({hinge_z(), hinge_z()});
  // Link 1 takes coordinate 0 and the fixed root takes none, so link 2 has to start at 1. Setting
  // it back to 0 makes the two overlap, which assembly must refuse.
  c.mb.links[2].assembly_id = 0;
  EXPECT_FATAL(c.mb.assemble_mass_matrix(DT, c.w.bodies), "Internal error: contiguity assumption on assembly_id does not hold.");
}

}  // namespace
}  // namespace kelvo::physics
