#pragma once
// Dense directed graph with doubly linked edge lists: the contact and
// intersection graphs (nodes are colliders) and the joint graphs (nodes are
// bodies). Every edge sits in its source's outgoing list and its target's
// incoming list, linked both ways, so unlinking is O(1).
//
// Removal keeps both arrays dense by moving the last element into the
// hole: node and edge indices are stable only until the next removal, and
// every owner of an index must follow the move. The removal observer is
// called with each edge index just before its slot is refilled, so side
// tables indexed by edge can swap-remove in step.
//
// Failure: more than 2^32 − 2 nodes or edges, or an edge naming a missing
// node, stop the program (broken caller invariants).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

inline constexpr std::uint32_t INVALID_USIZE = NO_INDEX;

enum class EdgeDirection : std::uint8_t { Outgoing, Incoming };

// An edge weight may ask for line-aligned edges (a record read by every
// pass, whose lines should not depend on the edge index); else an edge
// keeps its natural alignment (the weight's or the links').
template <class E>
constexpr std::size_t graph_edge_align() {
  constexpr std::size_t natural = alignof(E) > alignof(std::uint32_t) ? alignof(E) : alignof(std::uint32_t);
  if constexpr (requires { E::GRAPH_EDGE_ALIGN; }) return E::GRAPH_EDGE_ALIGN > natural ? E::GRAPH_EDGE_ALIGN : natural;
  else return natural;
}

template <class N, class E>
class Graph {
public:
  struct Node {
    N weight;
    std::uint32_t first_out = INVALID_USIZE;
    std::uint32_t first_in = INVALID_USIZE;
  };
  struct alignas(graph_edge_align<E>()) Edge {
    E weight;
    std::uint32_t next_out = INVALID_USIZE;
    std::uint32_t next_in = INVALID_USIZE;
    std::uint32_t prev_out = INVALID_USIZE;
    std::uint32_t prev_in = INVALID_USIZE;
    std::uint32_t source = INVALID_USIZE;
    std::uint32_t target = INVALID_USIZE;
  };

  Graph() = default;
  static Graph new_with_capacity(std::size_t nodes, std::size_t edges) {
    Graph g;
    g.nodes_.reserve(nodes);
    g.edges_.reserve(edges);
    return g;
  }

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  std::uint32_t edge_count() const { return static_cast<std::uint32_t>(edges_.size()); }
  const Node& node(std::uint32_t n) const { return nodes_[n]; }
  Node& node_mut(std::uint32_t n) { return nodes_[n]; }
  const Edge& edge(std::uint32_t e) const { return edges_[e]; }
  Edge& edge_mut(std::uint32_t e) { return edges_[e]; }
  const std::vector<Edge>& edges() const { return edges_; }

  std::uint32_t add_node(N weight) {
    if (nodes_.size() == INVALID_USIZE) fw::fatal("assertion failed: self.nodes.len() != INVALID_USIZE");
    nodes_.push_back(Node{std::move(weight)});
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }

  std::uint32_t add_edge(std::uint32_t a, std::uint32_t b, E weight) {
    if (edges_.size() == INVALID_USIZE) fw::fatal("assertion failed: self.edges.len() != INVALID_USIZE");
    if ((a > b ? a : b) >= nodes_.size()) fw::fatal("Graph::add_edge: node indices out of bounds");
    const auto e = static_cast<std::uint32_t>(edges_.size());
    const std::uint32_t old_out = nodes_[a].first_out;
    const std::uint32_t old_in = nodes_[b].first_in;
    nodes_[a].first_out = e;
    nodes_[b].first_in = e;
    if (old_out != INVALID_USIZE) edges_[old_out].prev_out = e;
    if (old_in != INVALID_USIZE) edges_[old_in].prev_in = e;
    edges_.push_back(Edge{std::move(weight), old_out, old_in, INVALID_USIZE, INVALID_USIZE, a, b});
    return e;
  }

  template <class Observer>
  std::optional<E> remove_edge(std::uint32_t e, Observer&& on_remove) {
    if (e >= edges_.size()) return std::nullopt;
    unlink(e);
    on_remove(e);
    E weight = std::move(edges_[e].weight);
    if (e + 1 != edges_.size()) edges_[e] = std::move(edges_.back());
    edges_.pop_back();
    if (e < edges_.size()) relink_moved(e);
    return weight;
  }
  std::optional<E> remove_edge(std::uint32_t e) {
    return remove_edge(e, [](std::uint32_t) {});
  }

