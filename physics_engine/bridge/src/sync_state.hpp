#pragma once
// What the bridge's passes share: the pose and flag conversions between
// the ECS components and the engine, and the upkeep of the last backend
// sync (the tick it ran at, how far it read each removal list, cached query
// states), so each sync visits only what changed. Main thread, inside the
// physics schedule.

#include "kelvo/physics/bridge/bridge.hpp"
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include "fw/core/log.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"

namespace kelvo::physics::bridge::sync_detail {


inline constexpr const char* LOG_TARGET = "kelvo_physics_bridge";

inline Isometry pose_of(const fw::GlobalTransform& g) {
  const fw::ScaleRotationTranslation srt = g.to_scale_rotation_translation();
  return {{srt.rotation.x, srt.rotation.y, srt.rotation.z, srt.rotation.w},
          {srt.translation.x, srt.translation.y, srt.translation.z}};
}

inline fw::GlobalTransform global_of(const fw::World& world, fw::Entity e) {
  if (const auto* g = world.get<fw::GlobalTransform>(e)) return *g;
  if (const auto* t = world.get<fw::Transform>(e)) return fw::GlobalTransform::from(*t);
  return fw::GlobalTransform::IDENTITY;
}

// The global transform of e's parent as propagation left it; identity for
// a root.
inline fw::GlobalTransform parent_global_of(const fw::World& world, fw::Entity e) {
  if (const auto* p = world.get<fw::ChildOf>(e)) return global_of(world, p->parent);
  return fw::GlobalTransform::IDENTITY;
}

// The global transform the next propagation gives e from the Transforms as
// they are now, the write-back's own writes included (its stored one is a
// propagation old then). The products are propagation's, in its order, so
// an unmoved chain gives its stored value bit for bit: anything else would
// read as an ancestor's move at the next sync. An ancestor without a
// Transform (propagation ends there) or past 64 levels gives its stored
// value.
inline fw::GlobalTransform fresh_global_of(const fw::World& world, fw::Entity e) {
  std::array<const fw::Transform*, 64> chain{};
  std::size_t n = 0;
  std::optional<fw::GlobalTransform> top;
  for (fw::Entity cur = e;;) {
    const fw::Transform* t = world.get<fw::Transform>(cur);
    if (t == nullptr || n == chain.size()) {
      top = global_of(world, cur);
      break;
    }
    chain[n++] = t;
    const auto* p = world.get<fw::ChildOf>(cur);
    if (p == nullptr) break;
    cur = p->parent;
  }
  if (n == 0) return *top;
  fw::GlobalTransform g = top ? fw::GlobalTransform(top->value * chain[n - 1]->compute_affine())
                              : fw::GlobalTransform::from(*chain[n - 1]);
  for (std::size_t i = n - 1; i-- > 0;) g = fw::GlobalTransform(g.value * chain[i]->compute_affine());
  return g;
}

// The number of ancestors of e.
inline std::size_t depth_of(const fw::World& world, fw::Entity e) {
  std::size_t d = 0;
  for (const auto* p = world.get<fw::ChildOf>(e); p != nullptr && d < 1024; p = world.get<fw::ChildOf>(p->parent)) ++d;
  return d;
}

inline bool same_pose(const Isometry& a, const Isometry& b) {
  return a.translation == b.translation && a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y &&
         a.rotation.z == b.rotation.z && a.rotation.w == b.rotation.w;
}

inline bool same_transform(const fw::Transform& a, const fw::Transform& b) {
  return a.translation == b.translation && a.rotation == b.rotation && a.scale == b.scale;
}

inline RigidBodyKind engine_kind(BodyKind k) {
  switch (k) {
    case BodyKind::Fixed:
      return RigidBodyKind::Fixed;
    case BodyKind::Dynamic:
      return RigidBodyKind::Dynamic;
    case BodyKind::KinematicPositionBased:
      return RigidBodyKind::KinematicPositionBased;
    case BodyKind::KinematicVelocityBased:
      return RigidBodyKind::KinematicVelocityBased;
  }
  return RigidBodyKind::Dynamic;
}

inline InteractionGroups groups_of(const fw::World& world, fw::Entity e) {
  InteractionGroups g;
  if (const auto* c = world.get<CollisionGroups>(e)) {
    g.memberships = c->memberships;
    g.filter = c->filters;
    g.test_mode = c->test_mode;
  }
  return g;
}

// The context whose objects the entity's components describe.
inline fw::Entity context_entity_of(const fw::World& world, fw::Entity e, fw::Entity fallback) {
  if (const auto* link = world.get<ContextLink>(e))
    return world.get<PhysicsContext>(link->context) != nullptr ? link->context : fw::Entity{};
  return fallback;
}

inline bool same_joint(const GenericJoint& a, const GenericJoint& b) {
  return same_pose(a.local_frame1, b.local_frame1) && same_pose(a.local_frame2, b.local_frame2) &&
         a.limits == b.limits && a.softness == b.softness && a.motors == b.motors && a.locked_axes == b.locked_axes &&
         a.limit_axes == b.limit_axes && a.motor_axes == b.motor_axes && a.coupled_axes == b.coupled_axes &&
         a.enabled == b.enabled && a.contacts_enabled == b.contacts_enabled;
}

inline QueryFilter query_filter_of(const PhysicsContext& ctx, const BridgeQueryFilter& f) {
  QueryFilter q;
  q.groups = f.groups;
  q.flags = f.flags;
  if (f.exclude) {
    if (const auto c = ctx.entity_to_collider.find(*f.exclude); c != ctx.entity_to_collider.end())
      q.exclude_collider = c->second;
    if (const auto b = ctx.entity_to_body.find(*f.exclude); b != ctx.entity_to_body.end())
      q.exclude_rigid_body = b->second;
  }
  if (f.predicate)
    q.predicate = [pred = &f.predicate](ColliderHandle, const Collider& c) {
      return (*pred)(entity_of_user_data(c.user_data));
    };
  return q;
}

// A wheel setting copied into the controller: NaN keeps the last valid
// value, a negative bound becomes 0. True when the value was refused or
// clamped.
inline bool copy_checked(float in, float& out, bool bound) {
  if (std::isnan(in)) return true;
  if (bound && in < 0.f) {
    out = 0.f;
    return true;
  }
  out = in;
  return false;
}
inline bool copy_checked(Vec3 in, Vec3& out) {
  if (!is_finite(in)) return true;
  out = in;
  return false;
}

// What the last backend sync saw, so that the next one visits only the
// entities whose components, hierarchy or context changed since: the tick
// it ran at, how far it read each removal list, and cached query states
// (a fresh state every frame would allocate and match every table again).
// Lists are kept for their capacity: a frame in which nothing changes
// allocates nothing.
struct SyncUpkeep {
  template <class T>
  using All = fw::QueryState<fw::Entity, fw::With<T>>;
  using ChangedBodies =
      fw::QueryState<fw::Entity, fw::With<BodyType>,
                     fw::Or<fw::Changed<BodyType>, fw::Changed<fw::Transform>, fw::Changed<fw::GlobalTransform>,
                            fw::Changed<Velocity>, fw::Changed<Damping>, fw::Changed<Ccd>,
                            fw::Changed<ExtraSolverIterations>, fw::Changed<AdditionalMass>, fw::Changed<Sleeping>,
                            fw::Changed<ContextLink>>>;
  using ChangedColliders =
      fw::QueryState<fw::Entity, fw::With<ColliderShape>,
                     fw::Or<fw::Changed<ColliderShape>, fw::Changed<fw::Transform>, fw::Changed<fw::GlobalTransform>,
                            fw::Changed<CollisionGroups>, fw::Changed<Friction>, fw::Changed<Restitution>,
                            fw::Changed<ContextLink>, fw::Changed<fw::ChildOf>, fw::Changed<ColliderDisabled>>>;
  template <class T>
  using ChangedOnly = fw::QueryState<fw::Entity, fw::Changed<T>>;

