// The cloth build on small grid geometries: grid sizes per tier, the
// constraint pattern at the open edges, part labels, skipped parts and the
// body-only cloth at eco.

#include <gtest/gtest.h>

#include "cloth_fixture.hpp"

namespace kelvo::apparel {
namespace {

using testing::add_part;
using testing::geometry_of;
using testing::PartShape;
using testing::RESPONSE;

// Matches the pair in either order, so the tests do not depend on which end the build stores
// first. In the checks below kind 0 ties neighbouring columns and kind 2 ties particles two
// columns apart.
bool has_constraint(const GarmentCloth& cloth, std::uint64_t a, std::uint64_t b, std::uint8_t kind) {
  for (const ClothDistanceConstraint& c : cloth.constraints)
    if (c.kind == kind && ((c.a == a && c.b == b) || (c.a == b && c.b == a))) return true;
  return false;
}

// Builds the same tube twice, first closed and then with an open front, to show what the open
// front alone changes.
TEST(ClothBuild, a_coat_tube_at_balanced_gets_six_by_five_particles_and_the_tier_settings) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
  const auto cloth = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  // Six columns in five rows. A closed tube needs no extra column, because the last one joins the
  // first.
  EXPECT_EQ(cloth->particles.size(), 30u);
  EXPECT_FLOAT_EQ(cloth->max_offset, 0.066f);
  EXPECT_FLOAT_EQ(cloth->substep, 1.0f / 30.0f);
  EXPECT_EQ(cloth->solver_iterations, 2u);
  EXPECT_FALSE(cloth->body_link.has_value());
  EXPECT_FALSE(cloth->normal_update.has_value());
  EXPECT_TRUE(cloth->contact_pairs.empty());
  EXPECT_EQ(cloth->mass, RESPONSE.mass);
  // The plane offset is a fixed share of the largest offset: 0.22 * 0.066 = 0.01452.
  EXPECT_FLOAT_EQ(cloth->particles[0].plane_offset, 0.22f * 0.066f);
  // The tube's particles look outward from the ring centre.
  EXPECT_NEAR(cloth->particles[0].plane_normal.z, 1.0f, 1e-5f);
  // Every vertex moves, so every vertex of the covered part has a grid binding.
  EXPECT_EQ(cloth->bindings.size(), g.positions.size());
  for (const ClothParticle& p : cloth->particles) EXPECT_EQ(p.region, ClothRegion::Body);

