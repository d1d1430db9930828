#pragma once
// What a contact pair update reads of one collider, its parent body and
// its shape, copied into one small row. A pass over many pairs fills one
// row per collider first (each collider sits in many pairs), so an update
// reads two rows that stay cached instead of two colliders, two bodies
// and two shapes spread over memory. The values are the records' own
// bits: results do not depend on where they were read.
//
// A row is a snapshot: it holds while nothing changes the colliders or
// bodies, which is the case for the whole contact loop of a pass (hooks
// and soft services only see them read-only).

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/geometry/collider.hpp"

namespace kelvo::physics {

class RigidBodySet;
struct RigidBody;

namespace collider_row {
// The parent's index is set in the pass's active body mask.
inline constexpr std::uint8_t PARENT_MARKED = 0x02;
inline constexpr std::uint8_t DEFORMABLE = 0x04;
// The parent is present, dynamic-like and awake.
inline constexpr std::uint8_t AWAKE_DYNAMIC = 0x08;
// The parent predicts soft-CCD motion.
inline constexpr std::uint8_t SOFT_CCD = 0x10;
inline constexpr std::uint8_t CUBOID = 0x20;
// A compound or a composite surface: many manifolds per pair.
inline constexpr std::uint8_t COMPOSITE = 0x40;
// The gate's answers, read once per collider instead of once per pair:
// changes beyond the modified-list and mass-setting bits, or the parent
// marked (a pair of two sides without it is quiet) ...
inline constexpr std::uint16_t STIRRED = 0x80;
// ... and hooks or changes that forbid reusing last step's manifolds.
inline constexpr std::uint16_t NO_RECYCLE = 0x100;
// The changes that leave a side quiet.
inline constexpr std::uint32_t QUIET_CHANGES = collider_changes::IN_MODIFIED_LIST | collider_changes::MASS_SETTING_CHANGED;
// The changes of NO_RECYCLE: all but those and a new position.
inline constexpr std::uint32_t NO_RECYCLE_CHANGES =
    collider_changes::ALL & ~(QUIET_CHANGES | collider_changes::POSITION_CHANGED);

// The two gate answers for a collider read directly (a row holds them as
// STIRRED and NO_RECYCLE); a stirred side also counts a marked parent.
inline bool changes_stir(const Collider& c) { return (c.changes & ~QUIET_CHANGES) != 0; }
inline bool forbids_recycling(const Collider& c) {
  return c.active_hooks != 0 || (c.changes & NO_RECYCLE_CHANGES) != 0;
}
}  // namespace collider_row

struct ColliderRow {
  Isometry position;
  // The parent's rotation and world centre of mass (zero without a body).
  Quat body_rotation;
  Point3 body_center;
  // Half extents when the shape is a cuboid.
  Vec3 half_extents;
  ColliderHandle handle;
  // The pass the row was filled in (0: never).
  std::uint32_t stamp = 0;
  const Collider* collider = nullptr;
  // Null without a parent, and when the parent is gone.
  const RigidBody* body = nullptr;
  const geometry::Shape* shape = nullptr;
  // Empty without a parent. Held as the optional the pair update copies
  // into its solver data: built there from a flag, its engaged byte was
  // stored and read back as a word at once, a load that waits for the
  // store to retire.
  std::optional<RigidBodyHandle> parent;
  InteractionGroups collision_groups;
  InteractionGroups solver_groups;
  std::uint32_t changes = 0;
  std::uint32_t active_hooks = 0;
  std::uint32_t active_events = 0;
  float contact_skin = 0.f;
  float friction = 0.f;
  float restitution = 0.f;
  std::uint16_t active_collision_types = 0;
  // The parent's dominance as the pair sees it (128 fixed or none).
  std::int16_t dominance = 128;
  CoefficientCombineRule friction_rule = CoefficientCombineRule::Average;
  CoefficientCombineRule restitution_rule = CoefficientCombineRule::Average;
  // Body type code of the collision-type test: 1 fixed or none, 0
  // dynamic or cluster proxy, 2 and 3 kinematic.
  std::uint8_t type_code = 1;
  std::uint16_t flags = 0;
  // Changes whenever a refill finds other values in what a pair's kept
  // verdicts read (filters, combine rules, coefficients, dominance, kinds,
  // parent, hooks; not the pose, the skin or the activity bits): a pair
  // whose verdicts were made at this row's version may reuse them. 0: the
  // row was never filled.
  std::uint32_t rules_version = 0;

  bool has(std::uint16_t flag) const { return (flags & flag) != 0; }
  const std::optional<RigidBodyHandle>& parent_handle() const { return parent; }
  const geometry::Shape& shape_ref() const { return shape != nullptr ? *shape : collider->shape.get(); }
};

// Fills `row` (every member) for `c`, handle `h`, in a pass whose active
// body mask is `active_mask`; a new rules version when the rule inputs
// differ from the row's previous fill.
void fill_collider_row(ColliderRow& row, ColliderHandle h, const Collider& c, const RigidBodySet& bodies,
                       const std::vector<std::uint8_t>& active_mask, std::uint32_t stamp);

}  // namespace kelvo::physics
