#pragma once
// Resumable walks over one node's edges of a `Graph`: the outgoing list,
// then the incoming list without edges coming from the node itself (a loop
// is offered once). The cursor keeps its place between calls and stays
// exhausted once both lists are done; it is valid until the graph changes.
//
// Failure: an edge naming a node beyond the node count stops the program
// ("index out of bounds").

#include <cstdint>
#include <optional>
#include <tuple>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/data/graph.hpp"

namespace kelvo::physics {

struct GraphCursor {
  std::uint32_t node = INVALID_USIZE;
  std::uint32_t edge = INVALID_USIZE;
  bool started = false;
  bool incoming = false;
  bool done = false;

  static GraphCursor at(std::uint32_t node) { return GraphCursor{node}; }
};

// The next edge of the cursor's node in walk order, or none.
template <class N, class E>
std::optional<std::uint32_t> next_node_edge(const Graph<N, E>& g, GraphCursor& c) {
  while (!c.done) {
    if (!c.started) {
      c.started = true;
      c.edge = c.node < g.node_count() ? g.node(c.node).first_out : INVALID_USIZE;
    } else if (c.edge != INVALID_USIZE) {
      c.edge = c.incoming ? g.edge(c.edge).next_in : g.edge(c.edge).next_out;
    }
    if (c.edge == INVALID_USIZE) {
      if (c.incoming || c.node >= g.node_count()) {
        c.done = true;
        return std::nullopt;
      }
      c.incoming = true;
      c.edge = g.node(c.node).first_in;
      if (c.edge == INVALID_USIZE) {
        c.done = true;
        return std::nullopt;
      }
    }
    const auto& e = g.edge(c.edge);
    if (e.source >= g.node_count() || e.target >= g.node_count()) fw::fatal("index out of bounds");
    if (c.incoming && e.source == c.node) continue;
    return c.edge;
  }
  return std::nullopt;
}

// The next neighbour of `start` (the node's weight) that `accept` takes:
// the edge's source unless that is `start`, else its target.
template <class N, class E, class Pred>
std::optional<N> next_graph_neighbour(const Graph<N, E>& g, const N& start, GraphCursor& c, Pred&& accept) {
  while (const std::optional<std::uint32_t> e = next_node_edge(g, c)) {
    const auto& edge = g.edge(*e);
    const N& first = g.node(edge.source).weight;
    const N& other = first == start ? g.node(edge.target).weight : first;
    if (accept(other)) return other;
  }
  return std::nullopt;
}

// The next edge at the collider's node that joins it to another collider
// (a pair naming the collider at both ends is skipped): (source weight,
// target weight, edge weight, edge index).
template <class N, class E>
std::optional<std::tuple<N, N, const E*, std::uint32_t>> next_collider_contact_pair(const Graph<N, E>& g, const N& collider,
                                                                                    GraphCursor& c) {
  while (const std::optional<std::uint32_t> e = next_node_edge(g, c)) {
    const auto& edge = g.edge(*e);
    const N& s = g.node(edge.source).weight;
    const N& t = g.node(edge.target).weight;
    if ((s == collider) == (t == collider)) continue;
    return std::tuple<N, N, const E*, std::uint32_t>{s, t, &edge.weight, *e};
  }
  return std::nullopt;
}

}  // namespace kelvo::physics
