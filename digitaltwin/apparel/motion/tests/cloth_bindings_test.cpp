// Vertex bindings, body bindings, contact pairs and twin slots on hand-made
// particle sets.

#include <gtest/gtest.h>

#include <random>

#include "cloth_fixture.hpp"

namespace kelvo::apparel {
namespace {

using testing::add_vertex;

// All four positions start at the same point, so the particle begins at rest with no motion. An
// inverse mass of 0 makes it pinned. The plane normal is a unit +z, so a test that needs a
// particle without one has to clear it.
ClothParticle particle_at(fw::Vec3 p, float inverse_mass = 0.5f, ClothRegion region = ClothRegion::Body,
                          float side = 0.0f) {
  ClothParticle q;
  q.rest = q.target = q.position = q.previous = p;
  q.inverse_mass = inverse_mass;
  q.region = region;
  q.side = side;
  q.plane_normal = {0.0f, 0.0f, 1.0f};
  q.plane_offset = 0.01f;
  return q;
}

// The region choice is passed as a number: here 0 selects Body, 1 Leg and 2 Sleeve. Sleeve
// candidates must also match the given side, and a call that finds no candidate appends no binding
// at all.
TEST(ClothBindings, a_vertex_binds_only_to_eligible_particles_nearest_first) {
  garments::GarmentMeshBuilder g;
  // The normal has length 2 on purpose, so that the check on the binding's plane normal also shows
  // that it was normalised.
  const std::uint64_t v = add_vertex(g, {0.0f, 1.0f, 0.0f}, 0.3f, 0.6f, {0.0f, 2.0f, 0.0f});
  GarmentCloth cloth;
  cloth.particles = {particle_at({0.3f, 1.0f, 0.0f}, 0.5f, ClothRegion::Sleeve, RIGHT_SIDE),
                     particle_at({0.1f, 1.0f, 0.0f}, 0.5f, ClothRegion::Sleeve, LEFT_SIDE),
                     particle_at({-0.1f, 1.0f, 0.0f}, 0.5f, ClothRegion::Sleeve, LEFT_SIDE),
                     particle_at({0.05f, 1.0f, 0.0f}, 0.5f, ClothRegion::Body)};
  // Particle 1 will lead the left sleeve binding, so clearing its normal forces the fallback to
  // the vertex's own normal.
  cloth.particles[1].plane_normal = fw::Vec3{};

  // No sleeve particle on a NaN side, none in the Leg region.
  cloth.bind_vertex(g, v, g.positions[v], 0.3f, 2, std::nanf(""));
  cloth.bind_vertex(g, v, g.positions[v], 0.3f, 1, LEFT_SIDE);
  EXPECT_TRUE(cloth.bindings.empty());

  // Two eligible left sleeve particles at the same distance: the lower index leads.
  cloth.bind_vertex(g, v, g.positions[v], 0.3f, 2, LEFT_SIDE);
  ASSERT_EQ(cloth.bindings.size(), 1u);
  const ClothBinding& b = cloth.bindings[0];
  // Particles 1 and 2 are both 0.1 away. The last two places found no candidate: their index 0 is
  // only filler, since particle 0 is a right sleeve, and the zero weights keep it from having an
  // effect.
  EXPECT_EQ(b.particles, (std::array<std::uint64_t, 4>{1, 2, 0, 0}));
  EXPECT_FLOAT_EQ(b.weights[0], 0.5f);
  EXPECT_FLOAT_EQ(b.weights[1], 0.5f);
  EXPECT_EQ(b.weights[2], 0.0f);
  EXPECT_EQ(b.weights[3], 0.0f);
  EXPECT_EQ(b.region, ClothRegion::Sleeve);
  EXPECT_EQ(b.side, LEFT_SIDE);
  // The nearest particle has no plane normal: the vertex's own, made unit.
  EXPECT_EQ(b.plane_normal, (fw::Vec3{0.0f, 1.0f, 0.0f}));
  // The follow factor comes from the sway: 0.3 / 0.5 = 0.6. The limb weight is the mesh's own 0.6
  // carried over, so the two being equal here is a coincidence.
  EXPECT_FLOAT_EQ(b.follow, 0.6f);
  EXPECT_FLOAT_EQ(b.limb_weight, 0.6f);

  // Body choice ignores the side; a vertex sitting on a particle follows it almost alone.
  cloth.bind_vertex(g, v, {0.05f, 1.0f, 0.0f}, 1.0f, 0, std::nanf(""));
  ASSERT_EQ(cloth.bindings.size(), 2u);
  EXPECT_EQ(cloth.bindings[1].particles[0], 3u);
  // Particle 3 is the only Body candidate, so normalising the weights gives it the whole share.
  EXPECT_FLOAT_EQ(cloth.bindings[1].weights[0], 1.0f);

  // Any region: four candidates, weights by 1 / (d + 4e-5).
  cloth.bind_vertex(g, v, g.positions[v], 0.03f, GarmentCloth::ANY_REGION, 0.0f);
  const ClothBinding& any = cloth.bindings[2];
  EXPECT_EQ(any.particles, (std::array<std::uint64_t, 4>{3, 1, 2, 0}));
  // The distances are squared: 0.05 gives 0.0025, 0.1 gives 0.01 for two particles, and 0.3 gives
  // 0.09. The raw weights are about 393.7, 99.6 twice and 11.1, which sum to 604, so the leading
  // weight is about 0.652 and the last about 0.018.
  const float w3 = 1.0f / (0.0025f + 4e-5f), w1 = 1.0f / (0.01f + 4e-5f), w0 = 1.0f / (0.09f + 4e-5f);
  EXPECT_NEAR(any.weights[0], w3 / (w3 + 2 * w1 + w0), 1e-5f);
  EXPECT_NEAR(any.weights[3], w0 / (w3 + 2 * w1 + w0), 1e-5f);
  EXPECT_FLOAT_EQ(any.follow, 0.03f / 0.5f);
}

// Compares three ways of binding that must agree bit for bit: a scan with a region choice, a
// prebuilt order over a subset, and the batch call over all particles. The one-by-one scan is the
// reference in both halves.
TEST(ClothBindings, binding_many_vertices_at_once_matches_binding_them_one_by_one) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> coord(-0.3f, 0.3f);
  std::uniform_int_distribution<int> grid(-3, 3);
  GarmentCloth cloth;
  for (int k = 0; k < 300; ++k) {
    // Every third particle on a coarse grid, so distances tie.
    const fw::Vec3 p = k % 3 == 0 ? fw::Vec3{0.05f * static_cast<float>(grid(rng)), 0.0f, 0.05f * static_cast<float>(grid(rng))}
                                  : fw::Vec3{coord(rng), coord(rng), coord(rng)};
    cloth.particles.push_back(particle_at(p));
  }
  // Particle 7 is odd and stays a Body particle, so its NaN can only matter in the any-region
  // half. Particle 8 is even and becomes a left sleeve, so its infinity also enters the prebuilt
  // order.
  cloth.particles[7].rest.x = std::nanf("");
  cloth.particles[8].rest.x = std::numeric_limits<float>::infinity();
  garments::GarmentMeshBuilder g;
  std::vector<std::uint64_t> vertices;
  for (int k = 0; k < 400; ++k) {
    const fw::Vec3 p = k % 4 == 0 ? fw::Vec3{0.05f * static_cast<float>(grid(rng)), 0.0f, 0.05f * static_cast<float>(grid(rng))}
                                  : fw::Vec3{coord(rng), coord(rng), coord(rng)};
    vertices.push_back(add_vertex(g, p, 0.2f, 0.1f));
  }
  // A vertex at NaN has no usable distance to anything. It is offered to every path and must be
  // dropped by each of them.
  vertices.push_back(add_vertex(g, {std::nanf(""), 0.0f, 0.0f}, 0.2f, 0.1f));
  // Half the particles are left sleeves: binding among an order of those
  // matches binding with the left Sleeve choice.
  std::vector<std::uint64_t> left_sleeves;
  for (std::uint64_t k = 0; k < cloth.particles.size(); k += 2) {
    cloth.particles[k].region = ClothRegion::Sleeve;
    cloth.particles[k].side = LEFT_SIDE;
    left_sleeves.push_back(k);
  }
  // Each path appends to the bindings of its own copy, so both start from the same particles and
  // an empty list.
  GarmentCloth by_choice = cloth, by_order = cloth;
  // The order covers only a subset, yet the bindings made from it must name particles by their
  // index in the whole cloth, or the comparison with the scan below would fail.
  const ClothParticleOrder order = ClothParticleOrder::of(cloth.particles, left_sleeves);
  for (std::uint64_t v : vertices) {
    by_choice.bind_vertex(g, v, g.positions[v], g.sway[v], 2, LEFT_SIDE);
    by_order.bind_vertex_in(g, v, g.positions[v], g.sway[v], order);
  }
  ASSERT_EQ(by_order.bindings.size(), by_choice.bindings.size());
  for (std::size_t k = 0; k < by_order.bindings.size(); ++k) {
    EXPECT_EQ(by_order.bindings[k].particles, by_choice.bindings[k].particles) << k;
    // Exact equality without a tolerance: tied particles must land in the same places and the
    // weights must be computed from the same floats.
    EXPECT_EQ(by_order.bindings[k].weights, by_choice.bindings[k].weights) << k;
  }

