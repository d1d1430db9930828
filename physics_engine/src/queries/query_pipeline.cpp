/*
 * Answers ray casts, shape casts and box overlap queries by walking the tree and testing the
 * colliders in the leaves it reaches. A leaf is only a slot index, so it is first resolved to a
 * live collider and put through the filter. In the casts, each accepted hit returns its time to
 * the traversal, which lowers the bound for the leaves still to come. The winning slot is turned
 * into a full handle at the end.
 */
#include "kelvo/physics/queries/query_pipeline.hpp"

#include <cmath>

namespace kelvo::physics {

namespace {

// The collider in slot `leaf` when it is live and passes the filter.
const Collider* candidate(const ColliderSet& colliders, const RigidBodySet& bodies, const QueryFilter& filter,
                          std::uint32_t leaf) {
  // The tree stores no generation, so the set is asked for whatever now lives in the slot. An
  // empty slot and a filtered collider both come back as null.
  const auto c = colliders.get_unknown_gen(leaf);
  if (!c || !filter.test(bodies, c->first, *c->second)) return nullptr;
  return c->second;
}

}  // namespace

// Returns the slot and not a handle, which callers look up themselves. The callback's result
// steers the traversal: nullopt keeps the current bound, and a time replaces it.
std::optional<std::pair<std::uint32_t, float>> ray_cast_first_hit(const geometry::Bvh& tree, const Ray& ray,
                                                                  float max_toi, const RayQueryContext& ctx) {
  std::optional<std::pair<std::uint32_t, float>> best;
  tree.traverse_ray(ray, max_toi, [&](std::uint32_t leaf, float best_toi) -> std::optional<float> {
    const Collider* c = candidate(*ctx.colliders, *ctx.bodies, *ctx.filter, leaf);
    if (c == nullptr) return std::nullopt;
    const std::optional<RayIntersection> hit = c->shape->cast_ray(c->position, ray, best_toi, ctx.solid);
    // Written as a negated less-than so that a NaN time is rejected too. On a tie the hit found
    // first stays.
    if (!hit || !(hit->time_of_impact < best_toi)) return std::nullopt;
    best = {leaf, hit->time_of_impact};
    return hit->time_of_impact;
  });
  return best;
}

// The result tells three cases apart: a default value when the slot is empty or filtered out,
// NoHit when the shapes were tested and missed, and Hit with the data in world space.
ColliderCastResult cast_shape_against_collider(const ColliderSet& colliders, const RigidBodySet& bodies,
                                               const QueryFilter& filter, std::uint32_t index,
                                               const geometry::QueryDispatcher& dispatcher, const Shape& shape,
                                               const Isometry& pose, Vec3 vel, const ShapeCastOptions& options) {
  const Collider* c = candidate(colliders, bodies, filter, index);
  if (c == nullptr) return {};
  if (std::isnan(options.target_distance)) return {ColliderCastResult::Status::NoHit, {}};
  const Isometry& cp = c->position;
  // The cast runs in the collider's own frame. With no rotation, a collider at x = 10 and a shape
  // at x = 4 give a relative position of -6. The velocity is a direction, so it is rotated but not
  // shifted.
  const Isometry rel = geometry::inv_mul(cp, pose);
  const Vec3 rel_vel = cp.inverse_transform_vector(vel);
  const std::optional<ShapeCastHit> hit = dispatcher.cast_shapes(rel, rel_vel, *c->shape, shape, options);
  if (!hit) return {ColliderCastResult::Status::NoHit, {}};
  ShapeCastHit w = *hit;
  // The second witness point belongs to the moving shape, so it is placed where that shape is at
  // impact: from x = 0 with velocity 2 and time 1.5, that is x = 3. The cast does not turn the
  // shape, so normal2 can use the starting rotation.
  const Isometry at_impact{pose.rotation, pose.translation + vel * hit->time_of_impact};
  w.witness1 = cp.transform_point(hit->witness1);
  w.normal1 = cp.transform_vector(hit->normal1);
  w.witness2 = at_impact.transform_point(hit->witness2);
  w.normal2 = pose.transform_vector(hit->normal2);
  return {ColliderCastResult::Status::Hit, w};
}

std::optional<ColliderHandle> QueryPipeline::handle_of(std::uint32_t leaf) const {
  const auto c = colliders_->get_unknown_gen(leaf);
  return c ? std::optional<ColliderHandle>(c->first) : std::nullopt;
}

std::optional<std::pair<ColliderHandle, float>> QueryPipeline::cast_ray(const Ray& ray, float max_toi,
                                                                        bool solid) const {
  const RayQueryContext ctx{colliders_, bodies_, &filter_, solid};
  const auto hit = ray_cast_first_hit(*tree_, ray, max_toi, ctx);
  // The limit is exclusive: a hit at exactly max_toi is no hit, and neither is anything when
  // max_toi is NaN.
  if (!hit || !(max_toi > hit->second)) return std::nullopt;
  const std::optional<ColliderHandle> h = handle_of(hit->first);
  if (!h) return std::nullopt;
  return std::pair{*h, hit->second};
}

// Follows the same search as ray_cast_first_hit, but keeps the whole intersection of the best leaf
// and not just its time.
std::optional<std::pair<ColliderHandle, RayIntersection>> QueryPipeline::cast_ray_with_normal(const Ray& ray,
                                                                                              float max_toi,
                                                                                              bool solid) const {
  std::optional<std::pair<std::uint32_t, RayIntersection>> best;
  tree_->traverse_ray(ray, max_toi, [&](std::uint32_t leaf, float best_toi) -> std::optional<float> {
    const Collider* c = candidate(*colliders_, *bodies_, filter_, leaf);
    if (c == nullptr) return std::nullopt;
    const std::optional<RayIntersection> hit = c->shape->cast_ray(c->position, ray, best_toi, solid);
    if (!hit || !(hit->time_of_impact < best_toi)) return std::nullopt;
    best = {leaf, *hit};
    return hit->time_of_impact;
  });
  if (!best) return std::nullopt;
  const std::optional<ColliderHandle> h = handle_of(best->first);
  if (!h) return std::nullopt;
  return std::pair{*h, best->second};
}

std::optional<std::pair<ColliderHandle, ShapeCastHit>> QueryPipeline::cast_shape(const Isometry& pose, Vec3 vel,
                                                                                 const Shape& shape,
                                                                                 const ShapeCastOptions& options) const {
  // No distance can be measured against NaN: no hit, rather than a stop
  // deep in the box code. A negative target distance (a required
  // penetration depth) keeps the swept box unshrunk.
  if (std::isnan(options.target_distance)) return std::nullopt;
  // A hit counts as soon as the shapes are within the target distance, so the box grows by that
  // much to reach colliders it would otherwise pass: 0.2 loosens it by 0.2, and -0.1 by nothing.
  const float reach = options.target_distance > 0.f ? options.target_distance : 0.f;
  const geometry::Aabb box = shape.world_aabb(pose).loosened(reach);
  std::optional<std::pair<std::uint32_t, ShapeCastHit>> best;
  tree_->traverse_swept_best_first(
      box, vel, options.max_time_of_impact, [&](std::uint32_t leaf, float best_toi) -> std::optional<float> {
        const ColliderCastResult r =
            cast_shape_against_collider(*colliders_, *bodies_, filter_, leaf, *dispatcher_, shape, pose, vel, options);
        // A filtered collider and a plain miss are treated alike, and both leave the bound as it
        // was.
        if (r.status != ColliderCastResult::Status::Hit || !(r.hit.time_of_impact < best_toi)) return std::nullopt;
        best = {leaf, r.hit};
        return r.hit.time_of_impact;
      });
  if (!best) return std::nullopt;
  const std::optional<ColliderHandle> h = handle_of(best->first);
  if (!h) return std::nullopt;
  return std::pair{*h, best->second};
}

// Works on the pipeline's own collider and body sets through pointers, so those sets must outlive
// the iterator.
IntersectingColliders::IntersectingColliders(const QueryPipeline& p, const geometry::Aabb& box)
    : colliders_(p.colliders_), bodies_(p.bodies_), filter_(p.filter_), it_(*p.tree_, box) {}

// Finds one result per call and goes on from where the last call stopped. Leaves that are empty or
// filtered out are skipped, so nullopt means that the traversal is finished.
std::optional<ColliderHandle> IntersectingColliders::next() {
  while (const std::optional<std::uint32_t> leaf = it_.next()) {
    const auto c = colliders_->get_unknown_gen(*leaf);
    if (c && filter_.test(*bodies_, c->first, *c->second)) return c->first;
  }
  return std::nullopt;
}

// Only the shape's world box is used. A collider can therefore be returned although its exact
// shape does not touch the given one, and callers that need contact must test further.
IntersectingColliders QueryPipeline::intersecting_colliders(const Isometry& pose, const Shape& shape) const {
  return IntersectingColliders(*this, shape.world_aabb(pose));
}

IntersectingColliders QueryPipeline::intersecting_colliders_in(const geometry::Aabb& box) const {
  return IntersectingColliders(*this, box);
}

}  // namespace kelvo::physics
