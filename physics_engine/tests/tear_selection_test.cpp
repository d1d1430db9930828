/*
 * Checks which flagged edges and cells a soft body gives up for tearing in one step, and how its
 * particles fall into connected components. Selection reads the damage and torn flags and clears
 * the flags as it goes. Components come from the records that join particles, such as triangles
 * and edges, and can be narrowed to those holding given seeds.
 */
#include <gtest/gtest.h>

#include "kelvo/physics/soft/soft_tearing.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using soft_test::particle_at;

// Gives n + 1 particles in a row and n edges, where edge i joins particles i and i + 1.
SoftBody chain_of_edges(std::size_t n) {
  SoftBody b;
  for (std::size_t i = 0; i <= n; ++i) b.particles.push_back(particle_at({float(i), 0, 0}));
  for (std::uint32_t i = 0; i < n; ++i) {
    SoftBodyEdge e;
    e.particles = {i, i + 1};
    e.structural = 0;
    b.edges.push_back(e);
  }
  return b;
}

TEST(TearSelection, the_limit_only_drops_edges_at_or_below_twice_the_threshold) {
  struct Case {
    std::uint32_t limit;
    std::vector<std::uint32_t> taken;
  };
  // Twice the threshold is 2.0 here. Edges 0 and 2 lie above it and are taken even with limit 0,
  // but they use up the limit: 4 leaves room for two more, the most damaged being edge 4 (2.0) and
  // edge 1 (1.2). Edge 4 sits exactly on the bound and so is limited. The result is in index
  // order, not damage order.
  const std::vector<float> damages{3.0f, 1.2f, 2.5f, 1.1f, 2.0f};
  for (const Case& c : {Case{0, {0, 2}}, Case{1, {0, 2}}, Case{4, {0, 1, 2, 4}}, Case{5, {0, 1, 2, 3, 4}},
                        Case{9, {0, 1, 2, 3, 4}}}) {
    SoftBody b = chain_of_edges(damages.size());
    for (std::size_t i = 0; i < damages.size(); ++i) {
      b.edges[i].damage = damages[i];
      b.edges[i].torn = 1;
    }
    b.material.max_tears_per_step = c.limit;
    b.tear_pending = 1;
    const PendingTears t = b.take_pending_tears();
    EXPECT_EQ(t.edges, c.taken) << "limit " << c.limit;
    EXPECT_EQ(b.tear_pending, 0);
    for (const SoftBodyEdge& e : b.edges) EXPECT_EQ(e.torn, 0) << "every flag is cleared, taken or not";
  }
}

TEST(TearSelection, equal_damage_takes_the_smaller_index_and_cells_are_never_limited) {
  SoftBody b = chain_of_edges(3);
  b.edges[1].damage = 1.5f;
  b.edges[2].damage = 1.5f;
  b.edges[1].torn = b.edges[2].torn = 1;
  // One place for two edges with damage 1.5: edge 1 wins. Both flagged cells still come back.
  b.material.max_tears_per_step = 1;
  b.cells.resize(3);
  b.cells[0].torn = b.cells[2].torn = 1;
  const PendingTears t = b.take_pending_tears();
  EXPECT_EQ(t.edges, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(t.cells, (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(b.cells[2].torn, 0);
}

TEST(TearSelection, two_disjoint_triangles_are_two_ascending_components) {
  SoftBody b;
  for (int i = 0; i < 6; ++i) b.particles.push_back(particle_at({float(i), 0, 0}));
  // The triangles are out of order on purpose: components are sorted inside and listed by their
  // smallest particle.
  b.surface_triangles = {{5, 1, 3}, {4, 0, 2}};
  const auto c = soft_body_components(b);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (std::vector<std::uint32_t>{0, 2, 4}));
  EXPECT_EQ(c[1], (std::vector<std::uint32_t>{1, 3, 5}));
}

TEST(TearSelection, touched_components_only_lists_components_holding_seeds) {
  SoftBody b;
  for (int i = 0; i < 9; ++i) b.particles.push_back(particle_at({float(i), 0, 0}));
  b.surface_triangles = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  // These seeds all lie in the first triangle. A single touched component gives an empty result,
  // since there is nothing to separate.
  const std::vector<std::array<std::uint32_t, 2>> one{{0, 2}, {1, 1}};
  EXPECT_TRUE(touched_components(b, std::nullopt, one).empty());
  const std::vector<std::array<std::uint32_t, 2>> two{{7, 1}};
  const auto c = touched_components(b, std::nullopt, two);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(c[1], (std::vector<std::uint32_t>{6, 7, 8}));
  // There are nine particles, so 99 names none and is ignored, which leaves only the component of
  // 0.
  const std::vector<std::array<std::uint32_t, 2>> out_of_range{{0, 99}};
  EXPECT_TRUE(touched_components(b, std::nullopt, out_of_range).empty());
}

TEST(TearSelection, a_subset_without_the_middle_particle_still_joins_the_ends_of_a_record) {
  SoftBody b;
  for (int i = 0; i < 5; ++i) b.particles.push_back(particle_at({float(i), 0, 0}));
  // a=0, b=1, c=2 in one triangle; 3–4 an edge of their own.
  b.surface_triangles = {{0, 1, 2}};
  SoftBodyEdge e;
  e.particles = {3, 4};
  b.edges.push_back(e);
  // Particle 1 is left out and must not be listed, yet the triangle naming it still connects 0 and
  // 2.
  const std::vector<std::uint32_t> subset{0, 2, 3, 4};
  const std::vector<std::array<std::uint32_t, 2>> seeds{{0, 3}};
  const auto c = touched_components(b, std::span<const std::uint32_t>(subset), seeds);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(c[1], (std::vector<std::uint32_t>{3, 4}));
}

}  // namespace
}  // namespace kelvo::physics
