/*
 * Works out how far a character shape can travel through the colliders by repeated shape casts,
 * and returns that translation without changing the pose it was given. move_character drives the
 * loop: it advances to each obstacle, then either climbs it with try_step or bends the leftover
 * motion with slide_on_hit, and ground_check feeds the motion of kinematic bodies back into that
 * leftover. depenetrate runs before the loop when no motion is wanted, and snap_down after it when
 * the character began on the ground. The hits collected on the way feed push_dynamic_bodies, a
 * separate call and the only step that changes bodies.
 */
#include "kelvo/physics/control/character_controller.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/narrow_phase/solver_contact_rules.hpp"
#include "kelvo/physics/queries/query_pipeline.hpp"

namespace kelvo::physics {

namespace {

// Lengths up to this count as no motion, and overlaps no deeper than this are left alone by
// depenetrate.
constexpr float STILL = 1e-5f;
constexpr std::size_t MAX_HITS = 20;
constexpr int DEPENETRATION_PASSES = 4;
// Added to the offset when looking for ground: casts halt the character a full offset away from a
// surface, so a search reaching only the offset would lose the ground to rounding.
constexpr float GROUND_PREDICTION = 0.05f;

QueryPipeline pipeline_of(const CharacterQueryContext& ctx) {
  return QueryPipeline(*ctx.dispatcher, *ctx.tree, *ctx.bodies, *ctx.colliders, ctx.filter);
}

// A hit is reported once the gap shrinks to `off`, not at touch, which is what keeps the character
// clear of surfaces. `dir` must have unit length for time_of_impact to be a distance, as the
// callers use it.
std::optional<std::pair<ColliderHandle, ShapeCastHit>> cast(const CharacterQueryContext& ctx, const Shape& shape,
                                                            const Isometry& pose, Vec3 dir, float length, float off) {
  ShapeCastOptions o;
  o.max_time_of_impact = length;
  o.target_distance = off;
  o.stop_at_penetration = false;
  o.compute_impact_geometry_on_penetration = true;
  return pipeline_of(ctx).cast_shape(pose, dir, shape, o);
}

Isometry moved(const Isometry& pose, Vec3 by) { return {pose.rotation, pose.translation + by}; }

// The manifold's normal on the character and the world point on the
// collider of one of its points.
Vec3 world_normal_on_character(const geometry::ContactManifold& m, const Isometry& character) {
  Vec3 n = m.local_n1;
  // A manifold of a part with its own pose is expressed in that part's frame, so the part's pose
  // has to be applied before the character's.
  if (m.subshape_pos && m.subshape_pos->pose1) n = m.subshape_pos->pose1->transform_vector(n);
  return character.transform_vector(n);
}
Point3 world_point_on_collider(const geometry::ContactManifold& m, const geometry::TrackedContact& p,
                               const Isometry& collider) {
  Point3 q = p.local_p2;
  if (m.subshape_pos && m.subshape_pos->pose2) q = m.subshape_pos->pose2->transform_point(q);
  return collider.transform_point(q);
}


// A motion taken apart against a surface: along its normal, along its level direction, and along
// its line of steepest slope.
struct Split {
  Vec3 normal_part;
  Vec3 horizontal_tangent;
  Vec3 vertical_tangent;
};

// Motion into the surface (d < 0) is dropped from normal_part, so adding the three parts up again
// gives a motion that no longer enters it. With up (0,1,0), t (1,0,0) and n (-0.6,0.8,0), d is
// -0.6, the normal part is zero and the tangent (0.64,0.48,0) is all vertical_tangent, that is, a
// climb.
Split split_translation(Vec3 up, Vec3 t, Vec3 n) {
  Split s;
  const float d = dot(t, n);
  s.normal_part = d >= 0.f ? n * d : Vec3{};
  const Vec3 tangent = t - n * d;
  const Vec3 side_raw = cross(up, n);
  const float sq = norm_squared(side_raw);
  // On a level floor or ceiling up and n are parallel and the cross product gives no direction, so
  // the whole tangent counts as horizontal.
  if (sq < 1e-6f) {
    s.horizontal_tangent = tangent;
    return s;
  }
  const float inv = 1.f / std::sqrt(sq);
  const Vec3 side = std::isfinite(inv) && inv > 0.f ? side_raw * inv : Vec3{};
  s.horizontal_tangent = side * dot(tangent, side);
  s.vertical_tangent = tangent - s.horizontal_tangent;
  return s;
}

}  // namespace

// Approximates acos with a polynomial in |cosine| times sqrt(1 - |cosine|), and mirrors negative
// inputs through pi - r. The clamp under the root makes a cosine rounded slightly above 1 give 0
// instead of NaN.
float controller_acos(float cosine) {
  const float x = std::fabs(cosine);
  const float p = 1.5707963f +
                  x * (-0.2145988f +
                       x * (0.08897899f +
                            x * (-0.050174303f +
                                 x * (0.03089188f + x * (-0.017088126f + x * (0.00667009f + x * -0.0012624911f))))));
  const float r = std::sqrt(std::max(0.f, 1.f - x)) * p;
  return cosine < 0.f ? 3.14159265f - r : r;
}

float CharacterController::angle_to_up(Vec3 n) const { return controller_acos(dot(up, n) / (norm(up) * norm(n))); }

// Height is the extent of the shape's local box along up; width is the diagonal of what is left,
// not a side. A 0.6 × 1.8 × 0.6 box with up along y gives 1.8 and about 0.85.
CharacterDimensions CharacterController::dimensions(const Shape& shape) const {
  const geometry::Aabb box = shape.local_aabb();
  const Vec3 e = box.maxs - box.mins;
  const Vec3 up_abs = abs(up);
  const float h = dot(e, up_abs);
  return {h, norm(e - up_abs * h)};
}

// The normal points out of the obstacle, so c >= 0 leaves overhangs and ceilings out of the walls
// however large their angle. The two limits are tested independently: a slope between
// min_slide_angle and max_climb_angle gets neither flag.
CharacterController::HitInfo CharacterController::classify_hit(ColliderHandle collider, const ShapeCastHit& hit) const {
  const Vec3 n = hit.normal1;
  const float c = dot(up, n);
  const float angle = angle_to_up(n);
  return {hit, collider, c >= 0.f && angle >= max_climb_angle, angle <= min_slide_angle};
}

// Pushes the shape out of overlaps until a pass finds none, the passes run out, or the total push
// reaches a quarter of the character's height. Each push restores the full offset: with an offset
// of 0.02 and a distance of -0.03 it is 0.05.
Vec3 CharacterController::depenetrate(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                                      const CharacterDimensions& dims) const {
  const float off = offset.eval(dims.height);
  const float budget = 0.25f * dims.height;
  float pushed = 0.f;
  Vec3 push_total;
  const QueryPipeline qp = pipeline_of(ctx);
  for (int pass = 0; pass < DEPENETRATION_PASSES; ++pass) {
    bool moved_any = false;
    const geometry::Aabb box = shape.world_aabb(moved(pose, push_total)).loosened(off);
    IntersectingColliders it = qp.intersecting_colliders_in(box);
    while (const std::optional<ColliderHandle> h = it.next()) {
      const Collider* c = ctx.colliders->get(*h);
      if (c == nullptr || c->sensor) continue;
      // The pose is taken afresh for each collider so that earlier pushes count. The candidate box
      // is fixed for the pass, so colliders reached only through a push are found by the next
      // pass.
      const Isometry at = moved(pose, push_total);
      const std::optional<geometry::Contact> contact =
          ctx.dispatcher->contact(inv_mul(at, c->position), shape, *c->shape, 0.f);
      if (!contact || !(contact->dist < -STILL)) continue;
      float push = std::min(off - contact->dist, budget - pushed);
      if (std::isnan(push)) push = off - contact->dist;
      if (push <= 0.f) return push_total;
      // normal1 is in the character's frame and points towards the collider, hence the rotation
      // and the subtraction.
      push_total -= at.transform_vector(contact->normal1) * push;
      pushed += push;
      moved_any = true;
    }
    if (!moved_any) break;
  }
  return push_total;
}

// Tells whether something supports the shape from below. With a non-null `platform` it also
// rewrites the remaining motion to follow kinematic bodies in contact; with null it is a pure
// query.
bool CharacterController::ground_check(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                                       const CharacterDimensions& dims, const PlatformFollow* platform) const {
  const float prediction = offset.eval(dims.height) + GROUND_PREDICTION;
  const geometry::Aabb box = shape.world_aabb(pose).loosened(prediction);
  const QueryPipeline qp = pipeline_of(ctx);
  IntersectingColliders it = qp.intersecting_colliders_in(box);
  // kinematic_push outlives this call, as one move calls it after each hit. Only its growth since
  // entry is added to `remaining` at the end, so a platform touched again is not counted twice:
  // from 0.02 to 0.03 adds 0.01.
  const Vec3 push_on_entry = platform != nullptr ? *platform->kinematic_push : Vec3{};
  bool grounded = false;
  while (const std::optional<ColliderHandle> h = it.next()) {
    const Collider* c = ctx.colliders->get(*h);
    if (c == nullptr) continue;
    // Manifolds into a per-thread scratch list, so that a warm controller
    // allocates nothing.
    thread_local std::vector<geometry::ContactManifold> scratch;
    const std::size_t count_of_manifolds =
        geometry::compute_manifolds_into(inv_mul(pose, c->position), shape, *c->shape, prediction, scratch);
    const std::span<const geometry::ContactManifold> manifolds(scratch.data(), count_of_manifolds);
    const RigidBody* body = nullptr;
    if (platform != nullptr && c->parent) {
      body = ctx.bodies->get(c->parent->handle);
      if (body != nullptr && !is_kinematic(body->kind)) body = nullptr;
    }
    for (const geometry::ContactManifold& m : manifolds) {
      const Vec3 n = world_normal_on_character(m, pose);
      // The normal points from the character to the collider, so a supporting surface has it
      // pointing against up.
      if (-dot(up, n) >= 0.001f)
        for (std::size_t i = 0; i < m.points.size(); ++i)
          if (m.points[i].dist <= prediction) {
            grounded = true;
            break;
          }
      if (body == nullptr) continue;
      const Vec3 N = -n;
      Vec3 sum;
      std::size_t count = 0;
      for (std::size_t i = 0; i < m.points.size(); ++i) {
        if (!(m.points[i].dist <= prediction)) continue;
        const Point3 q = world_point_on_collider(m, m.points[i], c->position);
        const Vec3 v = velocity_at(body, q);
        Vec3& rem = *platform->remaining;
        // Replaces the component of `remaining` along N with the body's own travel in dt, rather
        // than adding to it, so several points do not accumulate. If that component is -0.01 and
        // the body rises at 2 m/s for 0.02 s, 0.05 is added and 0.04 results.
        rem += N * (platform->dt * dot(v, N) - dot(rem, N));
        sum += q;
        ++count;
      }
      if (count == 0) continue;
      const Vec3 v = velocity_at(body, sum / static_cast<float>(count));
      const Vec3 tangential = (v - N * dot(v, N)) * platform->dt;
      Vec3& kp = *platform->kinematic_push;
      // Per axis the larger sideways travel wins, so standing on two bodies that move alike
      // carries the character once, not twice.
      for (int k = 0; k < 3; ++k)
        if (std::fabs(tangential[k]) > std::fabs(kp[k])) kp[k] = tangential[k];
    }
  }
  if (platform != nullptr) *platform->remaining += *platform->kinematic_push - push_on_entry;
  return grounded;
}

// Returns the motion left after a hit. Against a wall the climbing part is dropped unless
// `desired` itself points up; on a gentle slope the descending part is dropped unless the
// horizontal part of `desired` leads downhill. So a purely downward `desired`, such as gravity,
// does not make a character creep down a gentle slope.
Vec3 CharacterController::slide_on_hit(const HitInfo& info, Vec3 desired, Vec3 remaining,
                                       CharacterMove& result) const {
  const Vec3 n = info.hit.normal1;
  const Vec3 h = desired - up * dot(up, desired);
  const Split H = split_translation(up, h, n);
  const Split R = split_translation(up, remaining, n);
  const bool climbing = dot(up, R.vertical_tangent) > 0.f;
  const bool climbing_intent = dot(up, desired) * norm_squared(up) > 0.f;
  const bool descending = dot(up, R.vertical_tangent) < 0.f;
  const bool descending_intent = dot(up, H.vertical_tangent) < 0.f;
  Vec3 kept;
  if ((info.is_wall && climbing && !climbing_intent) || (info.is_nonslip_slope && descending && !descending_intent)) {
    kept = R.horizontal_tangent + R.normal_part;
  } else {
    // Set whenever the slope part is kept, whichever way it points, and not cleared by later hits
    // of the same move.
    result.sliding_down_slope = true;
    kept = R.vertical_tangent + R.horizontal_tangent + R.normal_part;
  }
  return kept + n * normal_nudge;
}

// Tries the obstacle as a stair: up by the full step height, forward by the minimum width, then
// down. Each refusal comes before the first write to `remaining` or `result`, so after false the
// caller can slide with both unchanged.
bool CharacterController::try_step(const CharacterQueryContext& ctx_in, const Shape& shape, const Isometry& pose,
                                   const CharacterDimensions& dims, const HitInfo& info, Vec3& remaining,
                                   CharacterMove& result) const {
  if (!autostep || !info.is_wall) return false;
  const float off = offset.eval(dims.height);
  const float height_max = autostep->max_step_height.eval(dims.height) + off;
  const float width_min = autostep->min_step_width.eval(dims.width) + off;
  CharacterQueryContext ctx = ctx_in;
  if (!autostep->step_on_dynamic_bodies) {
    const Collider* c = ctx.colliders->get(info.collider);
    const RigidBody* b = c != nullptr && c->parent ? ctx.bodies->get(c->parent->handle) : nullptr;
    if (b != nullptr && is_dynamic_like(b->kind)) return false;
    ctx.filter.flags |= query_filter_flags::EXCLUDE_DYNAMIC;
  }
  const Vec3 horizontal = remaining - up * dot(up, remaining);
  const float inv_len = 1.f / norm(horizontal);
  // Purely vertical motion has no direction to step in; its infinite inverse length ends the
  // attempt here.
  if (!(std::isfinite(inv_len) && inv_len > 0.f)) return false;
  const Vec3 dir_h = horizontal * inv_len;
  if (cast(ctx, shape, pose, up, height_max, off)) return false;
  const Isometry p_up = moved(pose, up * height_max);
  if (cast(ctx, shape, p_up, dir_h, width_min, off)) return false;
  const Isometry p_fwd = moved(p_up, dir_h * width_min);
  const auto landing = cast(ctx, shape, p_fwd, -up, height_max, off);
  if (landing) {
    const Vec3 nh = landing->second.normal1;
    const Vec3 vertical = up * dot(up, remaining);
    const Vec3 flat = remaining - vertical;
    const auto correct = [&](Vec3 w) {
      float k = std::max(-dot(w, nh), 0.f) * 1.00001f;
      if (std::isnan(k)) k = -dot(w, nh) * 1.00001f;
      return w + nh * k;
    };
    // Refuses a landing too steep to climb, unless the motion corrected against that surface would
    // go downwards anyway.
    if (dot(up, correct(vertical) + correct(flat)) >= 0.f && angle_to_up(nh) > max_climb_angle) return false;
  }
  const auto again = cast(ctx, shape, p_fwd, -up, height_max, off);
  // The real rise is the lift minus the way back down: a lift of 0.32 and a descent of 0.12 give
  // 0.2. With nothing below, the step is 0.
  const float step = height_max - (again ? again->second.time_of_impact : height_max);
  remaining -= up * step;
  // Capped at width_min because the forward cast has cleared only that distance.
  float ahead = std::min(dot(dir_h, remaining), width_min);
  if (std::isnan(ahead)) ahead = dot(dir_h, remaining);
  const Vec3 nudge = dir_h * ahead;
  remaining -= nudge;
  result.translation += up * step + nudge;
  return true;
}

// Keeps the character on the ground over downward steps and slopes. A net upward translation, such
// as a jump, is left alone, and without a hit in reach nothing changes.
void CharacterController::snap_down(const CharacterQueryContext& ctx, const Shape& shape, const Isometry& pose,
                                    const CharacterDimensions& dims, CharacterMove& result) const {
  if (!ground_snap || dot(result.translation, up) > 0.f) return;
  const float off = offset.eval(dims.height);
  if (const auto hit = cast(ctx, shape, moved(pose, result.translation), -up, ground_snap->eval(dims.height), off)) {
    result.translation -= up * hit->second.time_of_impact;
    result.grounded = true;
  }
}

// Hits are appended to `hits`, which is not cleared here. If MAX_HITS obstacles are met, the
// motion still left is dropped.
CharacterMove CharacterController::move_character(float dt, const CharacterQueryContext& ctx, const Shape& shape,
                                                  const Isometry& pose, Vec3 desired,
                                                  std::vector<CharacterHit>& hits) const {
  const CharacterDimensions dims = dimensions(shape);
  const float off = offset.eval(dims.height);
  CharacterMove result;
  const bool still = norm(desired) <= STILL;
  if (still) result.translation += depenetrate(ctx, shape, pose, dims);
  const bool grounded_at_start = ground_check(ctx, shape, moved(pose, result.translation), dims, nullptr);
  Vec3 remaining = desired;
  Vec3 kinematic_push;
  if (norm(remaining) > STILL) {
    for (std::size_t n = 0; n < MAX_HITS; ++n) {
      const float len = norm(remaining);
      // The length is above STILL on every pass, through the test before the loop and the one at
      // its end, so the division is sound.
      const Vec3 dir = remaining / len;
      const Isometry at = moved(pose, result.translation);
      const auto hit = cast(ctx, shape, at, dir, len, off);
      if (!hit) {
        result.translation += remaining;
        result.grounded = ground_check(ctx, shape, moved(pose, result.translation), dims, nullptr);
        break;
      }
      const float t = hit->second.time_of_impact;
      result.translation += dir * t;
      remaining -= dir * t;
      // Recorded before stepping or sliding alters `remaining`: push_dynamic_bodies needs the
      // motion that was still heading into the obstacle.
      hits.push_back({moved(pose, result.translation), hit->first, result.translation, remaining, hit->second});
      const HitInfo info = classify_hit(hit->first, hit->second);
      // try_step works on its own copy of the context, so a filter change
      // stays inside this attempt.
      if (!try_step(ctx, shape, moved(pose, result.translation), dims, info, remaining, result))
        remaining = slide_on_hit(info, desired, remaining, result);
      PlatformFollow follow{dt, &kinematic_push, &remaining};
      // Must follow the step or slide, since it edits their result, and precede the stop test, so
      // that a moving platform can keep the loop going.
      result.grounded = ground_check(ctx, shape, moved(pose, result.translation), dims, &follow);
      if (!slide || norm(remaining) <= STILL) break;
    }
  } else {
    result.grounded = ground_check(ctx, shape, moved(pose, result.translation), dims, nullptr);
  }
  if (grounded_at_start) snap_down(ctx, shape, pose, dims, result);
  return result;
}

// Turns the motion an obstacle blocked into impulses on the bodies near the character's pose at
// that hit.
void CharacterController::push_dynamic_bodies(float dt, const CharacterQueryContext& ctx, RigidBodySet& bodies,
                                              const Shape& shape, float character_mass, const CharacterHit& hit) const {
  const CharacterDimensions dims = dimensions(shape);
  const float prediction = offset.eval(dims.height) + GROUND_PREDICTION;
  const Vec3 n = hit.hit.normal1;
  // The blocked motion along the normal, as a velocity: 0.05 m left against n (-1,0,0) with dt
  // 0.02 gives (2.5,0,0). A dt near zero gives none instead of dividing by it.
  const Vec3 transfer = std::fabs(dt) <= 1e-20f ? Vec3{} : n * dot(hit.translation_remaining, n) / dt;
  struct Remembered {
    RigidBodyHandle body;
    Vec3 normal;
    Isometry collider_pose;
    geometry::ContactManifold manifold;
  };
  // Contacts are gathered in full before any impulse, so the query over ctx.bodies has ended when
  // `bodies` changes. Entries keep handles, not pointers, and each handle must also exist in
  // `bodies`.
  std::vector<Remembered> found;
  const QueryPipeline qp = pipeline_of(ctx);
  IntersectingColliders it = qp.intersecting_colliders_in(shape.world_aabb(hit.character_pos).loosened(prediction));
  while (const std::optional<ColliderHandle> h = it.next()) {
    const Collider* c = ctx.colliders->get(*h);
    if (c == nullptr || !c->parent) continue;
    const RigidBody* b = ctx.bodies->get(c->parent->handle);
    if (b == nullptr || b->kind == RigidBodyKind::Fixed || is_kinematic(b->kind)) continue;
    for (geometry::ContactManifold& m :
         geometry::compute_manifolds(inv_mul(hit.character_pos, c->position), shape, *c->shape, prediction))
      found.push_back({c->parent->handle, world_normal_on_character(m, hit.character_pos), c->position, std::move(m)});
  }
  for (const Remembered& r : found) {
    RigidBody* b = bodies.get_mut(r.body);
    if (b == nullptr) fw::fatal("No element at index");
    for (std::size_t i = 0; i < r.manifold.points.size(); ++i) {
      if (!(r.manifold.points[i].dist <= prediction)) continue;
      const Point3 q = world_point_on_collider(r.manifold, r.manifold.points[i], r.collider_pose);
      const float inv_mass = b->local_mass_properties.inv_mass;
      const float body_mass = inv_mass == 0.f ? 0.f : 1.f / inv_mass;
      // Speed still missing along the normal towards the body. Velocity is read again for each
      // point, and a body already moving away fast enough gets nothing, as the clamp below rules
      // out pulling.
      const float dv = dot(transfer - velocity_at(b, q), r.normal);
      // The reduced mass of the pair: 10 kg and 80 kg give about 8.9 kg, so a light body is not
      // hit with the character's full weight. An inverse mass of 0 yields 0 and no push.
      const float ratio = body_mass * character_mass / (body_mass + character_mass);
      b->apply_impulse_at_point(r.normal * (std::max(dv, 0.f) * ratio), q, true);
    }
  }
}

}  // namespace kelvo::physics
