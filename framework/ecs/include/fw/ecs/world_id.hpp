#pragma once
// Identities the world hands out: one per world (systems remember the world
// they were initialised for) and one per system registered for later runs.
// Both are plain values, free to copy and compare on any thread.

#include <cstdint>

namespace fw {

struct WorldId {
  std::uint64_t value = 0;
  friend constexpr bool operator==(WorldId, WorldId) = default;
};

// A system registered with World::register_system; it keeps its state
// between runs.
struct SystemId {
  std::uint32_t index = 0;
  friend constexpr bool operator==(SystemId, SystemId) = default;
};

}  // namespace fw
