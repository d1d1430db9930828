#pragma once
// The collider record: a shared shape placed in the world, attached to at
// most one rigid body, with its mass setting, groups, material and the
// change flags the step consumes.
//
// Setters mark changes and refuse values nothing downstream could catch
// (negative or NaN density, mass, skin, friction, restitution) with a
// PhysicsError, leaving the record unchanged. `position` is kept equal to
// parent pose ∘ `pose_wrt_parent` by the user-change passes.

#include <cstdint>
#include <optional>
#include <variant>

#include "kelvo/geometry/bounding/aabb.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/dynamics/rigid_body.hpp"
#include "kelvo/physics/geometry/interaction_groups.hpp"

namespace kelvo::physics {

using geometry::Aabb;
using geometry::SharedShape;

class RigidBodySet;
struct IntegrationParameters;

// Collider change flags (`Collider::changes`).
namespace collider_changes {
inline constexpr std::uint32_t IN_MODIFIED_LIST = 0x001;
inline constexpr std::uint32_t MASS_SETTING_CHANGED = 0x002;
inline constexpr std::uint32_t PARENT_CHANGED = 0x004;
inline constexpr std::uint32_t POSITION_CHANGED = 0x008;
inline constexpr std::uint32_t GROUPS_CHANGED = 0x010;
inline constexpr std::uint32_t SHAPE_CHANGED = 0x020;
inline constexpr std::uint32_t SENSOR_CHANGED = 0x040;
inline constexpr std::uint32_t PARENT_DOMINANCE_CHANGED = 0x080;
inline constexpr std::uint32_t ENABLED_STATE_CHANGED = 0x100;
inline constexpr std::uint32_t DEFORMABLE_CHANGED = 0x200;
inline constexpr std::uint32_t ALL = 0x3ff;
// Changes that move or re-filter a broad-phase leaf.
inline constexpr std::uint32_t BROAD_PHASE_LEAF = 0x3bc;
// Changes after which every pair of the collider is examined anew.
inline constexpr std::uint32_t BROAD_PHASE_REINSERT = 0x094;
}  // namespace collider_changes

enum class ColliderEnabled : std::uint8_t {
  Enabled = 0,
  // Follows its parent: re-enabled when the parent is.
  DisabledByParent = 1,
  // Disabled by the user; enabling the parent leaves it disabled.
  Disabled = 2,
};

// How two colliders' friction (or restitution) combine: the larger code of
// the two wins.
enum class CoefficientCombineRule : std::uint8_t {
  Average = 0,
  Min = 1,
  Multiply = 2,
  Max = 3,
  ClampedSum = 4,
  GeometricMean = 5,
};

// Bit 4·ka + kb allows a collider of a body of kind ka against kind kb
// (0 dynamic, 1 fixed or parentless, 2 and 3 kinematic).
namespace active_collision_types {
inline constexpr std::uint16_t DYNAMIC_ANY = 0x000f;
inline constexpr std::uint16_t DEFAULT = 0x000f;
}  // namespace active_collision_types

struct ColliderDensity {
  float value = 1.f;
  friend constexpr bool operator==(ColliderDensity, ColliderDensity) = default;
};
struct ColliderMass {
  float value = 0.f;
  friend constexpr bool operator==(ColliderMass, ColliderMass) = default;
};
using ColliderMassSetting = std::variant<ColliderDensity, ColliderMass, MassProperties>;

struct ColliderParent {
  RigidBodyHandle handle;
  Isometry pose_wrt_parent;
};

// The soft-body collision-mesh slot a deformable collider draws.
struct CollisionMeshRef {
  SoftBodyHandle soft_body;
  std::uint32_t cluster = NO_INDEX;
  std::uint32_t slot = NO_INDEX;
  friend constexpr bool operator==(const CollisionMeshRef&, const CollisionMeshRef&) = default;
};

struct Collider {
  std::optional<ColliderParent> parent;
  ColliderMassSetting mass_setting = ColliderDensity{1.f};
  SharedShape shape;
  // World pose.
  Isometry position;
  // Present exactly for deformable colliders.
  std::optional<CollisionMeshRef> collision_mesh;
  InteractionGroups collision_groups;
  InteractionGroups solver_groups;
  ColliderEnabled enabled = ColliderEnabled::Enabled;
  std::uint32_t changes = collider_changes::ALL;
  // Distance kept around the shape (world units); widens the box.
  float contact_skin = 0.f;
  bool sensor = false;
  float friction = 0.5f;
  CoefficientCombineRule friction_combine_rule = CoefficientCombineRule::Average;
  float restitution = 0.f;
  CoefficientCombineRule restitution_combine_rule = CoefficientCombineRule::Average;
  std::uint16_t active_collision_types = active_collision_types::DEFAULT;
  // Bit 0: the pair filter hook runs for its pairs; bit 2: the solver
  // contact modification hook runs.
  std::uint32_t active_hooks = 0;
  // Bit 0: collision events; bit 1: contact force events.
  std::uint32_t active_events = 0;
  // A contact force event is reported when the pair's total force exceeds
  // the smaller threshold of its two colliders.
  float contact_force_event_threshold = 0.f;
  // Non-zero: the parent's extra_aabb_margin widens the broad-phase box.
  std::uint32_t uses_body_margin = 0;
  UserData user_data;

  bool is_enabled() const { return enabled == ColliderEnabled::Enabled; }
  bool is_deformable() const { return collision_mesh.has_value(); }
  std::optional<RigidBodyHandle> parent_handle() const {
    return parent ? std::optional<RigidBodyHandle>(parent->handle) : std::nullopt;
  }

  // --- mass setting (an equal setting changes nothing)
  PhysicsResult set_density(float density);
  PhysicsResult set_mass(float mass);
  PhysicsResult set_mass_properties(const MassProperties& mp);
  MassProperties mass_properties() const;
  float mass() const;
  float volume() const;
  float density() const;

  // --- shape and placement
  void set_shape(SharedShape s);
  // Only for colliders with a parent: a new pose relative to it.
  void set_position_wrt_parent(const Isometry& pose);
  // A parentless collider's world pose.
  void set_position(const Isometry& pose);
  Aabb compute_aabb() const;
  // The box the broad phase keeps (before its loose-leaf margin): the
  // shape's box widened by half the prediction distance and the skin, the
  // parent's extra margin when the margin flag is set, and united with the
  // box at the predicted pose when the parent predicts soft CCD motion.
  Aabb compute_broad_phase_aabb(const IntegrationParameters& params, const RigidBodySet& bodies) const;

  // --- settings with a change bit
  void set_collision_groups(const InteractionGroups& g);
  void set_solver_groups(const InteractionGroups& g);
  void set_sensor(bool is_sensor);
  void set_enabled(bool on);

  // --- settings validated in place
  PhysicsResult set_contact_skin(float skin);
  PhysicsResult set_friction(float f);
  PhysicsResult set_restitution(float r);
};

// The check shared by the builder and the setters: NaN, infinite or
// negative numbers of a mass setting are refused.
PhysicsResult check_mass_setting(const ColliderMassSetting& setting);

}  // namespace kelvo::physics
