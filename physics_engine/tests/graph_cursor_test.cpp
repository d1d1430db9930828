#include "kelvo/physics/data/graph_cursor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kelvo::physics {
namespace {

using G = Graph<int, char>;

// Node weights equal their indices: 0 … 3.
G sample() {
  G g;
  for (int i = 0; i < 4; ++i) g.add_node(i);
  g.add_edge(0, 1, 'a');
  g.add_edge(2, 0, 'b');
  g.add_edge(0, 0, 'c');  // a loop
  g.add_edge(0, 3, 'd');
  return g;
}

TEST(GraphCursor, neighbours_come_outgoing_then_incoming_with_a_loop_once) {
  const G g = sample();
  GraphCursor c = GraphCursor::at(0);
  std::vector<int> seen;
  while (const auto n = next_graph_neighbour(g, 0, c, [](int) { return true; })) seen.push_back(*n);
  // Outgoing (newest first): 3, the loop (0), 1; incoming: 2 (the loop is
  // not repeated).
  EXPECT_EQ(seen, (std::vector<int>{3, 0, 1, 2}));
  EXPECT_TRUE(c.done);
  EXPECT_FALSE(next_graph_neighbour(g, 0, c, [](int) { return true; }).has_value());
  // The predicate filters; the cursor resumes after the accepted one.
  GraphCursor odd = GraphCursor::at(0);
  EXPECT_EQ(next_graph_neighbour(g, 0, odd, [](int n) { return n % 2 == 1; }), 3);
  EXPECT_EQ(next_graph_neighbour(g, 0, odd, [](int n) { return n % 2 == 1; }), 1);
  EXPECT_FALSE(next_graph_neighbour(g, 0, odd, [](int n) { return n % 2 == 1; }).has_value());
}

TEST(GraphCursor, collider_pairs_skip_pairs_of_the_collider_with_itself) {
  const G g = sample();
  GraphCursor c = GraphCursor::at(0);
  std::vector<char> pairs;
  while (const auto p = next_collider_contact_pair(g, 0, c)) pairs.push_back(*std::get<2>(*p));
  EXPECT_EQ(pairs, (std::vector<char>{'d', 'a', 'b'}));
  // A node without edges, and a node index beyond the graph, give nothing.
  G lone;
  lone.add_node(5);
  GraphCursor l = GraphCursor::at(0);
  EXPECT_FALSE(next_collider_contact_pair(lone, 5, l).has_value());
  GraphCursor beyond = GraphCursor::at(9);
  EXPECT_FALSE(next_graph_neighbour(lone, 5, beyond, [](int) { return true; }).has_value());
}

}  // namespace
}  // namespace kelvo::physics
