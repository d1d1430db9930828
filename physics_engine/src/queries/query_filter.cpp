/*
 * Decides whether a query may see a collider and writes filter flags as readable text. The filter
 * runs its built-in tests first and calls the user's predicate only for colliders that pass them.
 */
#include "kelvo/physics/queries/query_filter.hpp"

#include <cstdio>

#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider.hpp"

namespace kelvo::physics {

using namespace query_filter_flags;

// An exact match wins, so a combination with a name of its own prints as that name. Otherwise the
// single-bit names are joined, and unknown bits follow in hex, as in "A | B | 0x100".
std::string query_filter_flags_to_string(std::uint32_t flags) {
  if (flags == 0) return "(empty)";
  for (const QueryFilterFlagName& n : QUERY_FILTER_FLAG_NAMES)
    if (n.value == flags) return n.name;
  std::string out;
  std::uint32_t rest = flags;
  for (const QueryFilterFlagName& n : QUERY_FILTER_FLAG_NAMES) {
    // Clearing the lowest bit leaves zero only for a single-bit value: 4 & 3 is 0, but 6 & 5 is 4.
    // Combined names are skipped so that no bit is printed twice.
    if ((n.value & (n.value - 1)) != 0 || (flags & n.value) == 0) continue;
    if (!out.empty()) out += " | ";
    out += n.name;
    rest &= ~n.value;
  }
  if (rest != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", rest);
    if (!out.empty()) out += " | ";
    out += buf;
  }
  return out;
}

bool QueryFilter::test(const RigidBodySet& bodies, ColliderHandle handle, const Collider& collider) const {
  if (exclude_collider && *exclude_collider == handle) return false;
  if (collider.parent && exclude_rigid_body && *exclude_rigid_body == collider.parent->handle) return false;
  if (groups && !interaction_groups_test(*groups, collider.collision_groups)) return false;
  if (flags != 0) {
    if ((flags & EXCLUDE_SENSORS) != 0 && collider.sensor) return false;
    if ((flags & EXCLUDE_SOLIDS) != 0 && !collider.sensor) return false;
    // A collider without a parent counts as fixed. If the parent's handle finds no body, the tests
    // by kind are skipped.
    if (!collider.parent) {
      if ((flags & EXCLUDE_FIXED) != 0) return false;
    } else if (const RigidBody* body = bodies.get(collider.parent->handle)) {
      switch (body->kind) {
        case RigidBodyKind::Fixed:
          if ((flags & EXCLUDE_FIXED) != 0) return false;
          break;
        case RigidBodyKind::KinematicPositionBased:
        case RigidBodyKind::KinematicVelocityBased:
          if ((flags & EXCLUDE_KINEMATIC) != 0) return false;
          break;
        case RigidBodyKind::Dynamic:
        case RigidBodyKind::ClusterProxy:
          if ((flags & EXCLUDE_DYNAMIC) != 0) return false;
          break;
      }
    }
  }
  return predicate ? predicate(handle, collider) : true;
}

}  // namespace kelvo::physics
