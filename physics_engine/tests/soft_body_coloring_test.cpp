/*
 * Checks that constraints sharing a particle get different colours. color_soft_constraints writes
 * a colour into the edges, cells and bends it is given and returns the colour count and the
 * overflow flag, while colour_soft_body keeps the same results on the body itself.
 */
#include "kelvo/physics/soft/soft_body_coloring.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/physics/soft/soft_body.hpp"

namespace kelvo::physics {
namespace {

SoftBodyEdge edge(std::uint32_t a, std::uint32_t b) {
  SoftBodyEdge e;
  e.particles = {a, b};
  return e;
}
SoftBodyCell cell(std::array<std::uint32_t, 4> p) {
  SoftBodyCell c;
  c.particles = p;
  return c;
}
SoftBodyBend bend(std::array<std::uint32_t, 4> p) {
  SoftBodyBend b;
  b.particles = p;
  return b;
}

TEST(SoftBodyColoring, greedy_first_fit_in_edge_cell_bend_order) {
  {
    // Edge (1, 2) shares particle 1 with the first edge and moves on to colour 1. Edge (2, 3)
    // meets only that second edge, so colour 0 is free for it again.
    std::vector<SoftBodyEdge> chain{edge(0, 1), edge(1, 2), edge(2, 3)};
    const ColouringResult r = color_soft_constraints(4, chain, {}, {});
    EXPECT_EQ(r.colour_count, 2u);
    EXPECT_FALSE(r.overflow);
    EXPECT_EQ((std::array<int, 3>{chain[0].colour, chain[1].colour, chain[2].colour}), (std::array<int, 3>{0, 1, 0}));
  }
  {
    std::vector<SoftBodyCell> cells{cell({0, 1, 2, 3}), cell({3, 4, 5, 6})};
    const ColouringResult r = color_soft_constraints(7, {}, cells, {});
    EXPECT_EQ(cells[0].colour, 0);
    EXPECT_EQ(cells[1].colour, 1);
    EXPECT_EQ(r.colour_count, 2u);
  }
  {
    // The edge comes first, so the cell sharing particle 5 takes colour 1.
    std::vector<SoftBodyEdge> edges{edge(5, 9)};
    std::vector<SoftBodyCell> cells{cell({0, 1, 2, 5})};
    // The first bend shares particle 0 with the cell, which holds colour 1, so its lowest free
    // colour is 0. The edge also has colour 0, but the two have no particle in common.
    std::vector<SoftBodyBend> bends{bend({0, 6, 7, 8}), bend({10, 11, 12, 13})};
    const ColouringResult r = color_soft_constraints(14, edges, cells, bends);
    EXPECT_EQ(edges[0].colour, 0);
    EXPECT_EQ(cells[0].colour, 1);
    EXPECT_EQ(bends[0].colour, 0);
    EXPECT_EQ(bends[1].colour, 0);
    EXPECT_EQ(r.colour_count, 2u);
  }
  {
    const ColouringResult r = color_soft_constraints(0, {}, {}, {});
    EXPECT_EQ(r.colour_count, 0u);
    EXPECT_FALSE(r.overflow);
  }
}

TEST(SoftBodyColoring, a_star_of_129_edges_overflows_into_the_uncoloured_group) {
  std::vector<SoftBodyEdge> star;
  // All edges meet in particle 0, so no two may share a colour. The first 128 use up colours 0 to
  // 127, and the last is left UNCOLOURED without adding to colour_count.
  for (std::uint32_t i = 1; i <= 129; ++i) star.push_back(edge(0, i));
  const ColouringResult r = color_soft_constraints(130, star, {}, {});
  for (std::uint32_t i = 0; i < 128; ++i) EXPECT_EQ(star[i].colour, i);
  EXPECT_EQ(star[128].colour, UNCOLOURED);
  EXPECT_TRUE(r.overflow);
  EXPECT_EQ(r.colour_count, 128u);
}

TEST(SoftBodyColoring, colouring_a_body_stores_the_result_and_advances_its_revision) {
  SoftBody b;
  b.particles.resize(3);
  b.edges = {edge(0, 1), edge(1, 2)};
  b.topology_revision = 4;
  colour_soft_body(b);
  EXPECT_EQ(b.colour_count, 2u);
  EXPECT_EQ(b.colour_overflow, 0);
  EXPECT_EQ(b.colouring_done, 1);
  EXPECT_EQ(b.topology_revision, 5u);
  // The body has particles 0 to 2, so this edge names one that does not exist.
  b.edges.push_back(edge(2, 3));
  EXPECT_FATAL(colour_soft_body(b), "index out of bounds");
}

}  // namespace
}  // namespace kelvo::physics