  // Removal lists read: a component's removals, or an entity's despawn.
  enum Watched : std::size_t { Bodies, Colliders, Links, Parents, Groups, Disabled, WATCHED };

  bool primed = false;
  fw::Tick last;
  fw::Entity default_entity;
  std::vector<fw::Entity> contexts;
  std::array<std::uint64_t, WATCHED> seen{};

  std::optional<All<PhysicsContext>> all_contexts;
  std::optional<All<BodyType>> all_bodies;
  std::optional<All<ColliderShape>> all_colliders;
  std::optional<All<ExternalImpulse>> all_impulses;
  std::optional<All<KinematicCharacterController>> all_characters;
  std::optional<All<ImpulseJointComponent>> all_joints;
  std::optional<All<RayCastVehicle>> all_vehicles;
  std::optional<All<BodyPidController>> all_pids;
  std::optional<ChangedBodies> changed_bodies;
  std::optional<ChangedColliders> changed_colliders;
  std::optional<ChangedOnly<fw::ChildOf>> reparented;
  std::optional<ChangedOnly<ContextLink>> relinked;
  std::optional<ChangedOnly<ExternalImpulse>> changed_impulses;

  // This sync's work lists.
  std::vector<fw::Entity> removed;     // lost a watched component, or despawned
  std::vector<fw::Entity> moved_tree;  // roots of subtrees whose nearest bodies may differ
  std::vector<fw::Entity> body_work;
  std::vector<fw::Entity> collider_work;
  std::vector<fw::Entity> impulse_work;
  std::vector<fw::Entity> made_bodies;
  std::vector<fw::Entity> riders;  // colliders taken off a removed body
  std::vector<fw::Entity> gone;
  std::vector<fw::Entity> stack;
  std::vector<fw::Entity> list;  // a phase's snapshot of one component's entities
};

inline SyncUpkeep& upkeep_of(fw::World& world) {
  if (!world.contains_resource<SyncUpkeep>()) world.insert_resource(SyncUpkeep{});
  return world.resource_mut<SyncUpkeep>().bypass_change_detection();
}

// Appends every entity the query yields, table by table (the order every
// phase walks its components in).
template <class D, class... F>
inline void collect(fw::World& w, std::optional<fw::QueryState<D, F...>>& state, fw::Tick last, fw::Tick now,
             std::vector<fw::Entity>& out) {
  if (!state) state.emplace(w);
  state->update_archetypes(w);
  fw::Query<D, F...> q(w, *state, last, now);
  for (fw::Entity e : q) out.push_back(e);
}

// The snapshot of every entity with T, into the reused list.
template <class T>
std::vector<fw::Entity>& snapshot(fw::World& w, std::optional<SyncUpkeep::All<T>>& state, std::vector<fw::Entity>& out) {
  out.clear();
  collect(w, state, w.change_tick(), w.change_tick(), out);
  return out;
}

// Sorts a work list into table order (the order a walk over the whole
// component gives) and drops repeats; despawned entities go last.
inline void sort_table_order(const fw::World& w, std::vector<fw::Entity>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  const auto key = [&](fw::Entity e) {
    const auto* m = w.entities().get(e);
    return m != nullptr ? std::pair(m->location.table, m->location.row)
                        : std::pair(fw::EntityLocation::NONE, e.index());
  };
  std::sort(v.begin(), v.end(), [&](fw::Entity a, fw::Entity b) { return key(a) < key(b); });
}

// Appends the entities a removal list got since `seen` and moves `seen`
// on; false when some of them were dropped unread (the lists live two
// frames, and frames without a fixed step do not sync).
inline bool read_removed(const fw::World& w, fw::ComponentId id, std::uint64_t& seen, std::vector<fw::Entity>& out) {
  const fw::Messages<fw::Entity>* m = w.removed(id);
  if (m == nullptr) return true;
  const bool complete = m->oldest_id() <= seen;
  for (const auto* buf : {&m->older(), &m->newer()})
    for (const auto& i : *buf)
      if (i.id.id >= seen) out.push_back(i.message);
  seen = m->next_id();
  return complete;
}

}  // namespace kelvo::physics::bridge::sync_detail
