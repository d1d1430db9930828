#pragma once
// The rigid-body record: pose, activation, mass, velocities, forces, the
// handles of its colliders and the change flags the step consumes.
//
// Setters only mark changes (the `changes` bits); the physics world applies
// them at the next step's user-change pass. Poses and velocities are taken
// as given, NaN included: a body whose state turns non-finite is disabled by
// the step's quarantine. Settings that nothing downstream could catch
// (damping, additional mass, margins, prediction distances) are refused
// here with a PhysicsError and the record stays as it was.
//
// Single-threaded: called on the thread that owns the physics world.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/shape/mass_properties.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/physics_error.hpp"

namespace kelvo::physics {

using geometry::Isometry;
using geometry::MassProperties;
using geometry::Point3;
using geometry::Quat;
using geometry::SymMat3;
using geometry::Vec3;

class ColliderSet;
struct Collider;

enum class RigidBodyKind : std::uint8_t {
  // Moved by forces and contacts; the only kind with a non-zero effective
  // inverse mass and inertia.
  Dynamic = 0,
  // Never moves and never joins the active set.
  Fixed = 1,
  // Driven by a target pose each step; its velocity follows from the pose.
  KinematicPositionBased = 2,
  // Driven by its velocity; pushes dynamic bodies, is never pushed.
  KinematicVelocityBased = 3,
  // One cluster of a soft body. Dynamic-like for queries and contacts; its
  // mass is the soft body's business and is never recomputed here.
  ClusterProxy = 4,
};

constexpr bool is_dynamic_like(RigidBodyKind k) { return k == RigidBodyKind::Dynamic || k == RigidBodyKind::ClusterProxy; }
constexpr bool is_kinematic(RigidBodyKind k) {
  return k == RigidBodyKind::KinematicPositionBased || k == RigidBodyKind::KinematicVelocityBased;
}

// Body change flags (`RigidBody::changes`).
namespace body_changes {
inline constexpr std::uint32_t IN_MODIFIED_LIST = 0x01;
inline constexpr std::uint32_t POSE_CHANGED = 0x02;
inline constexpr std::uint32_t SLEEP_CHANGED = 0x04;
inline constexpr std::uint32_t COLLIDERS_CHANGED = 0x08;
inline constexpr std::uint32_t KIND_CHANGED = 0x10;
inline constexpr std::uint32_t DOMINANCE_CHANGED = 0x20;
inline constexpr std::uint32_t MASS_CHANGED = 0x40;
inline constexpr std::uint32_t ENABLED_CHANGED = 0x80;
inline constexpr std::uint32_t ALL = 0xff;
}  // namespace body_changes

// Locked-axis bits (`RigidBody::locked_axes`).
namespace locked_axes {
inline constexpr std::uint8_t TRANSLATION_X = 0x01;
inline constexpr std::uint8_t TRANSLATION_Y = 0x02;
inline constexpr std::uint8_t TRANSLATION_Z = 0x04;
inline constexpr std::uint8_t ROTATION_X = 0x08;
inline constexpr std::uint8_t ROTATION_Y = 0x10;
inline constexpr std::uint8_t ROTATION_Z = 0x20;
}  // namespace locked_axes

// Mass added to what the colliders give: a mass alone (spread like the
// colliders' own distribution) or full mass properties.
using AdditionalMassProperties = std::variant<float, MassProperties>;

// Two additional-mass values are the same when they have the same variant
// and equal numbers (NaN never equal).
bool same_additional_mass(const AdditionalMassProperties& a, const AdditionalMassProperties& b);

// The island manager's indices for this body; all ones when in no island.
// `position` doubles as the body's solver index while its island is solved.
struct IslandLinks {
  // Active-set island and position in its body list.
  std::uint32_t island = NO_INDEX;
  std::uint32_t position = NO_INDEX;
  // Persistent island (connected component) and position in its list.
  std::uint32_t persistent = NO_INDEX;
  std::uint32_t persistent_position = NO_INDEX;
  friend constexpr bool operator==(const IslandLinks&, const IslandLinks&) = default;
};

struct RigidBody {
  // --- pose
  Isometry position;
  // Pose at the end of the step being computed; CCD clamps it.
  Isometry next_position;

