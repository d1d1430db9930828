// The contact pair record as memory: line-aligned graph edges at every
// index, and the spare manifold lists behind their pointer, which must
// survive clearing, reuse and the graph's moves of the last edge.

#include <gtest/gtest.h>

#include <cstdint>

#include "kelvo/physics/data/graph.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"

namespace kelvo::physics {
namespace {

using ContactGraph = Graph<ColliderHandle, ContactPair>;

std::uintptr_t address_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Reserves room without adding a point, so the lists stay empty while their capacity marks them;
// the tests below recognise a recycled manifold by that capacity or by the address of its storage.
PairManifold manifold_with_room(std::size_t points) {
  PairManifold m;
  m.points.reserve(points);
  m.solver_contacts.reserve(points);
  return m;
}

// The static checks fix the edge's alignment and its size of four lines; the loop then takes the
// address of the weight itself, so it would also catch a weight that no longer starts its edge.
TEST(ContactPairRecord, every_edge_of_the_contact_graph_starts_a_cache_line) {
  static_assert(alignof(ContactGraph::Edge) == ContactPair::GRAPH_EDGE_ALIGN);
  static_assert(sizeof(ContactGraph::Edge) == 4 * ContactPair::GRAPH_EDGE_ALIGN);
  // A weight that asks for nothing keeps the edge as it was.
  static_assert(alignof(Graph<int, int>::Edge) == alignof(std::uint32_t));
  static_assert(sizeof(Graph<int, int>::Edge) == 7 * sizeof(std::uint32_t));
  ContactGraph g;
  // Edge endpoints are taken modulo 8, so eight nodes must exist first. The offset 1 + k / 8 runs
  // from 1 to 5, so no edge joins a node to itself: k = 39 joins 7 to 4.
  for (std::uint32_t n = 0; n < 8; ++n) g.add_node(ColliderHandle{n, 0});
  // Enough edges to regrow the array several times, then removals that
  // move the last edge into holes.
  for (std::uint32_t k = 0; k < 40; ++k) g.add_edge(k % 8, (k + 1 + k / 8) % 8, ContactPair{});
  // With 40 edges, removing 3 moves edge 39 into its place, then 38 goes to 0 and 37 to 17, which
  // leaves 37 edges to check.
  for (std::uint32_t e : {3u, 0u, 17u}) g.remove_edge(e);
  for (std::uint32_t e = 0; e < g.edge_count(); ++e)
    EXPECT_EQ(address_of(&g.edge(e).weight) % ContactPair::GRAPH_EDGE_ALIGN, 0u) << e;
}

// The expected count is the sum of the three lists, capped at four: 3 + 2 + 2 gives seven
// manifolds, of which four are kept.
TEST(ContactPairRecord, clearing_keeps_up_to_four_manifolds_of_every_list_as_spares) {
  struct Case {
    const char* name;
    std::size_t raw, clustered, previous;
    std::size_t spares;
  };
  const Case cases[] = {
      {"nothing to keep", 0, 0, 0, 0},
      {"one raw manifold", 1, 0, 0, 1},
      {"raw and clustered", 2, 1, 0, 3},
      {"the previous clustered list alone", 0, 0, 2, 2},
      {"more than four", 3, 2, 2, 4},
  };
  for (const Case& c : cases) {
    ContactPair pair;
    for (std::size_t i = 0; i < c.raw; ++i) pair.raw_manifolds.push_back(manifold_with_room(4));
    for (std::size_t i = 0; i < c.clustered; ++i) pair.clustered_manifolds.push_back(manifold_with_room(4));
    // With previous at 0 the body never runs, so spare_lists() is not called and the null pointer
    // expected in the first row says something about clear() alone.
    for (std::size_t i = 0; i < c.previous; ++i) pair.spare_lists().previous_clustered.push_back(manifold_with_room(4));
    pair.clear();
    EXPECT_TRUE(pair.raw_manifolds.empty()) << c.name;
    EXPECT_TRUE(pair.clustered_manifolds.empty()) << c.name;
    if (c.spares == 0) {
      EXPECT_EQ(pair.spares, nullptr) << c.name << ": a pair with nothing to keep makes no spare lists";
      continue;
    }
    ASSERT_NE(pair.spares, nullptr) << c.name;
    EXPECT_TRUE(pair.spares->previous_clustered.empty()) << c.name;
    EXPECT_EQ(pair.spares->spare.size(), c.spares) << c.name;
    // A spare must come back emptied and unregistered but with its capacity, since keeping the
    // allocation is the point of the list.
    for (const PairManifold& m : pair.spares->spare) {
      EXPECT_TRUE(m.points.empty()) << c.name;
      EXPECT_GE(m.points.capacity(), 4u) << c.name;
      EXPECT_FALSE(m.registered()) << c.name;
    }
  }
}

TEST(ContactPairRecord, a_reused_pair_takes_its_manifolds_back_with_their_storage) {
  ContactPair pair;
  pair.raw_manifolds.push_back(manifold_with_room(4));
  // Taken before the reset, so that equal addresses later prove the same buffer came back and not
  // merely one of equal size.
  const void* points = pair.raw_manifolds[0].points.records().data();
  pair.reset_for_reuse(ColliderHandle{1, 0}, ColliderHandle{2, 0});
  ASSERT_TRUE(pair.raw_manifolds.empty());
  const PairManifold& m = pair.add_raw_manifold();
  EXPECT_EQ(m.points.records().data(), points);
  EXPECT_TRUE(pair.spares->spare.empty());
  EXPECT_EQ(pair.collider1, (ColliderHandle{1, 0}));
  EXPECT_EQ(pair.collider2, (ColliderHandle{2, 0}));
  // Without spares a new manifold is made.
  const PairManifold& fresh = pair.add_raw_manifold();
  ASSERT_EQ(pair.raw_manifolds.size(), 2u);
  EXPECT_EQ(&fresh, &pair.raw_manifolds[1]);
  // Each manifold put in by hand had room for four points, so a capacity of 0 shows this one did
  // not come from the spares.
  EXPECT_EQ(fresh.points.capacity(), 0u);
}

TEST(ContactPairRecord, a_pair_moved_into_a_removed_edge_keeps_its_spare_lists) {
  ContactGraph g;
  for (std::uint32_t n = 0; n < 3; ++n) g.add_node(ColliderHandle{n, 0});
  g.add_edge(0, 1, ContactPair{});
  g.add_edge(1, 2, ContactPair{});
  ContactPair& last = g.edge_mut(1).weight;
  last.raw_manifolds.push_back(manifold_with_room(4));
  last.clear();
  // The address of the lists is noted before the removal: finding it again in edge 0 shows that
  // ownership moved with the pair and nothing was copied. The reference last must not be used once
  // remove_edge has run.
  const SpareManifoldLists* spares = last.spares.get();
  ASSERT_NE(spares, nullptr);
  g.remove_edge(0);
  ASSERT_EQ(g.edge_count(), 1u);
  const ContactPair& moved = g.edge(0).weight;
  EXPECT_EQ(moved.spares.get(), spares);
  EXPECT_EQ(moved.spares->spare.size(), 1u);
}

}  // namespace
}  // namespace kelvo::physics
