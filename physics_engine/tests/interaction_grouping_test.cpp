/*
 * Checks how joints and contacts are sorted into groups that can be solved together because no two
 * members touch the same moving body. Joints receive colours from a 128-bit mask per body, and the
 * colour is written back into the joint, where the next colouring can reuse it. Contacts are taken
 * from a stepped world and packed four at a time, with the rest listed apart. The last test covers
 * the gathering of four contacts into vector lanes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/solver/interaction_grouping.hpp"
#include "kelvo/physics/solver/lane_gather.hpp"
#include "kelvo/physics/solver/solver_records.hpp"
#include "kelvo/physics/world/scenes.hpp"

namespace kelvo::physics {
namespace {

// NO_INDEX marks a static end, whose handle gets an index far from the others. The last argument
// goes into solver_tag, which is both the previous colour read by the colouring and the place of
// its result.
ImpulseJoint joint(std::uint32_t s1, std::uint32_t s2, std::uint8_t previous = 255) {
  ImpulseJoint j;
  j.body1 = RigidBodyHandle{s1 == NO_INDEX ? 900u : s1, 0};
  j.body2 = RigidBodyHandle{s2 == NO_INDEX ? 901u : s2, 0};
  j.solver_bodies = {s1, s2};
  j.solver_tag = previous;
  return j;
}

// Colours the joints in list order and returns the tags written back into them. Without contact
// masks all colours start out free.
std::vector<std::uint8_t> colour(std::vector<ImpulseJoint>& joints, std::span<const ColourMask> contact_masks = {}) {
  std::vector<std::uint64_t> list;
  for (std::uint64_t i = 0; i < joints.size(); ++i) list.push_back(i);
  JointColoring c;
  c.color_joints(8, list, [&](std::uint64_t i) -> ImpulseJoint& { return joints[i]; }, contact_masks);
  std::vector<std::uint8_t> out;
  for (const ImpulseJoint& j : joints) out.push_back(j.solver_tag);
  return out;
}

TEST(JointColoring, two_body_joints_fill_from_the_bottom_and_fixed_ones_from_the_top) {
  // 64 joints from body 0 to distinct bodies: colours 0..63, the 65th
  // crosses into the high word at 64.
  std::vector<ImpulseJoint> joints;
  // All 65 joints share body 0, so each needs its own colour; that the other ends repeat among
  // bodies 1 to 7 makes no difference.
  for (std::uint32_t i = 0; i < 65; ++i) joints.push_back(joint(0, 1 + (i % 7)));
  const std::vector<std::uint8_t> c = colour(joints);
  EXPECT_EQ(c[62], 62);
  EXPECT_EQ(c[63], 63);
  EXPECT_EQ(c[64], 64);
  // A joint with one static end searches downwards from 127, away from the colours that two-body
  // joints take first.
  std::vector<ImpulseJoint> fixed{joint(0, NO_INDEX), joint(0, NO_INDEX)};
  EXPECT_EQ(colour(fixed), (std::vector<std::uint8_t>{127, 126}));
}

TEST(JointColoring, a_free_previous_colour_is_kept_and_the_121st_joint_on_a_body_has_none) {
  // Colour 0 is free as well, but the previous colour 123 wins, which keeps colours steady from
  // step to step.
  std::vector<ImpulseJoint> keep{joint(0, 1, 123)};
  EXPECT_EQ(colour(keep), (std::vector<std::uint8_t>{123}));
  std::vector<ImpulseJoint> many;
  for (std::uint32_t i = 0; i < 121; ++i) many.push_back(joint(0, 1));
  // Joints between two moving bodies take colours 0 to 119 when they have no earlier one, so the
  // 121st finds nothing left.
  const std::vector<std::uint8_t> c = colour(many);
  EXPECT_EQ(c[119], 119);
  EXPECT_EQ(c[120], NO_COLOUR);
  // A colour a contact pair holds at one of the bodies is not taken.
  std::vector<ImpulseJoint> one{joint(0, 1)};
  // The mask belongs to body 0 and has colours 0, 1 and 2 taken, so the joint gets 3. Body 1 lies
  // past the end of the span and adds no restriction.
  const std::vector<ColourMask> contacts{ColourMask{0b111, 0}};
  EXPECT_EQ(colour(one, contacts), (std::vector<std::uint8_t>{3}));
  // A joint with two static ends has nothing to solve and must not be in the list; the colouring
  // stops on it.
  std::vector<ImpulseJoint> none{joint(NO_INDEX, NO_INDEX)};
  EXPECT_FATAL(colour(none), "internal error: entered unreachable code");
}

TEST(JointColoring, joints_are_listed_colour_by_colour) {
  std::vector<ImpulseJoint> joints{joint(0, 1), joint(2, 3), joint(0, 2), joint(4, NO_INDEX)};
  std::vector<std::uint64_t> list{0, 1, 2, 3};
  JointColoring c;
  c.color_joints(8, list, [&](std::uint64_t i) -> ImpulseJoint& { return joints[i]; }, {});
  // The first two joints share no body and both get 0. The third touches bodies 0 and 2 and moves
  // to 1; the one with a static end gets 127.
  EXPECT_EQ(c.group_colors, (std::vector<std::uint8_t>{0, 1, 127}));
  // Group g covers sorted_joints from group_offsets[g] up to group_offsets[g + 1], so there is one
  // offset more than there are colours.
  EXPECT_EQ(c.group_offsets, (std::vector<std::uint64_t>{0, 2, 3, 4}));
  EXPECT_EQ(c.sorted_joints, (std::vector<std::uint64_t>{0, 1, 2, 3}));
}

// Contacts between dynamic boxes, found after one step.
std::vector<ContactRef> box_box_refs(const PhysicsWorld& w) {
  std::vector<ContactRef> out;
  for (std::uint32_t code = 0; code <= MULTIBODY_BUCKET; ++code)
    for (const ContactRef& r : w.narrow_phase.contact_ref_list(code)) {
      const PairManifold& m = w.narrow_phase.resolve(r);
      // Contacts with the ground have NO_INDEX on one side and are left out.
      if (m.solver_body1 != NO_INDEX && m.solver_body2 != NO_INDEX) out.push_back(r);
    }
  return out;
}

TEST(ContactGrouping, disjoint_pairs_form_one_group_and_contacts_on_one_body_stay_apart) {
  {
    // Four two-box stacks: four disjoint box pairs.
    PhysicsWorld w;
    scenes::add_ground(w, 20.f);
    for (int i = 0; i < 4; ++i) {
      scenes::add_box(w, {3.f * static_cast<float>(i), 0.5f, 0.f}, 1.f);
      scenes::add_box(w, {3.f * static_cast<float>(i), 1.5f, 0.f}, 1.f);
    }
    // The contact lists are filled by the step, so it has to run before the references are
    // collected.
    ASSERT_TRUE(w.step().has_value());
    const std::vector<ContactRef> refs = box_box_refs(w);
    ASSERT_EQ(refs.size(), 4u);
    InteractionGrouping g;
    // The first argument matches the number of moving bodies: eight boxes here, one plank and five
    // boxes below.
    g.group_manifolds(8, w.narrow_phase, refs);
    // Four pairs without a common body fill one group of four and keep their input order.
    EXPECT_EQ(g.simd_interactions, refs);
    EXPECT_TRUE(g.nongrouped_interactions.empty());
  }
  {
    // Five boxes on one plank: all five touch the plank.
    PhysicsWorld w;
    scenes::add_ground(w, 20.f);
    RigidBodyBuilder b = RigidBodyBuilder::dynamic();
    b.pose = Isometry::from_translation({0.f, 0.25f, 0.f});
    const RigidBodyHandle plank = w.bodies.insert(b.build().value());
    ASSERT_TRUE(w.colliders
                    .insert_attached(ColliderBuilder::with_shape(geometry::make_cuboid({8.f, 0.25f, 1.f})).build().value(),
                                     plank, w.bodies)
                    .has_value());
    // The boxes stand at x = −6, −3, 0, 3 and 6, two units clear of each other, so the plank is
    // the one body they touch.
    for (int i = 0; i < 5; ++i) scenes::add_box(w, {-6.f + 3.f * static_cast<float>(i), 1.f, 0.f}, 1.f);
    ASSERT_TRUE(w.step().has_value());
    const std::vector<ContactRef> refs = box_box_refs(w);
    ASSERT_EQ(refs.size(), 5u);
    InteractionGrouping g;
    g.group_manifolds(6, w.narrow_phase, refs);
    EXPECT_TRUE(g.simd_interactions.empty());
    EXPECT_EQ(g.nongrouped_interactions, refs);  // one bucket each, in bucket order
    // Edge index 5000 is far beyond the contact graph of this small world.
    const std::vector<ContactRef> stale{ContactRef{5000u, 0u}};
    EXPECT_FATAL(g.group_manifolds(6, w.narrow_phase, stale), "stale ContactRef edge index");
  }
}

TEST(LaneGather, lanes_follow_the_array_order) {
  std::array<std::array<ManifoldSolverContact, 2>, 4> arrays{};
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 2; ++k) {
      // The value encodes its origin, 10 times the lane plus the contact index, so a swapped lane
      // or a wrong index shows up in the result.
      arrays[l][k].point1 = {static_cast<float>(10 * l + k), 0.f, 0.f};
      arrays[l][k].dist = static_cast<float>(l);
    }
  std::array<geometry::F32x4, SOLVER_CONTACT_WORDS> out;
  gather_solver_contacts_x4(out, {arrays[0].data(), arrays[1].data(), arrays[2].data(), arrays[3].data()}, {1, 1, 1, 1});
  // Index 1 picks the second contact in each lane, 10 · l + 1. Word 0 is the x of point1 and word
  // 6 the distance.
  EXPECT_EQ(out[0].to_array(), (std::array<float, 4>{1.f, 11.f, 21.f, 31.f}));
  EXPECT_EQ(out[6].to_array(), (std::array<float, 4>{0.f, 1.f, 2.f, 3.f}));
  // One contact into all four lanes: every vector has four equal lanes.
  const ManifoldSolverContact* same = arrays[2].data();
  gather_solver_contacts_x4(out, {same, same, same, same}, {0, 0, 0, 0});
  // Covers all the words of the contact, including those the two checks above do not look at.
  for (const geometry::F32x4& v : out) {
    const std::array<float, 4> a = v.to_array();
    EXPECT_TRUE(a[0] == a[1] && a[1] == a[2] && a[2] == a[3]);
  }
}

}  // namespace
}  // namespace kelvo::physics