  GarmentCloth one_by_one = cloth, at_once = cloth;
  for (std::uint64_t v : vertices)
    one_by_one.bind_vertex(g, v, g.positions[v], g.sway[v], GarmentCloth::ANY_REGION, 0.0f);
  at_once.bind_vertices_any_region(g, vertices);
  ASSERT_EQ(at_once.bindings.size(), one_by_one.bindings.size());
  // 401 vertices were offered, and the one at NaN is missing from the result.
  EXPECT_EQ(at_once.bindings.size(), 400u);
  for (std::size_t k = 0; k < at_once.bindings.size(); ++k) {
    EXPECT_EQ(at_once.bindings[k].vertex, one_by_one.bindings[k].vertex) << k;
    EXPECT_EQ(at_once.bindings[k].particles, one_by_one.bindings[k].particles) << k;
    EXPECT_EQ(at_once.bindings[k].weights, one_by_one.bindings[k].weights) << k;
  }
}

// Both limits are exclusive: a vertex at exactly 0.96 height or exactly 0.25 limb weight is left
// out, and so is one with no sway.
TEST(ClothBindings, body_bindings_stop_at_the_height_and_limb_limits) {
  garments::GarmentMeshBuilder g;
  add_vertex(g, {0.1f, 0.5f, 0.016f}, 0.2f, 0.0f);   // bound, normal +x
  add_vertex(g, {0.1f, 0.96f, 0.1f}, 0.2f, 0.0f);    // at the height limit
  add_vertex(g, {0.1f, 0.5f, 0.1f}, 0.2f, 0.25f);    // at the limb limit
  add_vertex(g, {0.1f, 0.5f, 0.1f}, 0.0f, 0.0f);     // still
  add_vertex(g, {0.0f, 0.5f, 0.016f}, 0.2f, 0.1f);   // on the centre line
  std::vector<ClothBinding> bindings;
  // The last argument is the mesh index of the span's first position. This call therefore offers
  // vertices 1 to 4, of which only vertex 4 passes, and it must be recorded as 4 and not as 3.
  GarmentCloth::bind_body_vertices(bindings, g, std::span<const fw::Vec3>(g.positions).subspan(1), 1);
  EXPECT_EQ(bindings.size(), 1u);
  GarmentCloth::bind_body_vertices(bindings, g, g.positions, 0);
  // The second call appends without clearing or looking for duplicates, so the list now holds
  // vertices 4, 0 and 4 again.
  ASSERT_EQ(bindings.size(), 3u);
  EXPECT_EQ(bindings[0].vertex, 4u);
  // The normal is the horizontal direction away from the line x = 0, z = 0.016. Vertex 4 lies on
  // that line and has no such direction, so its normal stays zero, while vertex 0 at x = 0.1 gets
  // +x.
  EXPECT_EQ(bindings[0].plane_normal, fw::Vec3{});
  EXPECT_EQ(bindings[1].vertex, 0u);
  EXPECT_EQ(bindings[1].plane_normal, (fw::Vec3{1.0f, 0.0f, 0.0f}));
  for (const ClothBinding& b : bindings) {
    EXPECT_TRUE(b.is_body_binding());
    EXPECT_EQ(b.follow, 1.0f);
    EXPECT_EQ(b.plane_offset, 0.0f);
    EXPECT_EQ(b.particles, (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
  }
}

// A pair is kept when at least one end is free and the distance lies between the lower limit and
// the reach.
TEST(ClothBindings, contact_pairs_skip_pinned_and_close_pairs_and_stop_at_the_cap) {
  GarmentCloth cloth;
  cloth.max_offset = 0.04f;  // reach 0.092
  // Particle 4 is 0.21 from its nearest neighbour, beyond the reach of 0.092, so it may appear in
  // no pair. Pairs with one pinned end, such as (0, 3), are still wanted because the free end can
  // move.
  cloth.particles = {particle_at({0.0f, 0.0f, 0.0f}, 0.0f), particle_at({0.05f, 0.0f, 0.0f}, 0.0f),
                     particle_at({0.02f, 0.0f, 0.0f}, 0.5f), particle_at({0.09f, 0.0f, 0.0f}, 0.5f),
                     particle_at({0.3f, 0.0f, 0.0f}, 0.5f)};
  cloth.build_contact_pairs();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
  for (const ClothContactPair& p : cloth.contact_pairs) got.emplace_back(p.a, p.b);
  // (0,1) both pinned; (0,2) 0.02 apart, under 0.0216; (0,3) 0.09 within reach.
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 2}, {1, 3}, {2, 3}}));

  GarmentCloth crowded;
  crowded.max_offset = 1.0f;
  // The spacing of 0.025 is just above the lower limit of 0.0216, so even direct neighbours count,
  // and each of the 80 particles pairs with all later ones.
  for (int k = 0; k < 80; ++k) crowded.particles.push_back(particle_at({0.025f * static_cast<float>(k), 0.0f, 0.0f}));
  crowded.build_contact_pairs();
  ASSERT_EQ(crowded.contact_pairs.size(), MAX_CONTACT_PAIRS);
  // 79 + 78 + ... pairs in (i, j) order: the cap falls inside row i = 29.
  EXPECT_EQ(crowded.contact_pairs.front().a, 0u);
  EXPECT_EQ(crowded.contact_pairs.front().b, 1u);
  // Finds the row where the cap falls by adding up whole rows. Rows 0 to 28 hold 79 + 78 + ... +
  // 51 = 1885 pairs, and row 29 would bring the total to 1935.
  std::size_t count = 0;
  std::uint64_t i = 0;
  while (count + (79 - i) <= MAX_CONTACT_PAIRS) count += 79 - i++;
  EXPECT_EQ(crowded.contact_pairs.back().a, i);
  // Row i begins with b = i + 1, so the pair at place n of that row has b = i + n, where n is what
  // the cap leaves after the full rows.
  EXPECT_EQ(crowded.contact_pairs.back().b, i + (MAX_CONTACT_PAIRS - count));
}

