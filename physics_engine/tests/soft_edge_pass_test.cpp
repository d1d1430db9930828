/*
 * Runs the edge contact pass on pairs of small meshes and on one mesh against itself, and checks
 * which edge pairs become contacts and what each contact holds. The pass fills a contact block and
 * returns whether the pair has an edge block at all, which is a separate question from whether any
 * contact was found. Most tests go through one helper with a fixed context; the speculation test
 * builds its own because it needs a body set and a longer step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"

#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_passes.hpp"
#include "soft_contact_fixture.hpp"

namespace kelvo::physics {
namespace {

using geometry::Vec3;
using soft_test::make_segments;
using soft_test::make_side;
using soft_test::pass_params;

// The scratch is new on every call while the block belongs to the caller, so a test that passes
// the same block twice also checks that old contents do not survive. The body set is null here, so
// a test that gives a collider a parent body has to build its own context.
bool run_edges(SoftEdgeContacts& block, const soft_test::SoftSide& a, const soft_test::SoftSide& b,
               const IntegrationParameters& params, const SelfCrossingFlags* self = nullptr) {
  const SoftPairContext context{nullptr, &params, 1.f / 60.f};
  soft_contacts::SoftPassScratch scratch;
  return soft_contacts::edge_contact_pass(block, a.side(), b.side(), self, false, context, scratch);
}

TEST(SoftEdgePass, two_closed_meshes_without_speculation_have_no_edge_block) {
  const auto a = make_side(soft_test::cube_corners(), soft_test::cube_triangles(), 1, 0.01f);
  const auto b = make_side(soft_test::cube_corners(1.f, {1.05f, 0, 0}), soft_test::cube_triangles(), 2, 0.01f);
  SoftEdgeContacts block;
  // Stale entries are planted on purpose: a pass that returns false must still empty the contact
  // list and write both handles.
  block.contacts.resize(3);
  EXPECT_FALSE(run_edges(block, *a, *b, pass_params(0.1f)));
  EXPECT_TRUE(block.contacts.empty());
  EXPECT_EQ(block.first_collider, a->handle);
  EXPECT_EQ(block.second_collider, b->handle);
  EXPECT_EQ(block.constraint_base, -1);

  // The meshes and the block stay the same, so the setting alone turns the answer from false to
  // true.
  IntegrationParameters speculating = pass_params(0.1f);
  speculating.soft_bodies.recovery.edge_speculation = true;
  EXPECT_TRUE(run_edges(block, *a, *b, speculating));
}

// Segment a runs along x through the origin; segment b from b0 to b1.
struct CrossCase {
  const char* name;
  Vec3 b0;
  Vec3 b1;
  std::size_t contacts;
};

TEST(SoftEdgePass, crossing_segments_give_a_contact_only_strictly_inside_and_not_near_parallel) {
  const float deg = 3.14159265f / 180.f;
  // With a skin of 0.01 on each side, a separation of 0.05 leaves a gap of 0.03, within the
  // prediction of 0.1, while 0.2 leaves 0.18 and is dropped. The angle rows bracket the
  // near-parallel limit between 4 and 10 degrees without fixing its exact value. In the end-vertex
  // row the nearest point of segment b is its first vertex, not a point strictly inside.
  const std::vector<CrossCase> cases = {
      {"midpoints 0.05 apart", {0, -1, 0.05f}, {0, 1, 0.05f}, 1},
      {"meeting at an end vertex", {0, 0, 0.05f}, {0, 1, 0.05f}, 0},
      {"4 degrees apart", {-std::cos(4 * deg), -std::sin(4 * deg), 0.05f}, {std::cos(4 * deg), std::sin(4 * deg), 0.05f}, 0},
      {"10 degrees apart", {-std::cos(10 * deg), -std::sin(10 * deg), 0.05f}, {std::cos(10 * deg), std::sin(10 * deg), 0.05f}, 1},
      {"beyond the margin", {0, -1, 0.2f}, {0, 1, 0.2f}, 0},
  };
  for (const CrossCase& c : cases) {
    const auto a = make_segments({{-1, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1, 0.01f);
    const auto b = make_segments({c.b0, c.b1}, {{0, 1}}, 2, 0.01f);
    SoftEdgeContacts block;
    // The pass must return true in the rows that expect zero contacts as well: an empty block is
    // still a block.
    ASSERT_TRUE(run_edges(block, *a, *b, pass_params(0.1f))) << c.name;
    EXPECT_EQ(block.contacts.size(), c.contacts) << c.name;
  }
}

TEST(SoftEdgePass, midpoint_contact_has_half_weights_the_gap_and_the_normal) {
  const auto a = make_segments({{-1, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1, 0.01f);
  const auto b = make_segments({{0, -1, 0.05f}, {0, 1, 0.05f}}, {{0, 1}}, 2, 0.01f);
  SoftEdgeContacts block;
  ASSERT_TRUE(run_edges(block, *a, *b, pass_params(0.1f)));
  ASSERT_EQ(block.contacts.size(), 1u);
  const SoftEdgeContact& c = block.contacts[0];
  EXPECT_EQ(c.first_edge, 0u);
  EXPECT_EQ(c.second_edge, 0u);
  EXPECT_NEAR(c.first_weights[0], 0.5f, 1e-6f);
  EXPECT_NEAR(c.first_weights[1], 0.5f, 1e-6f);
  EXPECT_NEAR(c.second_weights[0], 0.5f, 1e-6f);
  EXPECT_NEAR(c.second_weights[1], 0.5f, 1e-6f);
  // The separation of 0.05 less both skins of 0.01. The normal checked next points from the second
  // segment, at z = 0.05, down towards the first at z = 0.
  EXPECT_NEAR(c.gap, 0.03f, 1e-6f);
  EXPECT_NEAR(c.normal.z, -1.f, 1e-6f);
  EXPECT_EQ(c.enabled, 1);
  EXPECT_EQ(c.impulse, 0.f);
}

TEST(SoftEdgePass, a_gap_beyond_the_prediction_needs_speculation_and_a_closing_velocity) {
  // Gap 0.13 - 0.02 = 0.11 against a prediction of 0.1; the second body's
  // proxy carries a motion margin of 0.5, which widens the query only
  // with speculation on.
  RigidBodySet bodies;
  RigidBody proxy = *RigidBodyBuilder::dynamic().build();
  proxy.soft_prediction_distance = 0.5f;
  const RigidBodyHandle h = bodies.insert(proxy);
  const auto a = make_segments({{-1, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1, 0.01f);
  const auto b = make_segments({{0, -1, 0.13f}, {0, 1, 0.13f}}, {{0, 1}}, 2, 0.01f);
  b->collider.parent = ColliderParent{h, {}};
  // Each call rewrites b's velocities and uses a new block and scratch, so the order of the four
  // checks below does not matter. Segment b lies above a, so a negative vz closes the gap: at -1
  // over the step of 0.1 it covers 0.1 of the 0.11.
  const auto count = [&](bool speculation, float vz) {
    IntegrationParameters params = pass_params(0.1f);
    params.soft_bodies.recovery.edge_speculation = speculation;
    for (SoftParticle& p : b->body.particles) p.velocity = {0, 0, vz};
    const SoftPairContext context{&bodies, &params, 0.1f};
    SoftEdgeContacts block;
    soft_contacts::SoftPassScratch scratch;
    EXPECT_TRUE(soft_contacts::edge_contact_pass(block, a->side(), b->side(), nullptr, false, context, scratch));
    return block.contacts.size();
  };
  EXPECT_EQ(count(false, -1.f), 0u);
  EXPECT_EQ(count(true, 0.f), 0u);
  EXPECT_EQ(count(true, -1.f), 1u);
  EXPECT_EQ(count(true, 1.f), 0u);
}

TEST(SoftEdgePass, self_mode_never_pairs_faces_sharing_a_vertex) {
  // A zig-zag polyline folded so its segments come close: consecutive
  // segments share vertices and never pair; the far-apart ones may.
  const auto s = make_segments({{-1, 0, 0}, {1, 0, 0}, {0, -1, 0.05f}, {0, 1, 0.05f}}, {{0, 1}, {1, 2}, {2, 3}}, 1,
                               0.01f);
  // The default flags mark no face, so the first run shows the plain pairing. Segments 0 and 2
  // cross at their midpoints, 0.05 apart, and the pair is reported once, with the lower index
  // first.
  SelfCrossingFlags flags;
  SoftEdgeContacts block;
  ASSERT_TRUE(run_edges(block, *s, *s, pass_params(0.1f), &flags));
  ASSERT_EQ(block.contacts.size(), 1u);
  EXPECT_EQ(block.contacts[0].first_edge, 0u);
  EXPECT_EQ(block.contacts[0].second_edge, 2u);
  // There is one entry per face, and flagging just one partner, segment 2, is enough to remove the
  // pair.
  flags.faces = {0, 0, 1};
  ASSERT_TRUE(run_edges(block, *s, *s, pass_params(0.1f), &flags));
  EXPECT_TRUE(block.contacts.empty()) << "a flagged face stands down";
}

TEST(SoftEdgePass, crossing_triangles_stand_down_their_edges) {
  // Two open sheets, each one triangle, piercing each other.
  const auto a = make_side({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1, 0.01f, false);
  const auto b = make_side({{0, -0.2f, -1}, {0, 0.2f, -1}, {0.f, 0.f, 1}}, {{0, 1, 2}}, 2, 0.01f, false);
  SoftEdgeContacts block;
  ASSERT_TRUE(run_edges(block, *a, *b, pass_params(0.1f)));
  // Two edges of b pass through a, at y = -0.1 and y = 0.1 in the plane z = 0, yet the count is 1:
  // it counts the pair of triangles, not the piercing edges.
  EXPECT_EQ(block.crossings_found, 1);
  EXPECT_TRUE(block.contacts.empty());
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(SoftEdgePass, a_negative_skin_reaching_the_pass_stops_it) {
  // The two skins add up to -0.49, which stays below zero even with the prediction of 0.1 added.
  const auto a = make_segments({{-1, 0, 0}, {1, 0, 0}}, {{0, 1}}, 1, -0.5f);
  const auto b = make_segments({{0, -1, 0.05f}, {0, 1, 0.05f}}, {{0, 1}}, 2, 0.01f);
  SoftEdgeContacts block;
  EXPECT_FATAL((void)run_edges(block, *a, *b, pass_params(0.1f)), "The loosening margin must be non-negative.");
}

}  // namespace
}  // namespace kelvo::physics
