#pragma once
// The ECS physics bridge. A context entity owns one PhysicsWorld and the
// exact maps between entities and the engine's bodies and colliders; the
// components below describe bodies and colliders, and three phases run in
// a schedule of the caller's choice:
//
//   SyncBackend (MoveCharacters, then PropagateTransforms, inside it):
//     character controllers move their entities; components
//     become engine bodies, colliders and joints; despawned entities and
//     removed components take theirs away; edited components reach the
//     engine; vehicles and body controllers act on their chassis. Only
//     entities whose components, pose, hierarchy or context changed since
//     the last sync are visited (the first sync, a sync after frames that
//     outlived a removal list, and FullSyncEveryStep visit all of them).
//   StepSimulation: one step of every context, with the caller's hooks,
//     cut into `TimestepMode::substeps` equal parts.
//   Writeback: poses, velocities and sleep states back to the components
//     of the bodies the sync visited and those awake before or after the
//     step; collision events out as CollisionEvent messages.
//
// A collider's user data is its entity. A collider on an entity without a
// body hangs on its nearest ancestor that has one (posed relative to it);
// without such an ancestor it is parentless at its global transform.
// Scale is not applied to shapes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/physics/control/character_controller.hpp"
#include "kelvo/physics/control/pid_controller.hpp"
#include "kelvo/physics/control/vehicle_controller.hpp"
#include "kelvo/physics/soft/soft_split_record.hpp"
#include "kelvo/physics/world/physics_world.hpp"

