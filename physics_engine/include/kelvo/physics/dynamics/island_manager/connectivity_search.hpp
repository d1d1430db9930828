#pragma once
// Bounded two-sided search: are two bodies of a persistent island still
// connected after the link between them went away? Two depth-first
// searches, one from each body, expand one body at a time in turn over
// everything that binds bodies (contacts with active contacts, enabled
// impulse joints, multibody links). The first side whose stack empties
// has found a closed component; meeting means still connected; 1024
// expansions without either is undecided.
//
// Cost: at most 1024 expansions whatever the island's size; stamping with
// a search generation keeps the start cost independent of the body count.

#include <array>
#include <cstdint>
#include <vector>

#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/dynamics/island_manager/island_context.hpp"

namespace kelvo::physics {

struct ConnectivitySearch {
  struct Stamp {
    std::uint32_t generation = 0;
    std::uint32_t side = 0;
  };
  std::vector<Stamp> stamps;
  std::array<std::vector<RigidBodyHandle>, 2> stacks;
  std::array<std::vector<RigidBodyHandle>, 2> visited;
  std::uint32_t generation = 0;
};

enum class SearchOutcome : std::uint8_t {
  // The two sides met: still connected.
  Met = 0,
  // That side's stack ran empty: its visited list is a closed component.
  Separated = 1,
  // The expansion budget ran out.
  Undecided = 2,
};

struct SearchResult {
  SearchOutcome kind = SearchOutcome::Undecided;
  std::uint32_t side = 0;
  friend constexpr bool operator==(const SearchResult&, const SearchResult&) = default;
};

inline constexpr std::uint32_t CONNECTIVITY_SEARCH_BUDGET = 1024;

namespace local_split {
SearchResult search_connection(const RigidBodySet& bodies, const IslandContext& ctx, ConnectivitySearch& ws,
                               std::uint32_t island, RigidBodyHandle a, RigidBodyHandle b);
}  // namespace local_split

// Appends every body bound to `h` in walk order: contacts (per collider,
// outgoing then incoming edges), enabled impulse joints, multibody links.
// Nothing for a removed body.
void append_bound_bodies(const RigidBodySet& bodies, const IslandContext& ctx, RigidBodyHandle h,
                         std::vector<RigidBodyHandle>& out);

}  // namespace kelvo::physics
