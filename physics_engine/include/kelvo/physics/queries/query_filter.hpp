#pragma once
// Which colliders a scene query may see. The tests run in a fixed order
// and the first failing one decides: excluded collider, excluded body,
// groups, the flag exclusions, then the caller's predicate. The soft-body
// contact code and the character controller use the same test.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/geometry/interaction_groups.hpp"

namespace kelvo::physics {

class RigidBodySet;
struct Collider;

// Exclusion flags. Colliders without a parent count as fixed; cluster
// proxies count as dynamic.
namespace query_filter_flags {
inline constexpr std::uint32_t EXCLUDE_FIXED = 0x01;
inline constexpr std::uint32_t EXCLUDE_KINEMATIC = 0x02;
inline constexpr std::uint32_t EXCLUDE_DYNAMIC = 0x04;
inline constexpr std::uint32_t EXCLUDE_SENSORS = 0x08;
inline constexpr std::uint32_t EXCLUDE_SOLIDS = 0x10;
inline constexpr std::uint32_t ONLY_DYNAMIC = EXCLUDE_FIXED | EXCLUDE_KINEMATIC;
inline constexpr std::uint32_t ONLY_KINEMATIC = EXCLUDE_FIXED | EXCLUDE_DYNAMIC;
inline constexpr std::uint32_t ONLY_FIXED = EXCLUDE_KINEMATIC | EXCLUDE_DYNAMIC;
}  // namespace query_filter_flags

struct QueryFilterFlagName {
  const char* name;
  std::uint32_t value;
};

// The program's flag table, in this order.
inline constexpr QueryFilterFlagName QUERY_FILTER_FLAG_NAMES[] = {
    {"EXCLUDE_FIXED", query_filter_flags::EXCLUDE_FIXED},
    {"EXCLUDE_KINEMATIC", query_filter_flags::EXCLUDE_KINEMATIC},
    {"EXCLUDE_DYNAMIC", query_filter_flags::EXCLUDE_DYNAMIC},
    {"EXCLUDE_SENSORS", query_filter_flags::EXCLUDE_SENSORS},
    {"EXCLUDE_SOLIDS", query_filter_flags::EXCLUDE_SOLIDS},
    {"ONLY_DYNAMIC", query_filter_flags::ONLY_DYNAMIC},
    {"ONLY_KINEMATIC", query_filter_flags::ONLY_KINEMATIC},
    {"ONLY_FIXED", query_filter_flags::ONLY_FIXED},
};

// The printed form: a table name when the value is one, otherwise the
// single-bit names joined by " | " ("EXCLUDE_FIXED | EXCLUDE_SENSORS");
// "(empty)" for 0 and hexadecimal for unknown bits.
std::string query_filter_flags_to_string(std::uint32_t flags);

struct QueryFilter {
  std::uint32_t flags = 0;
  std::optional<InteractionGroups> groups;
  std::optional<ColliderHandle> exclude_collider;
  std::optional<RigidBodyHandle> exclude_rigid_body;
  // Last, caller-defined test.
  std::function<bool(ColliderHandle, const Collider&)> predicate;

  bool test(const RigidBodySet& bodies, ColliderHandle handle, const Collider& collider) const;
};

}  // namespace kelvo::physics
