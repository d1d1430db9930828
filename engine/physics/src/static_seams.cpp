#include "kelvo/engine/physics/static_seams.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/engine/physics/physics_components.hpp"

namespace kelvo::engine {

namespace bridge = physics::bridge;

namespace {

// A face: context, axis, side, its coordinate on the axis and the rectangle
// it covers on the two other axes (−0 written as +0).
struct FaceKey {
  std::uint64_t context;
  int axis;
  int side;
  float coord;
  float lo1, hi1, lo2, hi2;
  friend bool operator<(const FaceKey& a, const FaceKey& b) {
    return std::tie(a.context, a.axis, a.side, a.coord, a.lo1, a.hi1, a.lo2, a.hi2) <
           std::tie(b.context, b.axis, b.side, b.coord, b.lo1, b.hi1, b.lo2, b.hi2);
  }
};

float plus_zero(float v) { return v == 0.f ? 0.f : v; }

FaceKey face_key(const StaticBox& b, int axis, int side) {
  const int a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
  const int o1 = std::min(a1, a2), o2 = std::max(a1, a2);
  return {b.context.to_bits(),
          axis,
          side,
          plus_zero(side == 0 ? b.min[axis] : b.max[axis]),
          plus_zero(b.min[o1]),
          plus_zero(b.max[o1]),
          plus_zero(b.min[o2]),
          plus_zero(b.max[o2])};
}

fw::Entity context_entity(const fw::World& world, fw::Entity e) {
  if (const auto* link = world.get<bridge::ContextLink>(e)) return link->context;
  return bridge::default_context(world);
}

bool jointed(const physics::ImpulseJointSet& joints, physics::RigidBodyHandle body) {
  bool any = false;
  joints.for_each_body_joint(body, [&](auto&&...) { any = true; });
  return any;
}

// Whether the two colliders' groups admit each other (both ways, or either
// way when both ask for it).
bool admits(const physics::InteractionGroups& a, const physics::InteractionGroups& b) {
  return physics::interaction_groups_test(a, b);
}

bool static_cuboid(const PhysicsRegistered& reg) {
  return reg.body.kind == PhysicsBody::Static && reg.shape.tag == CollisionShape::Cuboid;
}

// What the last build saw, so that a fixed update in which no static box
// can have changed skips the pass over the candidates and the map
// comparison: the tick it ran at, how far it read the removal lists, the
// contexts with their joint sets' change counters, and the topology it
// left (a topology replaced from outside is built again).
struct SeamUpkeep {
  using Changed = fw::QueryState<fw::Entity, fw::With<PhysicsRegistered>,
                                 fw::Or<fw::Changed<PhysicsRegistered>, fw::Changed<bridge::ColliderHandleComponent>,
                                        fw::Changed<bridge::ContextLink>>>;
  struct ContextMark {
    fw::Entity context;
    std::uint32_t impulse_joints = 0;
    std::uint32_t multibody_joints = 0;
    friend bool operator==(const ContextMark&, const ContextMark&) = default;
  };
  bool primed = false;
  fw::Tick last;
  std::array<std::uint64_t, 3> seen{};
  std::optional<Changed> changed;
  std::optional<fw::QueryState<fw::Entity, fw::With<bridge::PhysicsContext>>> contexts_state;
  std::vector<ContextMark> contexts;
  std::vector<ContextMark> fresh;
  std::vector<fw::Entity> list;
  std::uint64_t revision = 0;
  std::size_t boxes = 0;
  // An engine edit seen now reaches the colliders' world poses only in the
  // coming step (a moved body carries its colliders there): look again in
  // the next fixed update.
  bool recheck = false;
};

// Whether a collider change in the engine can concern the seams: its
// entity holds a box or is a registered static cuboid.
bool concerns_seams(const fw::World& world, const StaticSeamTopology& topo, const physics::Collider* c) {
  if (c == nullptr) return false;
  const fw::Entity e = bridge::entity_of_user_data(c->user_data);
  if (topo.boxes.count(e) != 0) return true;
  const auto* reg = world.is_alive(e) ? world.get<PhysicsRegistered>(e) : nullptr;
  return reg != nullptr && static_cuboid(*reg);
}

// False only when no static box can differ from the last build: no
// registration, collider handle or context link of a static cuboid
// changed or went, no joint set changed, and no collider of a box (nor a
// body carrying one) was edited in the engine since the last step.
bool seams_may_have_changed(fw::World& world, SeamUpkeep& up, const StaticSeamTopology& topo, fw::Tick now) {
  bool dirty = !up.primed || world.contains_resource<bridge::FullSyncEveryStep>() || up.revision != topo.revision ||
               up.boxes != topo.boxes.size() || now.value - up.last.value >= fw::MAX_CHANGE_AGE / 2;
  // Removals: a candidate left (its box, or only its count).
  const fw::ComponentId ids[3] = {world.component_id<PhysicsRegistered>(),
                                  world.component_id<bridge::ColliderHandleComponent>(),
                                  world.component_id<bridge::ContextLink>()};
  for (std::size_t k = 0; k < 3; ++k)
    if (const fw::Messages<fw::Entity>* m = world.removed(ids[k])) {
      dirty = dirty || m->next_id() != up.seen[k];
      up.seen[k] = m->next_id();
    }
  bool edited = false;
  up.fresh.clear();
  if (!up.contexts_state) up.contexts_state.emplace(world);
  up.contexts_state->update_archetypes(world);
  fw::Query<fw::Entity, fw::With<bridge::PhysicsContext>> contexts(world, *up.contexts_state, now, now);
  for (fw::Entity ce : contexts) {
    const bridge::PhysicsContext& ctx = *world.get<bridge::PhysicsContext>(ce);
    up.fresh.push_back({ce, ctx.world->impulse_joints.change_count, ctx.world->multibody_joints.change_count});
    if (edited) continue;
    for (physics::ColliderHandle h : ctx.world->colliders.modified().handles())
      if (concerns_seams(world, topo, ctx.world->colliders.get(h))) edited = true;
    for (physics::RigidBodyHandle h : ctx.world->bodies.modified().handles())
      if (const physics::RigidBody* b = ctx.world->bodies.get(h))
        for (physics::ColliderHandle c : b->colliders)
          if (concerns_seams(world, topo, ctx.world->colliders.get(c))) edited = true;
  }
  dirty = dirty || edited || up.recheck || up.fresh != up.contexts;
  up.recheck = edited;
  std::swap(up.contexts, up.fresh);
  if (!dirty) {
    up.list.clear();
    if (!up.changed) up.changed.emplace(world);
    up.changed->update_archetypes(world);
    fw::Query<fw::Entity, fw::With<PhysicsRegistered>,
              fw::Or<fw::Changed<PhysicsRegistered>, fw::Changed<bridge::ColliderHandleComponent>,
                     fw::Changed<bridge::ContextLink>>>
        changed(world, *up.changed, up.last, now);
    for (fw::Entity e : changed)
      if (topo.boxes.count(e) != 0 || static_cuboid(*world.get<PhysicsRegistered>(e))) {
        dirty = true;
        break;
      }
  }
  up.primed = true;
  up.last = now;
  return dirty;
}

}  // namespace

std::optional<StaticBox> static_box_for_collider(fw::Entity entity, fw::Entity context, physics::ColliderHandle handle,
                                                 const physics::Collider& c, const physics::RigidBodySet& bodies) {
  if (!(c.user_data == bridge::user_data_of(entity))) return std::nullopt;
  if (!c.is_enabled() || c.sensor || c.contact_skin != 0.f) return std::nullopt;
  const geometry::Quat& r = c.position.rotation;
  if (!(r.x == 0.f && r.y == 0.f && r.z == 0.f && r.w == 1.f)) return std::nullopt;
  if (!c.parent) return std::nullopt;
  const physics::RigidBody* body = bodies.get(c.parent->handle);
  if (body == nullptr || !body->is_fixed() || !body->enabled) return std::nullopt;
  const geometry::Cuboid* box = c.shape->as<geometry::Cuboid>();
  if (box == nullptr) return std::nullopt;
  StaticBox out{entity, context, handle, c.parent->handle, c.position.translation - box->half_extents,
                c.position.translation + box->half_extents};
  for (int k = 0; k < 3; ++k)
    if (!(std::isfinite(out.min[k]) && std::isfinite(out.max[k]) && out.min[k] < out.max[k])) return std::nullopt;
  return out;
}

void build_static_seam_topology(fw::World& world) {
  if (!world.contains_resource<StaticSeamTopology>()) return;
  if (!world.contains_resource<SeamUpkeep>()) world.insert_resource(SeamUpkeep{});
  SeamUpkeep& up = world.resource_mut<SeamUpkeep>().bypass_change_detection();
  // The candidate pass, the comparison and the hook reconciliation only
  // when a box may have changed: a re-made collider has a new handle, and
  // a hook bit cleared from outside is an engine edit of the collider.
  if (!seams_may_have_changed(world, up, world.resource<StaticSeamTopology>(), world.increment_change_tick())) return;
  // Candidates: registered static cuboids with a collider handle; a body
  // on an impulse joint or in a multibody is no static box.
  std::unordered_map<fw::Entity, StaticBox> fresh;
  std::uint64_t count = 0;
  bool truncated = false;
  for (fw::Entity e : bridge::entities_with<PhysicsRegistered>(world)) {
    const PhysicsRegistered& reg = *world.get<PhysicsRegistered>(e);
    const auto* handle = world.get<bridge::ColliderHandleComponent>(e);
    if (handle == nullptr) continue;
    if (reg.body.kind != PhysicsBody::Static || reg.shape.tag != CollisionShape::Cuboid) continue;
    ++count;
    if (count > MAX_SEAM_CANDIDATES) {
      fresh.clear();
      truncated = true;
      break;
    }
    const fw::Entity ce = context_entity(world, e);
    const bridge::PhysicsContext* ctx = ce == fw::Entity{} ? nullptr : world.get<bridge::PhysicsContext>(ce);
    if (ctx == nullptr) continue;
    const physics::Collider* c = ctx->world->colliders.get(handle->handle);
    if (c == nullptr) continue;
    std::optional<StaticBox> box = static_box_for_collider(e, ce, handle->handle, *c, ctx->world->bodies);
    if (!box) continue;
    if (jointed(ctx->world->impulse_joints, box->body) || ctx->world->multibody_joints.get(box->body)) continue;
    fresh.emplace(e, *box);
  }
  StaticSeamTopology& topo = world.resource_mut<StaticSeamTopology>().write();
  topo.candidates = count;
  topo.truncated = truncated;
  // Unchanged set: keep the maps.
  bool same = fresh.size() == topo.boxes.size();
  if (same)
    for (const auto& [e, b] : fresh) {
      const auto it = topo.boxes.find(e);
      if (it == topo.boxes.end() || !(it->second == b)) {
        same = false;
        break;
      }
    }
  if (!same) {
    // Faces: a face shared by two boxes on the same side belongs to nobody.
    std::map<FaceKey, std::optional<fw::Entity>> faces;
    for (const auto& [e, b] : fresh)
      for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
          const auto [it, inserted] = faces.emplace(face_key(b, axis, side), e);
          if (!inserted) it->second = std::nullopt;
        }
    // Neighbours: the owner of the same rectangle on the opposite side.
    std::unordered_map<fw::Entity, SeamNeighbours> neighbours;
    for (const auto& [e, b] : fresh) {
      SeamNeighbours slots{};
      bool any = false;
      for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
          FaceKey own = face_key(b, axis, side);
          const auto mine = faces.find(own);
          if (mine == faces.end() || mine->second != e) continue;
          own.side = 1 - side;
          const auto other = faces.find(own);
          if (other == faces.end() || !other->second) continue;
          slots[static_cast<std::size_t>(2 * axis + side)] = other->second;
          any = true;
        }
      if (any) neighbours.emplace(e, slots);
    }
    topo.boxes = std::move(fresh);
    topo.neighbours = std::move(neighbours);
    ++topo.revision;
  }
  // Hook bits, every time: a collider the bridge made again gets its bit
  // again.
  std::set<HookedCollider> wanted;
  for (const auto& [e, slots] : topo.neighbours) {
    const auto it = topo.boxes.find(e);
    if (it == topo.boxes.end()) fw::fatal("no entry found for key");
    wanted.insert({e, it->second.context, it->second.collider});
  }
  auto colliders_of = [&](fw::Entity ce) -> physics::ColliderSet* {
    if (ce == fw::Entity{} || !world.is_alive(ce)) return nullptr;
    auto ctx = world.get_mut<bridge::PhysicsContext>(ce);
    return ctx ? &ctx->bypass_change_detection().world->colliders : nullptr;
  };
  for (auto it = topo.hooked.begin(); it != topo.hooked.end();) {
    if (wanted.count(*it) != 0) {
      ++it;
      continue;
    }
    if (physics::ColliderSet* set = colliders_of(it->context))
      if (set->contains(it->collider) && set->get(it->collider)->user_data == bridge::user_data_of(it->entity))
        set->get_mut(it->collider)->active_hooks &= ~physics::active_hooks::MODIFY_SOLVER_CONTACTS;
    it = topo.hooked.erase(it);
  }
  for (const HookedCollider& h : wanted) {
    if (topo.hooked.count(h) != 0) continue;
    physics::ColliderSet* set = colliders_of(h.context);
    if (set == nullptr || !set->contains(h.collider)) continue;
    if ((set->get(h.collider)->active_hooks & physics::active_hooks::MODIFY_SOLVER_CONTACTS) != 0) continue;
    set->get_mut(h.collider)->active_hooks |= physics::active_hooks::MODIFY_SOLVER_CONTACTS;
    topo.hooked.insert(h);
  }
  up.revision = topo.revision;
  up.boxes = topo.boxes.size();
}

