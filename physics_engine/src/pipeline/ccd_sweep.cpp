// The sweep of one fast body: each eligible collider moves from the body's
// pose to the end pose against still candidates, and the earliest solid
// time of impact wins.

#include <cmath>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/narrow_phase/physics_hooks.hpp"
#include "kelvo/physics/pipeline/ccd_solver.hpp"

namespace kelvo::physics {

namespace {

// Surfaces without inside (meshes, lines, height fields, voxel grids) are
// never swept as moving shapes: their thickness says nothing about
// tunnelling.
bool sweepable(const geometry::Shape& s) {
  switch (s.type()) {
    case geometry::ShapeType::TriMesh:
    case geometry::ShapeType::Polyline:
    case geometry::ShapeType::HeightField:
    case geometry::ShapeType::Voxels:
      return false;
    case geometry::ShapeType::Compound:
      return !s.as<geometry::Compound>()->parts().empty();
    default:
      return true;
  }
}

}  // namespace

// Gives the pose at fraction t, with the centre of mass on a straight line while the rotation
// blends. The translation is worked back from that centre: blending it directly would take an
// off-centre mass off the line when the body turns.
Isometry interpolate_pose(const Isometry& from, const Isometry& to, Point3 local_com, float t) {
  const Point3 c0 = from.transform_point(local_com);
  const Point3 c1 = to.transform_point(local_com);
  Isometry out;
  out.rotation = geometry::nlerp(from.rotation, to.rotation, t);
  const Point3 c = c0 + (c1 - c0) * t;
  out.translation = c - out.rotation.rotate(local_com);
  return out;
}

// Filters one candidate, then casts the swept collider against it. A solid hit lowers
// time_of_impact, which the caller carries across candidates and colliders; a hit that cannot stop
// the body is only appended to hits.
void test_sweep_candidate(const SweepContext& ctx, const SweptCollider& swept, bool solid_only,
                          ColliderHandle candidate_handle, const Collider& candidate, float& time_of_impact,
                          std::vector<IntersectionImpact>& hits) {
  if (candidate_handle == swept.handle) return;
  if (candidate.parent && candidate.parent->handle == swept.body_handle) return;
  const RigidBody* parent = candidate.parent ? ctx.bodies.get(candidate.parent->handle) : nullptr;
  // A CCD-enabled dynamic body skips only its like here; other swept bodies go on only against
  // fixed, parentless or deformable colliders.
  if (is_dynamic_like(swept.body->kind) && swept.body->ccd_enabled) {
    // Two fast CCD bodies do not sweep each other: their contacts meet
    // them in the next step.
    if (parent != nullptr && is_dynamic_like(parent->kind) && parent->ccd_enabled) return;
  } else if (parent != nullptr && !candidate.is_deformable() && parent->kind != RigidBodyKind::Fixed) {
    return;
  }
  if (!interaction_groups_test(swept.collider->collision_groups, candidate.collision_groups)) return;
  // A pair whose solver groups exclude each other is treated like a sensor pair: it can be crossed
  // but does not stop the body.
  const bool intersection_only = swept.collider->sensor || candidate.sensor ||
                                 !interaction_groups_test(swept.collider->solver_groups, candidate.solver_groups);
  if (intersection_only && solid_only) return;
  if (((swept.collider->active_hooks | candidate.active_hooks) & active_hooks::FILTER_CONTACT_PAIRS) != 0) {
    const std::optional<RigidBodyHandle> other =
        parent != nullptr ? std::optional<RigidBodyHandle>(candidate.parent->handle) : std::nullopt;
    const std::optional<std::uint32_t> flags = ctx.hooks.filter_contact_pair(
        {ctx.bodies, ctx.colliders, swept.handle, candidate_handle, swept.body_handle, other});
    // The hook must answer exactly SOLVER_FLAG_COMPUTE_IMPULSES; no answer or other flags end the
    // test, for sensor pairs too.
    if (!flags || *flags != SOLVER_FLAG_COMPUTE_IMPULSES) return;
  }
  geometry::NonlinearRigidMotion still;
  // The candidate stands at its parent's end pose, so a body clamped earlier is met where it was
  // stopped.
  still.start = parent != nullptr ? parent->next_position * candidate.parent->pose_wrt_parent : candidate.position;
  // Time runs from 0 to 1 as a fraction of the motion, matching velocities that hold the whole
  // pose change.
  const std::optional<geometry::ShapeCastHit> hit =
      ctx.dispatcher.cast_shapes_nonlinear(swept.motion, swept.collider->shape.get(), still, candidate.shape.get(),
                                           0.f, 1.f, intersection_only, ctx.allowed_error);
  if (!hit || hit->status == geometry::ShapeCastStatus::Failed) return;
  const float t = hit->time_of_impact;
  if (!intersection_only) {
    // A hit at 0 is a resting contact, which the solver handles.
    if (t > 0.f && t < time_of_impact) time_of_impact = t;
  } else if (t <= time_of_impact) {
    hits.push_back({swept.handle, candidate_handle, t});
  }
}

// Leaves in out the earliest solid fraction, or 1 when nothing stops the body, and moves nothing
// itself. The body's colliders share that one limit, so a hit by one tightens the test for the
// next.
void sweep_body_first_impact(RigidBodyHandle body, const Isometry& end, const SweepContext& ctx, bool skip_sensors,
                             ImpactRecord& out) {
  const RigidBody* b = ctx.bodies.get(body);
  if (b == nullptr) fw::fatal("No element at index()");
  out.body = body;
  out.time_of_impact = 1.f;
  out.hits.clear();
  const Point3 com = b->local_mass_properties.local_com;
  const auto [lin, ang] = pose_change(b->position, end, com);
  for (const ColliderHandle ch : b->colliders) {
    const Collider* c = ctx.colliders.get(ch);
    if (c == nullptr) fw::fatal("No element at index()");
    if (!c->parent || !c->is_enabled()) continue;
    if (skip_sensors && c->sensor) continue;
    const geometry::Shape& shape = c->shape.get();
    if (!sweepable(shape)) continue;
    const Isometry& local = c->parent->pose_wrt_parent;
    SweptCollider swept{ch, c, body, b, {}};
    swept.motion.start = b->position * local;
    // The motion turns about the body's centre of mass, which has to be given in the collider's
    // frame: an unrotated collider offset by (1, 0, 0) from a centre at the origin gets (-1, 0,
    // 0).
    swept.motion.local_center = local.inverse_transform_point(com);
    swept.motion.linvel = lin;
    swept.motion.angvel = ang;
    const Aabb box = shape.world_aabb(swept.motion.start).merged(shape.world_aabb(end * local));
    auto test = [&](ColliderHandle h, const Collider& candidate) {
      test_sweep_candidate(ctx, swept, skip_sensors, h, candidate, out.time_of_impact, out.hits);
    };
    if (ctx.tree != nullptr) {
      ctx.tree->traverse_aabb(box, [&](std::uint32_t leaf) {
        // Leaves hold slot numbers without a generation, so the full handle comes from the slot.
        // An empty slot means the tree is out of step with the set, which is fatal.
        const auto found = ctx.colliders.get_unknown_gen(leaf);
        if (!found) fw::fatal("No element at index()");
        test(found->first, *found->second);
        return true;
      });
      continue;
    }
    for (const std::span<const CcdCandidate> list : {ctx.static_list, ctx.deformable_list})
      for (const CcdCandidate& cand : list) {
        if (!cand.box.intersects(box)) continue;
        const Collider* candidate = ctx.colliders.get(cand.collider);
        // A cached entry whose collider has been removed ends up here, so the static list must be
        // rebuilt after a removal and before the next sweep that reads it.
        if (candidate == nullptr) fw::fatal("No element at index()");
        test(cand.collider, *candidate);
      }
  }
}

// Only bodies marked ccd_active are taken, in the order of the active list. Both outputs are
// appended to, so the caller empties them first.
void split_ccd_bodies(std::span<const RigidBodyHandle> active, const RigidBodySet& bodies,
                      std::vector<RigidBodyHandle>& dynamic_ccd, std::vector<RigidBodyHandle>& other_ccd) {
  for (const RigidBodyHandle h : active) {
    const RigidBody* b = bodies.get(h);
    if (b == nullptr) fw::fatal("No element at index");
    if (!b->ccd_active) continue;
    const bool full = b->is_dynamic_like() && b->ccd_enabled;
    (full ? dynamic_ccd : other_ccd).push_back(h);
  }
}

}  // namespace kelvo::physics