  g.open_front = true;
  const auto rigged = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(rigged.has_value());
  // The open front raises the largest offset from 0.066 to 0.25 and adds the body link. Collision
  // with the body stays off, because it also needs the long open front.
  EXPECT_FLOAT_EQ(rigged->max_offset, 0.25f);
  ASSERT_TRUE(rigged->body_link.has_value());
  EXPECT_FALSE(rigged->body_link->collide_body);
}

TEST(ClothBuild, an_open_part_at_ultra_has_no_stretch_or_bend_past_its_last_columns) {
  const garments::GarmentMeshBuilder g = geometry_of({PartShape{.segments = 20, .rings = 12, .closed = false}});
  const auto cloth = GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Ultra, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  // Particles are numbered row by row, so the one in row i and column j is i * n + j, and the last
  // column is n - 1.
  const std::uint64_t n = 11;  // ten column steps, open: eleven a row
  EXPECT_EQ(cloth->particles.size(), n * 9);
  ASSERT_TRUE(cloth->normal_update.has_value());
  // The quads and their rotations are indexed by particle, including the particles in the last row
  // and column.
  EXPECT_EQ(cloth->normal_update->quads.size(), cloth->particles.size());
  EXPECT_EQ(cloth->normal_update->quad_rotations.size(), cloth->particles.size());
  for (std::uint64_t i = 0; i < 9; ++i) {
    // The strip is still tied right up to its edge: column 9 to 10 for stretch, and column 8 to 10
    // for bend.
    EXPECT_TRUE(has_constraint(*cloth, i * n + n - 2, i * n + n - 1, 0)) << i;
    EXPECT_TRUE(has_constraint(*cloth, i * n + n - 3, i * n + n - 1, 2)) << i;
    for (const ClothDistanceConstraint& c : cloth->constraints) {
      // Nothing wraps from the last column to the first.
      const bool wraps = (c.a == i * n + n - 1 && (c.b == i * n || c.b == i * n + 1));
      EXPECT_FALSE(wraps) << i;
      // The last-but-one column bends to nothing on its row.
      if (c.kind == 2 && c.a == i * n + n - 2) {
        // Dividing by n gives the row of the other end. A bend down the column is allowed, but one
        // on the same row would have to reach past the open edge.
        EXPECT_NE(c.b / n, i);
      }
    }
  }
  // At ultra the contact pairs are collected.
  EXPECT_FALSE(cloth->contact_pairs.empty());
}

// The first part gives the only grid, and three further parts each fail one condition. Their
// vertices must still be bound, or they would stay behind when the cloth moves.
TEST(ClothBuild, parts_too_small_or_too_still_are_bound_to_the_particles_of_other_parts) {
  garments::GarmentMeshBuilder g;
  add_part(g, PartShape{});
  const std::size_t first_skipped = g.positions.size();
  // Three segments round the tube are too few for a grid, two rings in the next part are too few,
  // and a sway of 0.08 in the last is too still.
  add_part(g, PartShape{.segments = 3, .rings = 6, .centre_x = 0.4f, .radius = 0.05f});
  add_part(g, PartShape{.segments = 8, .rings = 2, .centre_x = -0.4f, .radius = 0.05f});
  add_part(g, PartShape{.segments = 8, .rings = 6, .centre_x = 0.0f, .radius = 0.2f, .sway = 0.08f});
  const auto cloth = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  // Still the 30 particles of the first part alone.
  EXPECT_EQ(cloth->particles.size(), 30u);
  ASSERT_EQ(cloth->bindings.size(), g.positions.size());
  for (std::size_t k = first_skipped; k < g.positions.size(); ++k) {
    const ClothBinding& b = cloth->bindings[k];
    // Bindings come in mesh order and every vertex has one, so binding k belongs to vertex k.
    ASSERT_EQ(b.vertex, k);
    // The nearest particle leads and the weights sum to 1.
    float best = 1e9f;
    for (const ClothParticle& p : cloth->particles) best = std::min(best, (p.rest - g.positions[k]).length_squared());
    EXPECT_FLOAT_EQ((cloth->particles[b.particles[0]].rest - g.positions[k]).length_squared(), best) << k;
    EXPECT_NEAR(b.weights[0] + b.weights[1] + b.weights[2] + b.weights[3], 1.0f, 1e-5f) << k;
  }
}

// The first part is always the body, even though its mean x of -0.25 would fit a sleeve. Among the
// later parts the one at -0.2 counts as a sleeve, while the one at 0.1 is too near the middle.
TEST(ClothBuild, upper_garment_parts_are_labelled_by_index_and_by_their_mean_x) {
  const garments::GarmentMeshBuilder g =
      geometry_of({PartShape{.centre_x = -0.25f, .radius = 0.05f}, PartShape{.centre_x = 0.1f, .radius = 0.05f},
                   PartShape{.centre_x = -0.2f, .radius = 0.05f}});
  const auto cloth = GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  // Each part has its own grid of 30, so parts begin at particles 0, 30 and 60.
  ASSERT_EQ(cloth->particles.size(), 90u);
  EXPECT_EQ(cloth->particles[0].region, ClothRegion::Body);
  EXPECT_EQ(cloth->particles[30].region, ClothRegion::Other);
  EXPECT_EQ(cloth->particles[60].region, ClothRegion::Sleeve);
  EXPECT_EQ(cloth->particles[60].side, RIGHT_SIDE);
  EXPECT_FLOAT_EQ(cloth->max_offset, 0.042f);

  // As trousers the same geometry is labelled differently: the first part is a leg too, and the
  // second, with a mean x of 0.1, is on the left side.
  const auto trousers = GarmentCloth::build(g, GarmentSlot::Trousers, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(trousers.has_value());
  EXPECT_EQ(trousers->particles[0].region, ClothRegion::Leg);
  EXPECT_EQ(trousers->particles[30].side, LEFT_SIDE);
}

TEST(ClothBuild, two_pinned_particles_are_never_tied) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{.sway = 0.3f}});
  // The lower rings hang free, the upper ones are pinned (weight 0).
  for (std::size_t k = 0; k < g.positions.size(); ++k)
    if (g.positions[k].y > 1.0f) g.sway[k] = 0.0f;
  const auto cloth = GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Power, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  std::size_t pinned = 0;
  for (const ClothParticle& p : cloth->particles) pinned += p.pinned() ? 1 : 0;
  // Guards the loop below, which would prove nothing if the build had produced no pinned
  // particles.
  EXPECT_GT(pinned, 0u);
  // A sum of zero means that both ends are pinned, and such a constraint could move neither of
  // them.
  for (const ClothDistanceConstraint& c : cloth->constraints)
    EXPECT_GT(cloth->particles[c.a].inverse_mass + cloth->particles[c.b].inverse_mass, 0.0f);
  // Pinned vertices (weight 0) get no binding.
  for (const ClothBinding& b : cloth->bindings) EXPECT_GT(g.sway[b.vertex], 0.0f);
}