SeamHooks::SeamHooks(fw::World& world) : topology_(world.get_resource<StaticSeamTopology>()) {}

void SeamHooks::drop_seam_contacts(physics::ContactEditInput& in) const {
  if (topology_ == nullptr) return;
  const StaticSeamTopology& topo = *topology_;
  topo.hook_calls.add(1);
  if (in.solver_contacts == nullptr || in.normal == nullptr) return;
  physics::SolverContactList& contacts = *in.solver_contacts;
  for (int pass = 0; pass < 2; ++pass) {
    const physics::ColliderHandle own_h = pass == 0 ? in.collider1 : in.collider2;
    const physics::ColliderHandle other_h = pass == 0 ? in.collider2 : in.collider1;
    const Vec3 n = pass == 0 ? *in.normal : -*in.normal;
    const physics::Collider* own = in.colliders.get(own_h);
    if (own == nullptr) continue;
    const fw::Entity e = bridge::entity_of_user_data(own->user_data);
    const auto rec = topo.boxes.find(e);
    if (rec == topo.boxes.end()) continue;
    const std::optional<StaticBox> now = static_box_for_collider(e, rec->second.context, own_h, *own, in.bodies);
    if (!now || !(*now == rec->second)) continue;
    const auto nb = topo.neighbours.find(e);
    if (nb == topo.neighbours.end()) continue;
    const physics::Collider* other = in.colliders.get(other_h);
    if (other == nullptr) continue;
    const Vec3 c = other->compute_aabb().center();
    bool flags[6] = {};
    for (int slot = 0; slot < 6; ++slot) {
      const std::optional<fw::Entity>& ne = nb->second[static_cast<std::size_t>(slot)];
      if (!ne) continue;
      const auto nrec = topo.boxes.find(*ne);
      if (nrec == topo.boxes.end()) continue;
      const physics::Collider* ncol = in.colliders.get(nrec->second.collider);
      if (ncol == nullptr) continue;
      if (!(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z))) continue;
      bool inside_union = true;
      for (int k = 0; k < 3; ++k) {
        const float lo = std::min(rec->second.min[k], nrec->second.min[k]);
        const float hi = std::max(rec->second.max[k], nrec->second.max[k]);
        inside_union = inside_union && lo < c[k] && c[k] < hi;
      }
      if (inside_union) continue;
      const std::optional<StaticBox> nnow =
          static_box_for_collider(*ne, nrec->second.context, nrec->second.collider, *ncol, in.bodies);
      if (!nnow || !(*nnow == nrec->second)) continue;
      if (!admits(ncol->collision_groups, other->collision_groups)) continue;
      if (!admits(ncol->solver_groups, other->solver_groups)) continue;
      flags[slot] = ncol->active_collision_types == own->active_collision_types;
    }
    const std::size_t before = contacts.size();
    const auto drop = [&](const physics::ManifoldSolverContact& sc) {
      const geometry::Point3 p = pass == 0 ? sc.point1 : sc.point2;
      for (int slot = 0; slot < 6; ++slot) {
        if (!flags[slot]) continue;
        const int axis = slot / 2, side = slot % 2;
        const bool outward = side == 0 ? n[axis] < -1e-4f : n[axis] > 1e-4f;
        if (!outward) continue;
        const float f = side == 0 ? rec->second.min[axis] : rec->second.max[axis];
        const float tol = std::min(std::max(std::fabs(f), 1.f) * 4.7683716e-7f, 1e-5f);
        if (std::fabs(p[axis] - f) <= tol) return true;
      }
      return false;
    };
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(), drop), contacts.end());
    topo.removed_contacts.add(before - contacts.size());
  }
}

}  // namespace kelvo::engine
