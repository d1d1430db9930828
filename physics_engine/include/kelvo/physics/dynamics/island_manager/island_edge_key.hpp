#pragma once
// The identity of one link that binds two bodies into a persistent island:
// an impulse joint, the i-th link of a multibody chain, the i-th
// attachment of a soft body or the i-th link of a soft body's
// cluster-proxy chain. Contact edges are named by their contact-graph edge
// index instead (kind CONTACT_EDGE, index = edge), because the graph moves
// them as it compacts; the same record then serves as the interaction key
// that lists everything binding a body.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "kelvo/physics/data/handle.hpp"

namespace kelvo::physics {

namespace island_edge_kind {
inline constexpr std::uint32_t IMPULSE_JOINT = 0;
inline constexpr std::uint32_t MULTIBODY_LINK = 1;
inline constexpr std::uint32_t SOFT_ATTACHMENT = 2;
inline constexpr std::uint32_t SOFT_CHAIN = 3;
// Interaction keys only: a contact edge with active contacts.
inline constexpr std::uint32_t CONTACT_EDGE = NO_INDEX;
}  // namespace island_edge_kind

struct IslandEdgeKey {
  std::uint32_t kind = 0;
  // Ordinal within the owner (0 for joints and contact edges).
  std::uint32_t ordinal = 0;
  // Owner's handle (joint, multibody, soft body) or the contact edge index.
  std::uint32_t index = NO_INDEX;
  std::uint32_t generation = NO_INDEX;

  static IslandEdgeKey joint(ImpulseJointHandle h) { return {island_edge_kind::IMPULSE_JOINT, 0, h.index, h.generation}; }
  static IslandEdgeKey multibody_link(std::uint32_t ordinal, MultibodyHandle h) {
    return {island_edge_kind::MULTIBODY_LINK, ordinal, h.index, h.generation};
  }
  static IslandEdgeKey soft(std::uint32_t kind, std::uint32_t ordinal, SoftBodyHandle h) {
    return {kind, ordinal, h.index, h.generation};
  }
  static IslandEdgeKey contact(std::uint32_t edge) { return {island_edge_kind::CONTACT_EDGE, 0, edge, 0}; }
  bool is_contact() const { return kind == island_edge_kind::CONTACT_EDGE; }

  friend constexpr bool operator==(const IslandEdgeKey&, const IslandEdgeKey&) = default;
};

struct IslandEdgeKeyHash {
  std::size_t operator()(const IslandEdgeKey& k) const {
    // Two 64-bit words mixed with a multiply-xorshift; the owners' handles
    // are small dense numbers, so a plain combine would cluster.
    std::uint64_t a = (std::uint64_t{k.kind} << 32) | k.ordinal;
    std::uint64_t b = (std::uint64_t{k.index} << 32) | k.generation;
    std::uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
};

// An interaction key (what `interaction_keys` lists for a body).
using InteractionKey = IslandEdgeKey;

}  // namespace kelvo::physics
