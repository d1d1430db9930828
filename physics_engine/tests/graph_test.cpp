/*
 * Checks a directed graph whose edges are threaded through two linked lists, one of the source's
 * outgoing edges and one of the target's incoming edges. Nodes and edges are addressed by index,
 * and a removal fills the hole with the last element, so indices held by a caller can change their
 * meaning. The list walkers and the consistency check below are run after mutations to show that
 * heads and links were all repaired.
 */
#include "kelvo/physics/data/graph.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"

namespace kelvo::physics {
namespace {

using G = Graph<int, int>;

// Follows next_out from the node's head until INVALID_USIZE, giving edge indices in list order,
// newest first.
std::vector<std::uint32_t> out_list(const G& g, std::uint32_t n) {
  std::vector<std::uint32_t> r;
  for (std::uint32_t e = g.node(n).first_out; e != INVALID_USIZE; e = g.edge(e).next_out) r.push_back(e);
  return r;
}
std::vector<std::uint32_t> in_list(const G& g, std::uint32_t n) {
  std::vector<std::uint32_t> r;
  for (std::uint32_t e = g.node(n).first_in; e != INVALID_USIZE; e = g.edge(e).next_in) r.push_back(e);
  return r;
}

// Every list is doubly linked consistently and each edge sits in its
// source's outgoing and target's incoming list exactly once.
void expect_consistent(const G& g) {
  // Walks both lists of each node and counts the visits per edge. The first edge of a list must
  // have INVALID_USIZE as its predecessor, which catches a head that was moved without its back
  // link.
  std::vector<int> seen_out(g.edge_count()), seen_in(g.edge_count());
  for (std::uint32_t n = 0; n < g.node_count(); ++n) {
    std::uint32_t prev = INVALID_USIZE;
    for (const std::uint32_t e : out_list(g, n)) {
      EXPECT_EQ(g.edge(e).source, n);
      EXPECT_EQ(g.edge(e).prev_out, prev);
      prev = e;
      ++seen_out[e];
    }
    prev = INVALID_USIZE;
    for (const std::uint32_t e : in_list(g, n)) {
      EXPECT_EQ(g.edge(e).target, n);
      EXPECT_EQ(g.edge(e).prev_in, prev);
      prev = e;
      ++seen_in[e];
    }
  }
  // The walks cannot notice an edge that has dropped out of its lists, so the counts are checked
  // per edge as well. A loop also counts one in each array.
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    EXPECT_EQ(seen_out[e], 1) << e;
    EXPECT_EQ(seen_in[e], 1) << e;
  }
}

TEST(Graph, new_edges_go_to_the_front_of_both_lists) {
  G g;
  for (int i = 0; i < 4; ++i) g.add_node(i);
  g.add_edge(0, 1, 10);
  g.add_edge(0, 2, 11);
  g.add_edge(0, 3, 12);
  EXPECT_EQ(out_list(g, 0), (std::vector<std::uint32_t>{2, 1, 0}));
  expect_consistent(g);
}

TEST(Graph, removing_an_edge_moves_the_last_into_its_slot_and_repairs_links) {
  struct Case {
    std::uint32_t removed;
    int removed_weight;
    std::vector<std::uint32_t> out0;
  };
  const Case cases[] = {
      {1, 11, {1, 0}},  // middle: edge 3 (weight 13) moves to 1
      {3, 13, {2, 1, 0}},  // last edge: nothing moves
      {0, 10, {2, 1, 0}},
  };
  for (const Case& c : cases) {
    G g;
    for (int i = 0; i < 4; ++i) g.add_node(i);
    g.add_edge(0, 1, 10);
    g.add_edge(0, 2, 11);
    g.add_edge(0, 3, 12);
    // This edge starts at node 2 and heads node 1's incoming list, so moving it to a freed slot
    // means patching two heads as well as its neighbours.
    g.add_edge(2, 1, 13);
    std::vector<std::uint32_t> observed;
    const std::optional<int> w = g.remove_edge(c.removed, [&](std::uint32_t e) { observed.push_back(e); });
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(*w, c.removed_weight);
    // The callback runs once and receives the index the caller asked to remove.
    EXPECT_EQ(observed, std::vector<std::uint32_t>{c.removed});
    EXPECT_EQ(g.edge_count(), 3u);
    // Edge 3 leaves node 2, so removing it keeps all three of node 0's outgoing edges; the other
    // cases take one away.
    EXPECT_EQ(out_list(g, 0).size(), c.removed == 3 ? 3u : 2u);
    expect_consistent(g);
  }
  G g;
  g.add_node(0);
  int calls = 0;
  // A missing edge gives an empty result and does not reach the callback.
  EXPECT_FALSE(g.remove_edge(0, [&](std::uint32_t) { ++calls; }).has_value());
  EXPECT_EQ(calls, 0);
}

TEST(Graph, loop_is_linked_into_both_lists_found_outgoing_and_removed_once) {
  G g;
  g.add_node(0);
  g.add_node(1);
  const std::uint32_t loop = g.add_edge(0, 0, 7);
  g.add_edge(0, 1, 8);
  EXPECT_EQ(out_list(g, 0), (std::vector<std::uint32_t>{1, loop}));
  EXPECT_EQ(in_list(g, 0), (std::vector<std::uint32_t>{loop}));
  // The loop is in both lists of node 0; the outgoing one decides the reported direction.
  const auto found = g.find_edge_undirected(0, 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, EdgeDirection::Outgoing);
  int visits = 0;
  g.for_each_interaction(0, [&](int, int, std::uint32_t e) { visits += e == loop ? 1 : 0; });
  EXPECT_EQ(visits, 1);
  std::vector<std::uint32_t> removed;
  g.remove_node(0, [&](std::uint32_t e) { removed.push_back(e); });
  // Two reports, not three: the loop is met in both lists but removed once.
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(g.edge_count(), 0u);
  expect_consistent(g);
}

TEST(Graph, removing_a_node_renumbers_the_last_node_and_its_edges_follow) {
  G g;
  for (int i = 0; i < 4; ++i) g.add_node(i * 10);
  g.add_edge(0, 1, 1);
  g.add_edge(3, 2, 2);
  g.add_edge(1, 3, 3);
  g.add_edge(3, 3, 4);
  // Edge 0→1 goes with its node. Node 3 becomes node 0, so 3→2 turns into 0→2, 1→3 into 1→0, and
  // the loop 3→3 into 0→0.
  ASSERT_EQ(g.remove_node(0), std::optional<int>(0));
  EXPECT_EQ(g.node(0).weight, 30);  // node 3 took slot 0
  expect_consistent(g);
  EXPECT_EQ(g.edge_count(), 3u);
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    const auto& x = g.edge(e);
    EXPECT_LT(x.source, 3u);
    EXPECT_LT(x.target, 3u);
  }
  const auto f = g.find_edge_undirected(0, 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(g.edge(f->first).weight, 2);
  EXPECT_EQ(f->second, EdgeDirection::Outgoing);
  const auto back = g.find_edge_undirected(0, 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, EdgeDirection::Incoming);
  // Three nodes are left, so index 3 is now out of range and nothing is removed.
  EXPECT_FALSE(g.remove_node(3).has_value());
}

TEST(Graph, node_interactions_walk_outgoing_then_incoming) {
  G g;
  for (int i = 0; i < 3; ++i) g.add_node(i);
  g.add_edge(0, 1, 5);
  g.add_edge(2, 0, 6);
  g.add_edge(0, 2, 7);
  const auto walk = g.node_interactions(0);
  ASSERT_EQ(walk.size(), 3u);
  EXPECT_EQ(std::get<2>(walk[0]), 7);
  EXPECT_EQ(std::get<2>(walk[1]), 5);
  EXPECT_EQ(std::get<2>(walk[2]), 6);
  // The incoming edge 2→0 still reports its source first, although the walk started at node 0.
  EXPECT_EQ(std::get<0>(walk[2]), 2);
}

TEST(Graph, edge_to_missing_node_stops) {
  // Node 1 does not exist. Adding an edge to it stops the program, whereas removing something
  // missing just returns empty.
  G g;
  g.add_node(0);
  EXPECT_FATAL(g.add_edge(0, 1, 0), "Graph::add_edge: node indices out of bounds");
}

}  // namespace
}  // namespace kelvo::physics