// Each case is refused for a reason of its own, and the tier is Ultra except where Eco is the
// reason, so a low tier cannot hide the cause.
TEST(ClothBuild, no_cloth_for_shoes_still_geometry_or_eco_without_leg_collision) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
  EXPECT_FALSE(GarmentCloth::build(g, GarmentSlot::Shoes, QualityTier::Ultra, RESPONSE).has_value());
  EXPECT_FALSE(GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Eco, RESPONSE).has_value());
  // A sway of 0.05 is too small for any part to get a grid, and with no grid there is nothing to
  // simulate.
  garments::GarmentMeshBuilder still = geometry_of({PartShape{.sway = 0.05f}});
  EXPECT_FALSE(GarmentCloth::build(still, GarmentSlot::Top, QualityTier::Ultra, RESPONSE).has_value());
  garments::GarmentMeshBuilder uneven = geometry_of({PartShape{}});
  // The sway list is now one shorter than the positions. The build must refuse such a mesh, since
  // the two are read by the same vertex index.
  uneven.sway.pop_back();
  EXPECT_FALSE(GarmentCloth::build(uneven, GarmentSlot::Top, QualityTier::Ultra, RESPONSE).has_value());
}

// Eco normally gives no cloth. With both front flags set the coat still needs to keep clear of the
// legs, so it gets a cloth with body bindings only.
TEST(ClothBuild, eco_with_leg_collision_is_a_body_only_cloth) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{.bottom = 0.5f, .top = 1.2f}});
  g.open_front = true;
  g.long_open_front = true;
  const auto cloth = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Eco, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  EXPECT_TRUE(cloth->particles.empty());
  // There are no particles or constraints to solve, so the solver runs no iterations.
  EXPECT_EQ(cloth->solver_iterations, 0u);
  EXPECT_FLOAT_EQ(cloth->leg_inflation, 0.016f);
  ASSERT_TRUE(cloth->body_link.has_value());
  EXPECT_TRUE(cloth->body_link->collide_body);
  ASSERT_FALSE(cloth->bindings.empty());
  for (const ClothBinding& b : cloth->bindings) {
    EXPECT_TRUE(b.is_body_binding());
    // The tube reaches up to 1.2 but body bindings stop below 0.96, so its upper vertices have
    // none.
    EXPECT_LT(b.rest.y, 0.96f);
  }
}

}  // namespace
}  // namespace kelvo::apparel
