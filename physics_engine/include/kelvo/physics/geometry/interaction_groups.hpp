#pragma once
// Collision and solver groups: which colliders may interact. A pair passes
// when the memberships of each meet the filter of the other. In the Or mode
// (only when both sides ask for it) one direction suffices.

#include <cstdint>

namespace kelvo::physics {

enum class InteractionTestMode : std::uint32_t {
  // Both directions must match: the safe default for layered worlds.
  And = 0,
  // Either direction suffices; a side in And mode still forces And.
  Or = 1,
};

struct InteractionGroups {
  std::uint32_t memberships = 0xffffffffu;
  std::uint32_t filter = 0xffffffffu;
  InteractionTestMode test_mode = InteractionTestMode::And;

  friend constexpr bool operator==(const InteractionGroups&, const InteractionGroups&) = default;
};

constexpr bool interaction_groups_test(const InteractionGroups& a, const InteractionGroups& b) {
  const bool x = (a.memberships & b.filter) != 0;
  const bool y = (a.filter & b.memberships) != 0;
  if (a.test_mode == InteractionTestMode::Or && b.test_mode == InteractionTestMode::Or) return x || y;
  return x && y;
}

}  // namespace kelvo::physics
