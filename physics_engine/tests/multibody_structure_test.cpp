/*
 * Checks the parts an articulation is built from without stepping a world: the rules of a single
 * joint, the packing of vectors and matrices when dofs are removed, and the joining and splitting
 * of whole multibodies. Joints are described by a six-bit mask of locked axes, and each free axis
 * owns one entry in the generalised vectors. A link's assembly_id is the index of its first entry,
 * with the links' blocks following one another without gaps. Attaching and splitting must keep
 * that layout while moving each surviving entry along with its link, which the random trees at the
 * end check as a whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "multibody_fixture.hpp"

namespace kelvo::physics {
namespace {

constexpr float TOL = 1e-6f;

void expect_iso_near(const Isometry& a, const Isometry& b, const char* name) {
  EXPECT_NEAR(a.translation.x, b.translation.x, TOL) << name;
  EXPECT_NEAR(a.translation.y, b.translation.y, TOL) << name;
  EXPECT_NEAR(a.translation.z, b.translation.z, TOL) << name;
  // q and -q are the same rotation.
  EXPECT_NEAR(std::fabs(geometry::dot(a.rotation, b.rotation)), 1.f, TOL) << name;
}

TEST(MultibodyJoint, joint_kinds_give_their_dofs_pose_columns_velocity_and_damping) {
  const Isometry f1{Quat::from_axis_angle({0.f, 0.f, 1.f}, 0.3f), {1.f, 2.f, 3.f}};
  const Isometry f2{Quat::from_axis_angle({1.f, 0.f, 0.f}, 0.2f), {0.5f, 0.f, -1.f}};
  struct Case {
    const char* name;
    // A set bit locks an axis: bits 0 to 2 are the translations x, y, z and bits 3 to 5 the
    // rotations. 0x2f is 101111 in binary, so only bit 4, the rotation about y, is free; 0x3b is
    // 111011 and leaves the slide along z.
    std::uint8_t locked;
    Isometry frame1, frame2;
    std::array<float, 6> coordinates;
    std::size_t dofs;
    // At zero coordinates the two joint frames coincide, so the child's pose in its parent is
    // frame1 times the inverse of frame2. The fixed case tests exactly this product.
    Isometry pose;
    // One column for each free axis, in axis order, with the linear part in rows 0 to 2 and the
    // angular part in rows 3 to 5.
    std::vector<SpatialVector> columns;  // in the identity rotation
    // Angular axes start with 0.1 and linear ones with none.
    std::vector<float> damping;
  };
  const Case cases[] = {
      {"fixed", 0x3f, f1, f2, {}, 0, f1 * f2.inverse(), {}, {}},
      {"free", 0x00, {}, {}, {1.f, -2.f, 0.5f, 0.f, 0.f, 0.f}, 6, Isometry::from_translation({1.f, -2.f, 0.5f}),
       {SpatialVector{{1, 0, 0, 0, 0, 0}}, SpatialVector{{0, 1, 0, 0, 0, 0}}, SpatialVector{{0, 0, 1, 0, 0, 0}},
        SpatialVector{{0, 0, 0, 1, 0, 0}}, SpatialVector{{0, 0, 0, 0, 1, 0}}, SpatialVector{{0, 0, 0, 0, 0, 1}}},
       {0.f, 0.f, 0.f, 0.1f, 0.1f, 0.1f}},
      {"hinge AngY", 0x2f, {}, {}, {}, 1, {}, {SpatialVector{{0, 0, 0, 0, 1, 0}}}, {0.1f}},
      {"slider LinZ 0.5", 0x3b, {}, {}, {0.f, 0.f, 0.5f, 0.f, 0.f, 0.f}, 1, Isometry::from_translation({0.f, 0.f, 0.5f}),
       {SpatialVector{{0, 0, 1, 0, 0, 0}}}, {0.f}},
      {"ball", 0x07, {}, {}, {}, 3, {},
       {SpatialVector{{0, 0, 0, 1, 0, 0}}, SpatialVector{{0, 0, 0, 0, 1, 0}}, SpatialVector{{0, 0, 0, 0, 0, 1}}},
       {0.1f, 0.1f, 0.1f}},
  };
  for (const Case& c : cases) {
    GenericJoint g = GenericJoint::with_locked_axes(c.locked);
    g.local_frame1 = c.frame1;
    g.local_frame2 = c.frame2;
    MultibodyJoint j(g);
    // Setting the coordinates without joint_rotation is enough here, because the cases use
    // non-zero values on linear axes only and the rotation stays the identity.
    j.coordinates = c.coordinates;
    ASSERT_EQ(j.dof_count(), c.dofs) << c.name;
    expect_iso_near(j.link_pose_in_parent(), c.pose, c.name);
    // The matrix is as wide as the joint has dofs; for the fixed joint it has no columns and the
    // loops below do nothing.
    DMatrix jac(6, c.dofs);
    j.fill_jacobian(Quat::identity(), jac);
    for (std::size_t k = 0; k < c.dofs; ++k)
      for (int r = 0; r < 6; ++r) EXPECT_EQ(jac(static_cast<std::size_t>(r), k), c.columns[k][r]) << c.name << " " << k;
    DVector damping(c.dofs);
    j.initial_damping(damping);
    for (std::size_t k = 0; k < c.dofs; ++k) EXPECT_EQ(damping[k], c.damping[k]) << c.name;
    // Unit generalised velocity k moves the joint along column k.
    for (std::size_t k = 0; k < c.dofs; ++k) {
      DVector v(c.dofs);
      v[k] = 1.f;
      EXPECT_EQ(j.local_velocity(v), c.columns[k]) << c.name << " " << k;
    }
  }
  // A rotated frame: the hinge's column is the rotation's y column.
  MultibodyJoint hinge(GenericJoint::with_locked_axes(0x2f));
  DMatrix jac(6, 1);
  const Quat r = Quat::from_axis_angle(geometry::normalize(Vec3{1.f, 2.f, 3.f}), 0.7f);
  hinge.fill_jacobian(r, jac);
  const Vec3 y = r.to_mat3().cols[1];
  // The angular rows hold the free axis turned by the rotation passed in. The hinge's frames are
  // identities, so nothing else enters and the values can be compared exactly.
  EXPECT_EQ(jac(3, 0), y.x);
  EXPECT_EQ(jac(4, 0), y.y);
  EXPECT_EQ(jac(5, 0), y.z);
  EXPECT_EQ(jac(0, 0), 0.f);
}

TEST(MultibodyJoint, integration_adds_to_coordinates_and_turns_hinges_and_balls) {
  MultibodyJoint hinge(GenericJoint::with_locked_axes(0x1f));  // AngZ free
  DVector w(1);
  w[0] = 0.5f;
  // Four steps of 0.25 at 0.5 rad/s add up to 0.5 rad. The velocity vector is indexed by dof and
  // not by axis: its single entry feeds coordinate 5.
  for (int i = 0; i < 4; ++i) hinge.integrate(0.25f, w);
  EXPECT_FLOAT_EQ(hinge.coordinates[5], 0.5f);
  expect_iso_near(Isometry::from_rotation(hinge.joint_rotation),
                  Isometry::from_rotation(Quat::from_axis_angle({0.f, 0.f, 1.f}, 0.5f)), "hinge");
  // A default GenericJoint locks nothing, so here dof and axis numbers agree: entry 5 turns about
  // z by 0.1 * 2 = 0.2 rad.
  MultibodyJoint free_joint(GenericJoint{});
  DVector v(6);
  v[0] = 1.f;
  v[5] = 2.f;
  free_joint.integrate(0.1f, v);
  EXPECT_FLOAT_EQ(free_joint.coordinates[0], 0.1f);
  EXPECT_FLOAT_EQ(free_joint.coordinates[5], 0.2f);
  EXPECT_NEAR(geometry::angle_of(free_joint.joint_rotation), 0.2f, 1e-6f);
}

// Going back part of the way from a later state: free axes move by the
// fraction, a hinge's rotation follows its angle, a ball's rotation is
// interpolated, locked axes keep what they hold.
TEST(MultibodyJoint, interpolating_from_an_earlier_state_moves_only_the_free_axes_by_the_fraction) {
  MultibodyJoint slider_hinge(GenericJoint::with_locked_axes(0x1e));  // LinX and AngZ free
  slider_hinge.coordinates = {2.f, 7.f, 0.f, 0.f, 0.f, 1.f};
  // Called on the later state with the earlier one as argument. Axis 0 goes to 0 + 0.25 * (2 - 0)
  // = 0.5 and the angle to 0.2 + 0.25 * (1 - 0.2) = 0.4. The joint_rotation was never set to match
  // the later angle of 1 rad, so the 0.4 rad expected below can only come from the new angle.
  slider_hinge.interpolate_from({0.f, 5.f, 0.f, 0.f, 0.f, 0.2f}, Quat::identity(), 0.25f);
  EXPECT_FLOAT_EQ(slider_hinge.coordinates[0], 0.5f);
  EXPECT_FLOAT_EQ(slider_hinge.coordinates[1], 7.f);  // locked: untouched
  EXPECT_FLOAT_EQ(slider_hinge.coordinates[5], 0.4f);
  expect_iso_near(Isometry::from_rotation(slider_hinge.joint_rotation),
                  Isometry::from_rotation(Quat::from_axis_angle({0.f, 0.f, 1.f}, 0.4f)), "hinge");

  MultibodyJoint ball(GenericJoint::with_locked_axes(0x07));
  ball.joint_rotation = Quat::from_axis_angle({1.f, 0.f, 0.f}, 0.8f);
  ball.coordinates = {0.f, 0.f, 0.f, 0.8f, 0.f, 0.f};
  // A ball's rotation has no single angle to rebuild it from, so it is interpolated between the
  // two rotations: halfway from the identity to 0.8 rad about x is 0.4 rad about x.
  ball.interpolate_from({}, Quat::identity(), 0.5f);
  EXPECT_FLOAT_EQ(ball.coordinates[3], 0.4f);
  expect_iso_near(Isometry::from_rotation(ball.joint_rotation),
                  Isometry::from_rotation(Quat::from_axis_angle({1.f, 0.f, 0.f}, 0.4f)), "ball");

  // At fraction 1 nothing changes.
  MultibodyJoint kept = ball;
  kept.interpolate_from({}, Quat::identity(), 1.f);
  EXPECT_EQ(kept.coordinates, ball.coordinates);
}

TEST(MultibodyJoint, two_free_angular_axes_have_no_rule) {
  // 0x0f leaves bits 4 and 5 free. None, one or three free rotations are handled; for two,
  // fill_jacobian stops with a fatal error instead of producing columns.
  EXPECT_FALSE(MultibodyJoint::supported_angular_pattern(0x0f));  // AngY, AngZ free
  EXPECT_TRUE(MultibodyJoint::supported_angular_pattern(0x07));
  EXPECT_TRUE(MultibodyJoint::supported_angular_pattern(0x2f));
  MultibodyJoint j(GenericJoint::with_locked_axes(0x0f));
  DMatrix jac(6, 2);
  EXPECT_FATAL(j.fill_jacobian(Quat::identity(), jac), "not yet implemented");
}

TEST(DofGather, gathering_packs_kept_entries_and_scattering_zeroes_the_removed) {
  DofGather seq;
  // Entries before start stay where they are, and indices names the old position of each entry
  // packed in from there on. With start 1 and {3, 4}, old entry 3 moves to 1 and old entry 4 to 2,
  // so 1 + 2 = 3 entries remain in use.
  seq.start = 1;
  seq.indices = {3, 4};  // dofs 1 and 2 removed
  DVector v(5);
  for (std::size_t i = 0; i < 5; ++i) v[i] = static_cast<float>(i + 1);
  seq.gather_vector(v);
  EXPECT_EQ(seq.effective_dim(5), 3u);
  const float packed[] = {1.f, 4.f, 5.f, 0.f, 0.f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(v[i], packed[i]) << i;
  // The inverse move: entries 1 and 2 go back to 3 and 4, and the removed places read zero instead
  // of stale values.
  seq.scatter_vector(v);
  const float expanded[] = {1.f, 0.f, 0.f, 4.f, 5.f};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(v[i], expanded[i]) << i;
  DMatrix m(5, 5);
  for (std::size_t c = 0; c < 5; ++c)
    for (std::size_t r = 0; r < 5; ++r) m(r, c) = static_cast<float>(10 * r + c);
  // Each value, 10 * row + column, tells where it came from. After both passes m(1, 2) must be 34,
  // the old row 3 and column 4, and everything outside the leading 3 by 3 block must be zero.
  seq.gather_columns(m);
  seq.gather_rows(m);
  const std::size_t keep[] = {0, 3, 4};
  for (std::size_t c = 0; c < 5; ++c)
    for (std::size_t r = 0; r < 5; ++r)
      EXPECT_EQ(m(r, c), r < 3 && c < 3 ? static_cast<float>(10 * keep[r] + keep[c]) : 0.f) << r << "," << c;
  // Nothing removed: nothing moves.
  DofGather none;
  // At this point v holds the scattered 1, 0, 0, 4, 5. A default DofGather must leave it alone,
  // unlike the next case, where start is set and the empty list means that nothing after it is
  // kept.
  none.gather_vector(v);
  none.gather_columns(m);
  EXPECT_EQ(v[1], 0.f);
  EXPECT_EQ(v[3], 4.f);
  // Nothing kept from 2 on: everything from there is zeroed.
  DofGather tail;
  tail.start = 2;
  DVector w(4);
  w.fill(3.f);
  tail.gather_vector(w);
  const float zeroed[] = {3.f, 3.f, 0.f, 0.f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(w[i], zeroed[i]) << i;
  // A column gathered onto itself is a listed dof that does not move.
  DofGather self;
  // The start has to be the first position whose entry changes, so a list that begins with start
  // itself is refused.
  self.start = 1;
  self.indices = {1};
  EXPECT_FATAL(self.gather_columns(m), "Internal error: a gathered column is its own source.");
}

// Makes a handle with generation 0. No body exists behind it; the assembly tests that use it only
// compare handles.
RigidBodyHandle bh(std::uint32_t i) { return RigidBodyHandle{i, 0}; }

TEST(MultibodyAssembly, new_rooted_is_one_free_link) {
  // No set of bodies is passed in, so the root cannot depend on its body's kind yet: it starts
  // free and marked as dynamic.
  const Multibody m = Multibody::new_rooted(bh(3));
  EXPECT_EQ(m.dof_count, 6u);
  ASSERT_EQ(m.links.size(), 1u);
  EXPECT_EQ(m.links[0].assembly_id, 0u);
  EXPECT_EQ(m.links[0].body, bh(3));
  EXPECT_TRUE(m.root_dynamic);
  EXPECT_TRUE(m.self_contacts);
  const float damping[] = {0.f, 0.f, 0.f, 0.1f, 0.1f, 0.1f};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(m.damping[k], damping[k]);
    EXPECT_EQ(m.velocities[k], 0.f);
    EXPECT_EQ(m.armature[k], 0.f);
    EXPECT_EQ(m.frictions[k], 0.f);
    EXPECT_EQ(m.accelerations[k], 0.f);
  }
  EXPECT_EQ(m.link_jacobians.size(), 1u);
  EXPECT_EQ(m.link_accelerations.size(), 1u);
}

TEST(MultibodyAssembly, attaching_replaces_the_subtree_root_joint_and_drops_its_entries) {
  Multibody m = Multibody::new_rooted(bh(0));
  Multibody other = Multibody::new_rooted(bh(1));
  other.velocities[2] = 9.f;
  // The attached root's own free joint, with its six entries, gives way to the hinge passed in.
  // The total becomes 6 + 1 = 7 and not 12, and the new link's block starts at 6.
  m.attach_subtree(other, 0, MultibodyJoint(GenericJoint::with_locked_axes(0x1f)));
  EXPECT_EQ(m.dof_count, 7u);
  ASSERT_EQ(m.velocities.len(), 7u);
  ASSERT_EQ(m.links.size(), 2u);
  EXPECT_EQ(m.links[1].assembly_id, 6u);
  EXPECT_EQ(m.links[1].parent, 0u);
  EXPECT_EQ(m.links[1].index, 1u);
  EXPECT_EQ(m.damping[6], 0.1f);
  EXPECT_EQ(m.velocities[6], 0.f);  // the old root's 9 is gone
  EXPECT_EQ(m.link_jacobians.size(), 2u);
}

TEST(MultibodyAssembly, attaching_a_chain_shifts_its_links_and_keeps_couplings_off_its_root) {
  // A three-link chain of ball joints: 6 + 3 + 3 dofs.
  Multibody chain = multibody_tree({bh(10), bh(11), bh(12)}, {0, 0, 1});
  for (std::size_t k = 0; k < chain.dof_count; ++k) chain.velocities[k] = static_cast<float>(k);
  chain.add_coupling({1, 0, 3, 2, 0, 3, 2.f, 0.f});  // survives
  chain.add_coupling({0, 0, 3, 2, 0, 3, 1.f, 0.f});  // names the root: dropped
  chain.self_contacts = false;
  Multibody m = multibody_tree({bh(0), bh(1)}, {0, 0});  // 9 dofs
  const std::size_t n = m.velocities.len();
  const MultibodyJoint hinge(GenericJoint::with_locked_axes(0x1f));
  m.attach_subtree(chain, 1, hinge);
  ASSERT_EQ(m.links.size(), 5u);
  // The 9 entries already there, 1 for the new hinge and 6 for the two ball joints below it. The
  // chain's old six root entries do not count.
  EXPECT_EQ(m.dof_count, 9u + 1u + 6u);
  EXPECT_EQ(m.links[2].body, bh(10));
  EXPECT_EQ(m.links[2].parent, 1u);
  EXPECT_EQ(m.links[2].assembly_id, n);
  EXPECT_EQ(m.links[3].body, bh(11));
  EXPECT_EQ(m.links[3].parent, 2u);
  // The old id 6 loses the root's 6 entries and gains the n = 9 before it and the hinge's 1, which
  // gives 10. By the same rule the last link goes from 9 to 13.
  EXPECT_EQ(m.links[3].assembly_id, 6u + n + 1u - 6u);
  EXPECT_EQ(m.links[4].parent, 3u);
  EXPECT_EQ(m.links[4].assembly_id, 9u + n + 1u - 6u);
  // The chain's own entries moved with their links.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(m.velocities[n + 1 + k], static_cast<float>(6 + k)) << k;
  ASSERT_EQ(m.couplings.size(), 1u);
  // The first and fourth values are link indices. Both grow by 2, the number of links m had
  // before, and the rest is unchanged.
  EXPECT_EQ(m.couplings[0], (CoordinateCoupling{3, 0, 3, 4, 0, 3, 2.f, 0.f}));
  // Self-contacts switched off on the attached chain are off for the whole.
  EXPECT_FALSE(m.self_contacts);
}

TEST(MultibodyAssembly, splitting_a_chain_makes_fixed_roots_and_keeps_only_inner_couplings) {
  // 0-1-2-3 with ball joints; velocities number the entries.
  Multibody m = multibody_tree({bh(0), bh(1), bh(2), bh(3)}, {0, 0, 1, 2});
  for (std::size_t k = 0; k < m.dof_count; ++k) m.velocities[k] = static_cast<float>(k);
  // Set by hand because no forward kinematics runs here; the split reads this pose to place the
  // new fixed root.
  m.links[2].world_pose = Isometry::from_translation({0.f, -2.f, 0.f});
  m.add_coupling({1, 0, 3, 3, 0, 3, 1.f, 0.f});  // across the cut
  m.add_coupling({2, 0, 3, 3, 0, 3, 1.f, 0.f});  // from the new root
  m.add_coupling({0, 0, 3, 1, 0, 3, 1.f, 0.f});  // from the old root: a new root too
  m.self_contacts = false;
  // Returns new multibodies and leaves m whole, which the checks further down rely on when they
  // read its link 2 and split it again.
  const std::vector<Multibody> parts = m.split_at_link(2);
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(parts[0].links.size(), 2u);
  ASSERT_EQ(parts[1].links.size(), 2u);
  EXPECT_EQ(parts[0].links[1].body, bh(1));
  EXPECT_EQ(parts[1].links[0].body, bh(2));
  EXPECT_EQ(parts[1].links[1].body, bh(3));
  // Both roots fixed, the cut one at its pose of the moment.
  for (const Multibody& p : parts) {
    EXPECT_EQ(p.links[0].joint.data.locked_axes, 0x3f);
    EXPECT_EQ(p.links[0].parent, 0u);
    EXPECT_FALSE(p.root_dynamic);
    EXPECT_FALSE(p.self_contacts);
    EXPECT_EQ(p.links[1].parent, 0u);
    // A fixed root owns no entries, so the link after it starts at 0 and the three dofs are those
    // of its ball joint.
    EXPECT_EQ(p.links[1].assembly_id, 0u);
    EXPECT_EQ(p.dof_count, 3u);
    EXPECT_TRUE(p.couplings.empty());
  }
  EXPECT_EQ(parts[1].links[0].joint.data.local_frame1, m.links[2].world_pose);
  // The second holds only old link 3's entries (old 12..14).
  for (std::size_t k = 0; k < 3; ++k) {
    // The first part keeps old link 1, whose entries were 6 to 8. Old link 2 became a root, so its
    // entries 9 to 11 are in neither part.
    EXPECT_EQ(parts[0].velocities[k], static_cast<float>(6 + k));
    EXPECT_EQ(parts[1].velocities[k], static_cast<float>(12 + k));
  }
  // A coupling between two links below the cut, neither a root, survives.
  Multibody longer = multibody_tree({bh(0), bh(1), bh(2), bh(3), bh(4)}, {0, 0, 1, 2, 3});
  longer.add_coupling({3, 0, 3, 4, 1, 4, 2.f, 0.5f});
  const std::vector<Multibody> cut = longer.split_at_link(2);
  ASSERT_EQ(cut.size(), 2u);
  ASSERT_EQ(cut[1].couplings.size(), 1u);
  // Links are renumbered from the cut: old 2, 3 and 4 become 0, 1 and 2, so the coupling between 3
  // and 4 now names 1 and 2.
  EXPECT_EQ(cut[1].couplings[0], (CoordinateCoupling{1, 0, 3, 2, 1, 4, 2.f, 0.5f}));
  // A link index past the end cuts nothing but still fixes the root.
  const std::vector<Multibody> whole = m.split_at_link(9);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].links.size(), 4u);
  // The fixed root gives up its six entries: 15 - 6 = 9.
  EXPECT_EQ(whole[0].dof_count, 9u);
}

TEST(MultibodyAssembly, random_trees_split_and_reattached_keep_their_dof_layout) {
  // A constant seed gives the same trees on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  // Ball, hinges about z and y, slider along z, fixed and free. The fixed kind puts links with
  // empty blocks into the trees, and the unsupported pattern of two free rotations is left out.
  const std::uint8_t kinds[] = {0x07, 0x1f, 0x2f, 0x3b, 0x3f, 0x00};
  for (int round = 0; round < 40; ++round) {
    MultibodyBodies w;
    // Between 2 and 8 links; with fewer than two there would be no joint to cut.
    const std::size_t count = 2 + rng() % 7;
    std::vector<RigidBodyHandle> bodies;
    for (std::size_t i = 0; i < count; ++i) bodies.push_back(w.add(Isometry::from_translation({float(i), 0.f, 0.f})));
    Multibody m = Multibody::new_rooted(bodies[0]);
    std::vector<std::uint8_t> locked(count, 0);
    for (std::size_t i = 1; i < count; ++i) {
      // The parent is drawn from the links already attached, so a parent's index is always below
      // its child's.
      locked[i] = kinds[rng() % 6];
      m.attach_subtree(Multibody::new_rooted(bodies[i]), static_cast<std::uint32_t>(rng() % i),
                       MultibodyJoint(GenericJoint::with_locked_axes(locked[i])));
    }
    // Brings the links' world poses up to date from the bodies before the split uses one of them
    // for its new root.
    ASSERT_TRUE(m.forward_kinematics(w.bodies, true));
    for (std::size_t k = 0; k < m.dof_count; ++k) m.velocities[k] = static_cast<float>(rng() % 100);
    // Each body's block of velocities, before.
    auto blocks = [](const Multibody& mb) {
      std::vector<std::pair<RigidBodyHandle, std::vector<float>>> out;
      std::uint32_t expect_id = 0;
      for (const MultibodyLink& l : mb.links) {
        // The layout rule itself: each id equals the sum of the dofs of the links before it, and
        // the final sum must match both dof_count and the vector's length. Blocks are stored by
        // body because a split and a new attachment can change the link order.
        EXPECT_EQ(l.assembly_id, expect_id);
        std::vector<float> b;
        for (std::size_t k = 0; k < l.joint.dof_count(); ++k) b.push_back(mb.velocities[l.assembly_id + k]);
        expect_id += static_cast<std::uint32_t>(l.joint.dof_count());
        out.emplace_back(l.body, b);
      }
      EXPECT_EQ(expect_id, mb.dof_count);
      EXPECT_EQ(mb.velocities.len(), mb.dof_count);
      return out;
    };
    const auto before = blocks(m);
    // Ranges from 1 to count - 1, so the root is never chosen and the split yields two parts.
    const auto t = static_cast<std::uint32_t>(1 + rng() % (count - 1));
    const std::uint32_t parent = m.links[t].parent;
    // The parent is remembered by its body, since its link index may differ in the upper part once
    // the links of the cut subtree are gone.
    const RigidBodyHandle parent_body = m.links[parent].body;
    const MultibodyJoint cut_joint = m.links[t].joint;
    std::vector<Multibody> parts = m.split_at_link(t);
    ASSERT_EQ(parts.size(), 2u);
    Multibody& upper = parts[0];
    std::uint32_t parent_link = 0;
    for (const MultibodyLink& l : upper.links)
      if (l.body == parent_body) parent_link = l.index;
    MultibodyJoint again = cut_joint;
    // Attaching with a copy of the old joint replaces the fixed joint that the split gave the
    // lower part's root, so the tree has its former dofs again once the upper root is free.
    upper.attach_subtree(std::move(parts[1]), parent_link, again);
    // The root gets its free joint back from the dynamic body.
    ASSERT_TRUE(upper.forward_kinematics(w.bodies, true));
    const auto after = blocks(upper);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(upper.dof_count, m.dof_count);
    for (const auto& [body, vel] : before) {
      bool found = false;
      for (const auto& [b2, v2] : after) {
        if (b2 != body) continue;
        found = true;
        ASSERT_EQ(v2.size(), vel.size());
        // The root's and the re-made joint's entries restart at zero.
        if (body == m.links[0].body || body == m.links[t].body) {
          for (float x : v2) EXPECT_EQ(x, 0.f);
        } else {
          // Links on both sides of the cut must have carried their values through the split and
          // the new attachment unchanged, wherever their blocks now lie.
          EXPECT_EQ(v2, vel);
        }
      }
      // Without this a body lost on the way would go unnoticed, because the inner loop would just
      // find nothing to compare.
      EXPECT_TRUE(found);
    }
  }
}

}  // namespace
}  // namespace kelvo::physics