  // --- activation
  // Pose at the previous sleep test.
  Isometry sleep_reference_pose;
  // Linear sleep threshold in length units per second; negative: never sleeps.
  float normalized_linear_threshold = 0.05f;
  // Angular sleep threshold (rad/s); negative: never sleeps.
  float angular_threshold = 0.5f;
  // Seconds the body must stay quiet before it may sleep.
  float time_until_sleep = 0.5f;
  // Seconds the body has been quiet.
  float sleep_timer = 0.f;
  bool sleeping = false;

  IslandLinks island_links;

  // --- mass
  MassProperties local_mass_properties;
  std::optional<AdditionalMassProperties> additional_mass_properties;
  SymMat3 effective_world_inv_inertia;
  Point3 world_center_of_mass;
  Vec3 effective_inv_mass;
  // Largest distance from the local centre of mass to the far side of an
  // enabled attached collider's bounding sphere; 0 without colliders.
  float bounding_radius = 0.f;
  std::uint8_t locked_axes = 0;

  UserData user_data;
  float linear_damping = 0.f;
  float angular_damping = 0.f;

  // --- velocity
  Vec3 linvel;
  Vec3 angvel;
  // What the solver wrote at the end of its work in a step.
  Vec3 solver_linvel;
  Vec3 solver_angvel;
  std::size_t additional_solver_iterations = 0;
  std::size_t additional_pgs_iterations = 0;

  // --- soft body: set when this body stands for a soft-body cluster
  SoftBodyHandle soft_body;
  std::uint32_t cluster_index = NO_INDEX;
  // The largest particle displacement of the last step on a cluster
  // proxy: widens the broad-phase boxes of its deformable colliders.
  float soft_prediction_distance = 0.f;
  // Extra substeps the soft body asks for: from its last pre-step, and
  // its own static request.
  std::uint64_t soft_extra_substeps = 0;
  std::uint64_t soft_static_extra_substeps = 0;

  // --- forces: totals the integrator applies this step
  Vec3 force;
  Vec3 torque;
  float gravity_scale = 1.f;
  Vec3 user_force;
  Vec3 user_torque;
  bool gyroscopic_forces_enabled = true;

  std::vector<ColliderHandle> colliders;
  std::uint32_t changes = body_changes::ALL;

  // --- CCD
  // Smallest CCD thickness of the attached colliders.
  float ccd_thickness = 3.4028235e38f;
  // Distance (world units) by which the broad phase predicts the motion; 0 = off.
  float soft_ccd_prediction = 0.f;
  bool ccd_active = false;
  bool ccd_enabled = false;

  // Widens the broad-phase boxes of colliders whose margin flag is set
  // (world units); the soft-body synchronisation raises it for proxies.
  float extra_aabb_margin = 0.f;

  std::int8_t dominance_group = 0;
  RigidBodyKind kind = RigidBodyKind::Dynamic;
  bool enabled = true;

  // The inputs the world mass was last computed from, bit for bit. A pose
  // set by the user computes it and the step's user-change pass asks for
  // it again from the same inputs: the second call then stops after the
  // comparison. Only update_world_mass reads or writes these.
  struct WorldMassInputs {
    Isometry pose;
    MassProperties local;
    RigidBodyKind kind = RigidBodyKind::Dynamic;
    std::uint8_t locked_axes = 0;
    bool valid = false;
  };
  WorldMassInputs world_mass_inputs;

  // --- queries
  bool is_dynamic_like() const { return physics::is_dynamic_like(kind); }
  bool is_fixed() const { return kind == RigidBodyKind::Fixed; }
  float mass() const { return local_mass_properties.mass(); }

