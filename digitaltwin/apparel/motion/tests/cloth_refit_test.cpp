// The re-fit onto a second geometry: which vertices a particle snaps to,
// how far it moves, and how the vertices are bound afterwards.

#include <gtest/gtest.h>

#include "cloth_fixture.hpp"

namespace kelvo::apparel {
namespace {

using testing::add_part;
using testing::add_vertex;
using testing::geometry_of;
using testing::PartShape;
using testing::RESPONSE;

// The four positions start equal, so the particle has no offset and no velocity, and any
// difference after a refit comes from the refit itself. The inverse mass of 0.5 leaves it free to
// move. The normal matters too, because vertices whose normals face the other way are not snap
// targets.
ClothParticle particle_at(fw::Vec3 p, ClothRegion region, float side, fw::Vec3 normal = {0.0f, 0.0f, 1.0f}) {
  ClothParticle q;
  q.rest = q.target = q.position = q.previous = p;
  q.inverse_mass = 0.5f;
  q.region = region;
  q.side = side;
  q.plane_normal = normal;
  return q;
}

TEST(ClothRefit, a_particle_moves_85_percent_of_the_way_to_its_weighted_surface_point) {
  garments::GarmentMeshBuilder g;
  add_vertex(g, {0.0f, 1.0f, 0.1f}, 0.3f, 0.0f);
  add_vertex(g, {0.0f, 1.0f, 0.5f}, 0.3f, 0.0f);  // beyond 0.13
  add_vertex(g, {0.0f, 1.0f, 0.05f}, 0.3f, 0.0f, {0.0f, 0.0f, -1.0f});  // faces away
  GarmentCloth cloth;
  cloth.solver_iterations = 2;
  cloth.particles = {particle_at({0.0f, 1.0f, 0.0f}, ClothRegion::Body, 0.0f),
                     particle_at({0.0f, 1.0f, 0.6f}, ClothRegion::Body, 0.0f),
                     particle_at({0.0f, 0.2f, 0.0f}, ClothRegion::Body, 0.0f)};
  cloth.constraints = {{0, 1, 0.6f, 0.0f, 0}, {0, 2, 0.8f, 0.0f, 0}};
  cloth.refit(g, GarmentSlot::Coat);
  // Only the vertex at z 0.1 counts for particle 0: 0.85 * 0.1 = 0.085. The vertex at 0.05 is
  // nearer and would pull the result down if its opposite normal did not rule it out.
  EXPECT_FLOAT_EQ(cloth.particles[0].rest.z, 0.085f);
  EXPECT_EQ(cloth.particles[0].position, cloth.particles[0].rest);
  EXPECT_EQ(cloth.particles[0].previous, cloth.particles[0].rest);
  // The vertex at 0.5 is out of reach for particle 0 but only 0.1 from this one, which moves from
  // 0.6 to 0.425 + 0.09 = 0.515.
  EXPECT_FLOAT_EQ(cloth.particles[1].rest.z, 0.5f * 0.85f + 0.6f * 0.15f);
  // No vertex within reach: unchanged, but its constraint is measured again.
  EXPECT_EQ(cloth.particles[2].rest, (fw::Vec3{0.0f, 0.2f, 0.0f}));
  // The other end of the constraint moved by 0.085, so the 0.8 given above becomes sqrt(0.8² +
  // 0.085²), about 0.8045. Keeping the old length would make the solver pull on a cloth that is at
  // rest.
  EXPECT_FLOAT_EQ(cloth.constraints[1].rest_length, (cloth.particles[2].rest - cloth.particles[0].rest).length());
  EXPECT_FLOAT_EQ(cloth.leg_inflation, 0.018f);
  EXPECT_TRUE(cloth.coat_mode);
  EXPECT_TRUE(cloth.contact_pairs.empty());
}

TEST(ClothRefit, vertices_in_the_trim_and_swatch_tiles_are_never_snap_targets) {
  // The front of the tube is at z 0.15, about 0.05 from the particle and facing the same way, so u
  // 0.7 is the one thing that keeps it from being a target.
  garments::GarmentMeshBuilder g = geometry_of({PartShape{.u = 0.7f}});
  GarmentCloth cloth;
  cloth.particles = {particle_at({0.0f, 1.0f, 0.1f}, ClothRegion::Body, 0.0f)};
  cloth.refit(g, GarmentSlot::Top);
  EXPECT_EQ(cloth.particles[0].rest, (fw::Vec3{0.0f, 1.0f, 0.1f}));
  EXPECT_FLOAT_EQ(cloth.leg_inflation, 0.034f);
  EXPECT_FALSE(cloth.coat_mode);
  // The bindings are still made.
  EXPECT_EQ(cloth.bindings.size(), g.positions.size());
}

TEST(ClothRefit, leg_particles_take_their_own_side_below_the_crotch_and_both_above) {
  garments::GarmentMeshBuilder g;
  add_vertex(g, {-0.05f, 0.5f, 0.01f}, 0.3f, 0.0f);
  add_vertex(g, {-0.05f, 0.9f, 0.01f}, 0.3f, 0.0f);
  GarmentCloth cloth;
  // Both particles are about 0.07 from the vertex at their own height, well within reach. Only the
  // height separates the two cases: at y 0.5 the side rule holds, at y 0.9 it does not.
  cloth.particles = {particle_at({0.02f, 0.5f, 0.0f}, ClothRegion::Leg, LEFT_SIDE),
                     particle_at({0.02f, 0.9f, 0.0f}, ClothRegion::Leg, LEFT_SIDE)};
  cloth.refit(g, GarmentSlot::Trousers);
  EXPECT_EQ(cloth.particles[0].rest, (fw::Vec3{0.02f, 0.5f, 0.0f}));
  EXPECT_NE(cloth.particles[1].rest, (fw::Vec3{0.02f, 0.9f, 0.0f}));
  // Both vertices lie on the right: no right Leg particle, so no binding.
  EXPECT_TRUE(cloth.bindings.empty());

  // With a right Leg particle (farther than the left ones) they bind to it alone.
  cloth.particles.push_back(particle_at({-0.3f, 0.7f, 0.0f}, ClothRegion::Leg, RIGHT_SIDE));
  cloth.refit(g, GarmentSlot::Trousers);
  // The new particle is about 0.32 from each vertex, so binding is not held to the 0.13 reach of
  // snapping, and the matching side outweighs the shorter distance to the left particles.
  ASSERT_EQ(cloth.bindings.size(), 2u);
  for (const ClothBinding& b : cloth.bindings) {
    EXPECT_EQ(b.particles[0], 2u);
    EXPECT_EQ(b.weights[0], 1.0f);
    EXPECT_EQ(b.side, RIGHT_SIDE);
  }
}

TEST(ClothRefit, contact_pairs_are_taken_again_only_when_there_were_some) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
  auto built = GarmentCloth::build(g, GarmentSlot::Top, QualityTier::Ultra, RESPONSE);
  ASSERT_TRUE(built.has_value());
  ASSERT_FALSE(built->contact_pairs.empty());
  // Copied before either refit, so the two cloths differ only in whether they hold pairs when the
  // same geometry is fitted again.
  GarmentCloth empty = *built;
  empty.contact_pairs.clear();
  built->refit(g, GarmentSlot::Top);
  empty.refit(g, GarmentSlot::Top);
  EXPECT_FALSE(built->contact_pairs.empty());
  EXPECT_TRUE(empty.contact_pairs.empty());
}

TEST(ClothRefit, twin_targets_are_left_unbound_and_no_binding_shares_a_slot) {
  garments::GarmentMeshBuilder g = geometry_of({PartShape{}});
  g.open_front = true;
  auto cloth = GarmentCloth::build(g, GarmentSlot::Coat, QualityTier::Balanced, RESPONSE);
  ASSERT_TRUE(cloth.has_value());
  // Each pair is two vertices that share one offset. The first of each, 3 and 5, is the one that
  // ends up without a binding, which is why two are missing from the count below.
  g.welds = {{3, 40}, {5, 41}};
  cloth->share_twin_offsets(g);
  ASSERT_FALSE(cloth->body_link->shared_offsets.empty());
  cloth->refit(g, GarmentSlot::Coat);
  EXPECT_TRUE(cloth->body_link->shared_offsets.empty());
  EXPECT_EQ(cloth->twin_pairs, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 40}, {5, 41}}));
  EXPECT_EQ(cloth->bindings.size(), g.positions.size() - 2);
  for (const ClothBinding& b : cloth->bindings) {
    EXPECT_EQ(b.share, ClothShare::None);
    EXPECT_NE(b.vertex, 3u);
    EXPECT_NE(b.vertex, 5u);
  }
}

TEST(ClothRefit, without_particles_low_body_vertices_get_body_bindings) {
  garments::GarmentMeshBuilder g;
  // Vertex 0 meets every condition, and each of the next three breaks just one: too high at y 1.0,
  // a limb weight of 0.3, or a sway too small to count.
  add_vertex(g, {0.1f, 0.5f, 0.1f}, 0.3f, 0.0f);
  add_vertex(g, {0.1f, 1.0f, 0.1f}, 0.3f, 0.0f);
  add_vertex(g, {0.1f, 0.5f, 0.1f}, 0.3f, 0.3f);
  add_vertex(g, {0.1f, 0.5f, 0.1f}, 0.00005f, 0.0f);
  GarmentCloth cloth;
  cloth.refit(g, GarmentSlot::Coat);
  ASSERT_EQ(cloth.bindings.size(), 1u);
  EXPECT_EQ(cloth.bindings[0].vertex, 0u);
  EXPECT_TRUE(cloth.bindings[0].is_body_binding());
}

}  // namespace
}  // namespace kelvo::apparel