// A weld reads as (copy, source). Only the first three vertices are bound, so welds that name
// vertex 3 must change nothing, in either role.
TEST(ClothBindings, twins_share_one_slot_and_a_copy_source_becomes_an_owner) {
  garments::GarmentMeshBuilder g;
  for (int k = 0; k < 4; ++k) add_vertex(g, {0.1f * static_cast<float>(k), 0.5f, 0.1f}, 0.2f, 0.0f);
  GarmentCloth cloth;
  cloth.body_link.emplace();
  GarmentCloth::bind_body_vertices(cloth.bindings, g, std::span<const fw::Vec3>(g.positions).first(3), 0);
  // 1 copies 0; 2 copies 1 (1 was a copy, becomes an owner); 3 is unbound.
  g.welds = {{1, 0}, {2, 1}, {3, 0}, {0, 3}};
  // Without a body link there is nowhere to keep shared offsets, so the same welds must leave
  // every binding unshared.
  GarmentCloth without = cloth;
  without.body_link.reset();
  without.share_twin_offsets(g);
  for (const ClothBinding& b : without.bindings) EXPECT_EQ(b.share, ClothShare::None);

  cloth.share_twin_offsets(g);
  // Weld (1, 0) gives vertex 0 slot 0 and makes 1 its copy. Weld (2, 1) then needs 1 as a source,
  // so 1 moves to a new slot 1 that 2 copies. Had the weld (0, 3) been applied, vertex 0 would no
  // longer be an owner.
  ASSERT_EQ(cloth.body_link->shared_offsets.size(), 2u);
  EXPECT_EQ(cloth.bindings[0].share, ClothShare::Owner);
  EXPECT_EQ(cloth.bindings[0].share_slot, 0u);
  EXPECT_EQ(cloth.bindings[1].share, ClothShare::Owner);
  EXPECT_EQ(cloth.bindings[1].share_slot, 1u);
  EXPECT_EQ(cloth.bindings[2].share, ClothShare::Copy);
  EXPECT_EQ(cloth.bindings[2].share_slot, 1u);
}

}  // namespace
}  // namespace kelvo::apparel