  // --- setters (mark changes; applied at the next step)
  // ClusterProxy bodies ignore it; the same pose as both current and next
  // pose changes nothing (a NaN pose always counts as a change).
  void set_position(const Isometry& pose, bool wake_up);
  // Kinematic bodies only; wakes the body when the target differs.
  void set_next_kinematic_position(const Isometry& pose);
  // Nothing when unchanged or when either kind is ClusterProxy.
  void set_body_type(RigidBodyKind kind, bool wake_up);
  // Nothing for ClusterProxy, Fixed and KinematicPositionBased bodies.
  void set_velocities(Vec3 linear, Vec3 angular, bool wake_up);
  // Refuses a negative or non-finite mass (or mass-property number).
  PhysicsResult set_additional_mass_properties(const AdditionalMassProperties& value, bool wake_up);
  PhysicsResult set_linear_damping(float damping);
  PhysicsResult set_angular_damping(float damping);
  PhysicsResult set_soft_ccd_prediction(float distance);
  PhysicsResult set_extra_aabb_margin(float margin);
  // Sets SLEEP_CHANGED when asleep, then clears sleeping and the timer.
  void wake_up();

  // Called on insertion into a set: no colliders, no island links, no
  // soft-body links survive a copy.
  void reset_internal_references();

  // --- colliders and mass
  // The collider enters this body: world pose, CCD thickness, handle list
  // and (except for cluster proxies) its mass.
  void add_collider(ColliderHandle handle, Collider& collider);
  // Detaches a handle; nothing (not even a flag) when it is not attached.
  void remove_collider(ColliderHandle handle);
  // World centre of mass, effective inverse mass and inertia from the local
  // ones and the locked axes; all zero for non-dynamic kinds.
  void update_world_mass();
  void recompute_mass_properties_from_colliders(const ColliderSet& colliders);
  void update_collider_extent(const ColliderSet& colliders);
  // Places every attached collider at pose ∘ pose_wrt_parent, raises its
  // POSITION_CHANGED and lists it (once) in `modified`.
  void update_collider_positions(ColliderSet& colliders, std::vector<ColliderHandle>& modified) const;

  // --- motion
  void apply_impulse_at_point(Vec3 impulse, Point3 point, bool wake_up);
  // The (linear, angular) velocity carrying `position` to `next_position`
  // in unit time.
  std::pair<Vec3, Vec3> pose_change_velocity() const;
  // Pose after dt with forces, turning about the world centre of mass.
  Isometry predict_pose(float dt) const;
  // Pose after dt with forces and the linear travel limited to max_distance;
  // widens broad-phase boxes for soft CCD.
  Isometry integrate_pose(float dt, float max_distance) const;
  bool is_moving_fast(float dt, bool with_forces) const;
  bool is_moving_fast_between_poses(float dt) const;
  // Updates `sleep_timer`; returns the new timer when quiet, dt when not
  // (time_until_sleep when already asleep). A ClusterProxy passes the
  // squared speed of its soft body as `linear_speed_sq`.
  float update_sleep_timer(float length_unit, float linear_speed_sq, float angular_speed_sq, const Isometry& pose,
                           float dt);
};

// Body code of the collision-type test: a collider without a (live) body
// counts as fixed, a cluster proxy as dynamic.
inline std::uint32_t collision_kind_code(const RigidBody* b) {
  if (b == nullptr) return 1;
  return b->kind == RigidBodyKind::ClusterProxy ? 0u : static_cast<std::uint32_t>(b->kind);
}

// The (linear, angular) velocity carrying `from` to `to` in unit time,
// turning about the centre of mass `local_com` (body frame).
std::pair<Vec3, Vec3> pose_change(const Isometry& from, const Isometry& to, Point3 local_com);

// Mass properties of a collider-style mass setting: the shape's at
// density 1 rescaled to `mass` (inverse mass 1/mass, inverse inertia times
// (density-1 mass)/mass); zero for a mass of 0.
MassProperties rescale_to_mass(const MassProperties& at_unit_density, float mass);

}  // namespace kelvo::physics