namespace kelvo::physics::bridge {

using geometry::SharedShape;
using geometry::Vec3;

enum class BodyKind : std::uint8_t { Fixed, Dynamic, KinematicPositionBased, KinematicVelocityBased };

// --- Components of a body (on the entity that owns it) -----------------

struct BodyType {
  BodyKind kind = BodyKind::Dynamic;
  friend bool operator==(const BodyType&, const BodyType&) = default;
};

struct Velocity {
  Vec3 linear;
  Vec3 angular;
  friend bool operator==(const Velocity&, const Velocity&) = default;
};

// Mass added to what the colliders give (kg).
struct AdditionalMass {
  float mass = 0.f;
};

struct Damping {
  float linear = 0.f;
  float angular = 0.f;
};

struct Ccd {
  bool enabled = false;
};

struct ExtraSolverIterations {
  std::size_t count = 0;
};

// A one-shot request: applied to a dynamic body in the next backend sync,
// then reset to zero.
struct ExternalImpulse {
  Vec3 impulse;
  Vec3 torque_impulse;
};

// Written back after every step; `can_sleep` false keeps the body awake.
struct Sleeping {
  bool sleeping = false;
  bool can_sleep = true;
};

// --- Components of a collider --------------------------------------------

// Any geometry shape, compounds and meshes included; shared, not copied.
struct ColliderShape {
  SharedShape shape;
};

// Both-ways test unless test_mode says otherwise.
struct CollisionGroups {
  std::uint32_t memberships = 0xffffffffu;
  std::uint32_t filters = 0xffffffffu;
  InteractionTestMode test_mode = InteractionTestMode::And;
};

// The collider's mass, given directly (not a density).
struct ColliderMass {
  float mass = 0.f;
};

// Combined with the other collider's by averaging.
struct Friction {
  float coefficient = 0.5f;
};
struct Restitution {
  float coefficient = 0.f;
};

// Engine event flags (active_events::COLLISION_EVENTS) of the collider.
struct ActiveEvents {
  std::uint32_t flags = 0;
};

// Switches the entity's collider off without removing it: from the next
// backend sync it neither collides nor is seen by casts, and it keeps its
// handle; taking the marker away switches it on again.
struct ColliderDisabled {};

// --- Character controllers ---------------------------------------------

// On a kinematic position-based body with a collider: each backend sync
// moves the entity by what the controller allows of `translation` (taken:
// it is none afterwards; none moves nothing) and writes the output. The
// move is world space and is added to the entity's Transform, so a
// character sits at the root of its hierarchy. The casts see the collider
// tree of the last step.
struct KinematicCharacterController {
  CharacterController settings;
  std::optional<Vec3> translation;
  // The groups the moves' casts use (both ways).
  CollisionGroups filter_groups;
  std::uint32_t filter_flags = query_filter_flags::EXCLUDE_SENSORS;
  // The controller's own pushes, with the character's mass.
  bool apply_impulse_to_dynamic_bodies = true;
};

// One obstacle of the last move. `normal` points from the obstacle towards
// the character, in the character's frame (turn it by the character's
// rotation for world space); `translation` is the part of the move the
// obstacle blocked.
struct CharacterCollision {
  fw::Entity entity;
  bool has_details = false;
  Vec3 normal;
  Vec3 translation;
  geometry::Quat character_rotation;
  float time_of_impact = 0.f;
};

struct KinematicCharacterControllerOutput {
  bool grounded = false;
  Vec3 desired_translation;
  Vec3 effective_translation;
  bool sliding_down_slope = false;
  std::vector<CharacterCollision> collisions;
};

// --- Joints ----------------------------------------------------------------

// On the child entity: an engine impulse joint between the parent's body
// (body 1) and this entity's body (body 2), made once both bodies exist.
// A changed description reaches the engine joint; a changed parent makes
// a new joint.
struct ImpulseJointComponent {
  fw::Entity parent;
  GenericJoint data;
};
// Written by the bridge while its engine joint exists.
struct JointHandleComponent {
  ImpulseJointHandle handle;
};

// --- Vehicles --------------------------------------------------------------

// A wheel as the owner describes it; the bridge copies the settings into
// its controller every sync, refusing NaN (the last valid value stays) and
// clamping negative bounds to 0, with one warning per wheel.
struct VehicleWheelSettings {
  Point3 chassis_connection_point;
  Vec3 direction{0.f, -1.f, 0.f};
  Vec3 axle{-1.f, 0.f, 0.f};
  float suspension_rest_length = 0.3f;
  float radius = 0.35f;
  WheelTuning tuning;
  float engine_force = 0.f;
  float brake = 0.f;
  float steering = 0.f;
};

// What the last update left of a wheel.
struct VehicleWheelState {
  float rotation = 0.f;
  float suspension_length = 0.f;
  bool in_contact = false;
  Point3 contact_point;
  Vec3 contact_normal;
  Point3 hard_point;
  Point3 center;
  Vec3 suspension_direction;
  Vec3 axle_direction;
  fw::Entity ground;  // null when not on the ground
  float suspension_force = 0.f;
  float forward_impulse = 0.f;
  float side_impulse = 0.f;
};

struct VehicleWheel {
  VehicleWheelSettings settings;
  VehicleWheelState state;
};

// On a dynamic body: a ray-cast vehicle whose chassis it is, updated each
// backend sync with the step length. A resting chassis may fall asleep
// with the suspension's last impulse in its velocity: give a driven car
// Sleeping{false, false}.
struct RayCastVehicle {
  std::vector<VehicleWheel> wheels;
  std::uint8_t index_up_axis = 1;
  std::uint8_t index_forward_axis = 2;
  float current_vehicle_speed = 0.f;
};

// --- Body controllers ------------------------------------------------------

// Steers a dynamic or velocity-based kinematic body towards a target: the
// correction of each backend sync is added to the body's velocity. With
// `integral` off only the PD part acts (the integrals stay).
struct BodyPidController {
  PidBodyController controller;
  bool integral = true;
  Isometry target_pose;
  Vec3 target_linear_velocity;
  Vec3 target_angular_velocity;
};

// --- Links ----------------------------------------------------------------

// The context an entity's objects live in; without it, the default one.
struct ContextLink {
  fw::Entity context;
};

// Written by the bridge when it has made the engine object.
struct BodyHandle {
  RigidBodyHandle handle;
};
struct ColliderHandleComponent {
  ColliderHandle handle;
};

// --- Contexts -------------------------------------------------------------

struct BodyRecord {
  BodyKind kind = BodyKind::Dynamic;
  // What write-back last put into the components: anything else there was
  // written by the game and is sent to the engine.
  fw::Transform written_transform;
  // The parent's global transform `written_transform` is relative to
  // (identity for a root): when the parent's differs at a sync, an
  // ancestor moved and the body follows it.
  fw::GlobalTransform written_parent;
  bool written = false;
  Velocity written_velocity;
};

struct ColliderRecord {
  fw::Entity body_entity;  // the entity whose body carries it; null: none
  bool attached = false;
  Isometry pose;  // relative to the body, or global when parentless
  SharedShape shape;
};

struct JointRecord {
  ImpulseJointHandle handle;
  fw::Entity parent;
  GenericJoint data;
};

struct VehicleRecord {
  RayCastVehicleController controller{RigidBodyHandle{}};
  // One warning per wheel for refused settings.
  std::vector<bool> warned;
};

struct CollisionEvent {
  bool started = true;
  bool sensor = false;
  fw::Entity entity1;
  fw::Entity entity2;
  friend bool operator==(const CollisionEvent&, const CollisionEvent&) = default;
};

// A soft body of a context tore in the last step (one message per torn
// body and step). `split` names the torn body and, when it fell apart, its
// pieces (the torn body first) with the particles, numbered before the
// tear, that each received: `split.locate_particle` follows a particle.
struct SoftBodyTearMessage {
  fw::Entity context;
  SoftSplitRecord split;
  // Particles the cracks split off (copies made).
  std::size_t particle_splits = 0;
  std::size_t torn_edges = 0;
  std::size_t cracked_cells = 0;
};

// One physics world and its maps. Only the bridge edits the maps; the
// engine's sets may be read and edited by others between the phases.
struct PhysicsContext {
  std::unique_ptr<PhysicsWorld> world = std::make_unique<PhysicsWorld>();
  std::unordered_map<fw::Entity, RigidBodyHandle> entity_to_body;
  std::unordered_map<fw::Entity, ColliderHandle> entity_to_collider;
  std::unordered_map<fw::Entity, BodyRecord> bodies;
  std::unordered_map<fw::Entity, ColliderRecord> colliders;
  std::unordered_map<fw::Entity, JointRecord> joints;
  std::unordered_map<fw::Entity, VehicleRecord> vehicles;
  // The controller's hit list, kept so that moves do not allocate.
  std::vector<CharacterHit> character_hits;
  // Events of the last step, in the order the engine reported them.
  std::vector<CollisionEvent> events;
  std::vector<SoftBodyTearMessage> tear_events;
  std::uint64_t steps = 0;
  // The bodies the last backend sync looked at and those awake before the
  // step: with the ones awake after it, all that write-back must visit.
  // `write_back_all` (a sync that walked every entity, or none ran) makes
  // it visit every body.
  std::vector<fw::Entity> synced_bodies;
  bool write_back_all = true;
  // Write-back's ordering list (hierarchy depth, entity), kept for its
  // capacity.
  std::vector<std::pair<std::size_t, fw::Entity>> write_order;
};

// Marks the context made at start-up (gravity 9.81 along −Y).
struct DefaultPhysicsContext {};
// The entity of the default context, a resource so that finding it costs
// no query.
struct DefaultContextEntity {
  fw::Entity entity;
};

// Present: every backend sync walks every body and collider entity, as
// the first one does, instead of only those whose components, hierarchy
// or context changed since the last sync (a reference for tests, and a way
// out should change tracking ever miss an edit).
struct FullSyncEveryStep {};

// The step length (seconds) and the number of equal substeps it is cut
// into; read by StepSimulation every time it runs.
struct TimestepMode {
  float dt = 1.f / 60.f;
  std::uint32_t substeps = 1;
};

enum class PhysicsSet { SyncBackend, MoveCharacters, PropagateTransforms, StepSimulation, Writeback };

// Every entity that has a T, table by table (the bridge's phases walk
// their components this way; so may others between the phases).
template <class T>
std::vector<fw::Entity> entities_with(fw::World& world) {
  auto q = world.query<fw::Entity, fw::With<T>>();
  std::vector<fw::Entity> out;
  for (fw::TableId tid : q.matched_tables()) {
    const auto& table = world.table(tid);
    out.insert(out.end(), table.entities.begin(), table.entities.end());
  }
  return out;
}

// The entity of the default context; null before the plugin ran.
fw::Entity default_context(const fw::World& world);
// The context an entity's objects belong to, or null when its link names
// no context.
PhysicsContext* context_of(fw::World& world, fw::Entity e);
// The entity a collider's user data names.
fw::Entity entity_of_user_data(const UserData& d);
UserData user_data_of(fw::Entity e);

// --- Scene queries ---------------------------------------------------------

// Which colliders a cast sees: both-ways groups, an entity whose collider
// and body are ignored, and a predicate on the collider's entity.
struct BridgeQueryFilter {
  InteractionGroups groups;
  // query_filter_flags (EXCLUDE_SENSORS, …).
  std::uint32_t flags = 0;
  std::optional<fw::Entity> exclude;
  std::function<bool(fw::Entity)> predicate;
};
struct EntityShapeHit {
  fw::Entity entity;
  ColliderHandle collider;
  ShapeCastHit hit;
};
struct EntityRayHit {
  fw::Entity entity;
  ColliderHandle collider;
  RayIntersection hit;
};
// The first collider the shape meets moving along `direction` (times in
// units of its length), with the hit collider's entity.
std::optional<EntityShapeHit> cast_shape(const PhysicsContext& ctx, const Isometry& pose, Vec3 direction,
                                         const geometry::Shape& shape, const ShapeCastOptions& options,
                                         const BridgeQueryFilter& filter);
std::optional<EntityRayHit> cast_ray(const PhysicsContext& ctx, const Ray& ray, float max_toi, bool solid,
                                     const BridgeQueryFilter& filter);
// True when a collider passing the filter intersects the shape at `pose`.
bool shape_overlaps(const PhysicsContext& ctx, const Isometry& pose, const geometry::Shape& shape,
                    const BridgeQueryFilter& filter);

// The phases, callable directly (tests, other schedules).
// Moves every character controller's entity (the first part of backend
// sync).
void move_characters(fw::World& world);
void sync_backend(fw::World& world);
void step_simulation(fw::World& world, const PhysicsHooks& hooks);
void write_back(fw::World& world);

// The hooks object of a step: the default hooks do nothing.
struct NoPhysicsHooks : PhysicsHooks {
  explicit NoPhysicsHooks(fw::World&) {}
};

namespace detail {
void build_bridge(fw::App& app, fw::Label schedule, void (*step)(fw::World&));
template <class Hooks>
void step_with(fw::World& world) {
  const Hooks hooks(world);
  step_simulation(world, hooks);
}
}  // namespace detail

// Hooks: a PhysicsHooks type constructed from the world before each step
// (it may hold references into resources).
template <class Hooks = NoPhysicsHooks>
class PhysicsBridgePlugin : public fw::Plugin {
public:
  explicit PhysicsBridgePlugin(fw::Label schedule = fw::label<fw::FixedUpdate>()) : schedule_(schedule) {}
  void build(fw::App& app) override { detail::build_bridge(app, schedule_, &detail::step_with<Hooks>); }

private:
  fw::Label schedule_;
};

}  // namespace kelvo::physics::bridge