  template <class Observer>
  std::optional<N> remove_node(std::uint32_t n, Observer&& on_remove) {
    if (n >= nodes_.size()) return std::nullopt;
    while (nodes_[n].first_out != INVALID_USIZE) remove_edge(nodes_[n].first_out, on_remove);
    while (nodes_[n].first_in != INVALID_USIZE) remove_edge(nodes_[n].first_in, on_remove);
    N weight = std::move(nodes_[n].weight);
    if (n + 1 != nodes_.size()) nodes_[n] = std::move(nodes_.back());
    nodes_.pop_back();
    if (n < nodes_.size()) {
      for (std::uint32_t e = nodes_[n].first_out; e < edges_.size(); e = edges_[e].next_out) edges_[e].source = n;
      for (std::uint32_t e = nodes_[n].first_in; e < edges_.size(); e = edges_[e].next_in) edges_[e].target = n;
    }
    return weight;
  }
  std::optional<N> remove_node(std::uint32_t n) {
    return remove_node(n, [](std::uint32_t) {});
  }

  // An edge between a and b: a's outgoing list first, then its incoming.
  std::optional<std::pair<std::uint32_t, EdgeDirection>> find_edge_undirected(std::uint32_t a, std::uint32_t b) const {
    if (a >= nodes_.size()) return std::nullopt;
    for (std::uint32_t e = nodes_[a].first_out; e < edges_.size(); e = edges_[e].next_out)
      if (edges_[e].target == b) return std::pair{e, EdgeDirection::Outgoing};
    for (std::uint32_t e = nodes_[a].first_in; e < edges_.size(); e = edges_[e].next_in)
      if (edges_[e].source == b) return std::pair{e, EdgeDirection::Incoming};
    return std::nullopt;
  }

  // Walks a node's edges: outgoing list, then incoming list without loops
  // (a loop is visited once). f(source weight, target weight, edge index).
  template <class F>
  void for_each_interaction(std::uint32_t n, F&& f) const {
    if (n >= nodes_.size()) return;
    for (std::uint32_t e = nodes_[n].first_out; e < edges_.size(); e = edges_[e].next_out)
      f(nodes_[edges_[e].source].weight, nodes_[edges_[e].target].weight, e);
    for (std::uint32_t e = nodes_[n].first_in; e < edges_.size(); e = edges_[e].next_in)
      if (edges_[e].source != n) f(nodes_[edges_[e].source].weight, nodes_[edges_[e].target].weight, e);
  }

  // (source weight, target weight, edge weight) per edge of a node, in walk order.
  std::vector<std::tuple<N, N, E>> node_interactions(std::uint32_t n) const {
    std::vector<std::tuple<N, N, E>> out;
    for_each_interaction(n, [&](const N& s, const N& t, std::uint32_t e) { out.emplace_back(s, t, edges_[e].weight); });
    return out;
  }

private:
  void unlink(std::uint32_t e) {
    const Edge& x = edges_[e];
    if (x.prev_out == INVALID_USIZE) {
      if (x.source < nodes_.size()) nodes_[x.source].first_out = x.next_out;
    } else {
      edges_[x.prev_out].next_out = x.next_out;
    }
    if (x.next_out != INVALID_USIZE) edges_[x.next_out].prev_out = x.prev_out;
    if (x.prev_in == INVALID_USIZE) {
      if (x.target < nodes_.size()) nodes_[x.target].first_in = x.next_in;
    } else {
      edges_[x.prev_in].next_in = x.next_in;
    }
    if (x.next_in != INVALID_USIZE) edges_[x.next_in].prev_in = x.prev_in;
  }

  // The edge now at `e` came from the end of the array: every link that
  // named its old index names e.
  void relink_moved(std::uint32_t e) {
    const Edge& x = edges_[e];
    if (x.prev_out == INVALID_USIZE) nodes_[x.source].first_out = e;
    else edges_[x.prev_out].next_out = e;
    if (x.next_out != INVALID_USIZE) edges_[x.next_out].prev_out = e;
    if (x.prev_in == INVALID_USIZE) nodes_[x.target].first_in = e;
    else edges_[x.prev_in].next_in = e;
    if (x.next_in != INVALID_USIZE) edges_[x.next_in].prev_in = e;
  }

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
};

}  // namespace kelvo::physics
