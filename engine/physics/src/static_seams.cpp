#include "kelvo/engine/physics/static_seams.hpp"

#include <algorithm>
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
