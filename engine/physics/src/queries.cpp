/*
 * Answers ray casts, shape casts and overlap tests against the one physics context. Input is
 * checked first, then the engine's shape and filter are turned into the bridge's types, and a hit
 * is copied into the engine's result struct. Refused input, a shape without a collider form and
 * the lack of a single context all give the same answer as a miss. Entities held in staged or
 * retiring are left out of every query through the shared filter.
 */
#include "kelvo/engine/physics/queries.hpp"

#include <cmath>
#include <limits>

#include "kelvo/engine/physics/lifecycle.hpp"

namespace kelvo::engine {

namespace bridge = physics::bridge;

namespace {

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The unit direction, or none for a zero or overflowing one.
std::optional<Vec3> unit(Vec3 d) {
  // {3, 0, 4} has squared length 25, so n is 0.2 and the result {0.6, 0, 0.8}. A zero vector makes
  // n infinite and an overflowing square makes it 0; the test below refuses both, and NaN too.
  const float n = 1.f / std::sqrt(geometry::norm_squared(d));
  if (!(std::isfinite(n) && n > 0.f)) return std::nullopt;
  return d * n;
}

// Zero is allowed, while NaN, infinity and negative distances are refused.
bool valid_distance(float d) { return std::isfinite(d) && d >= 0.f; }

const bridge::PhysicsContext* single_context(PhysicsQueries& q) {
  auto one = q.contexts.single();
  if (!one) return nullptr;
  return &std::get<1>(*one);
}

bridge::BridgeQueryFilter bridge_filter(PhysicsQueries& q, const PhysicsCastFilter& f) {
  bridge::BridgeQueryFilter out;
  out.groups = physics::InteractionGroups{f.layers.memberships, f.layers.filters, physics::InteractionTestMode::And};
  out.exclude = f.exclude;
  // The lambda keeps a reference to q, so the filter must not outlive the queries object it was
  // made from.
  out.predicate = [&q](fw::Entity e) { return !q.staged.contains(e) && !q.retiring.contains(e); };
  return out;
}

}  // namespace

namespace {

// The pose of a shape cast or overlap, or none when it fails the checks:
// finite, a rotation of squared length within 0.001 of 1, unit scale.
std::optional<geometry::Isometry> valid_pose(const fw::Transform& pose) {
  const Vec3 t{pose.translation.x, pose.translation.y, pose.translation.z};
  const fw::Quat& r = pose.rotation;
  if (!finite(t) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z) || !std::isfinite(r.w))
    return std::nullopt;
  // A rotation scaled by 1.0004 has squared length 1.0008 and passes; one scaled by 1.001 gives
  // 1.002 and fails.
  if (!(std::fabs(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w - 1.f) <= 0.001f)) return std::nullopt;
  // An Isometry has no scale, so a scaled pose is refused rather than cast at the wrong size.
  if (!(pose.scale.x == 1.f && pose.scale.y == 1.f && pose.scale.z == 1.f)) return std::nullopt;
  return geometry::Isometry{{r.x, r.y, r.z, r.w}, t};
}

}  // namespace

std::optional<PhysicsShapeContact> cast_physics_shape_contact(PhysicsQueries& queries, const CollisionShape& shape,
                                                              const fw::Transform& pose, Vec3 direction,
                                                              float max_distance, const PhysicsCastFilter& filter,
                                                              const PhysicsShapeCastOptions& cast) {
  const std::optional<geometry::Isometry> at = valid_pose(pose);
  if (!at) return std::nullopt;
  if (!valid_distance(max_distance) || !finite(direction)) return std::nullopt;
  const std::optional<bridge::ColliderShape> collider = shape_to_collider(shape);
  if (!collider) return std::nullopt;
  // With a unit direction time_of_impact is a distance: {0, -2, 0} and max_distance 5 search 5
  // units, not 10.
  const std::optional<Vec3> dir = unit(direction);
  if (!dir) return std::nullopt;
  const bridge::PhysicsContext* ctx = single_context(queries);
  if (ctx == nullptr) return std::nullopt;
  // One float step is enough: 0 becomes the smallest positive float and 1 about 1.00000012.
  geometry::ShapeCastOptions options;
  // The scene query's bound is exclusive; the cast's is inclusive, so that
  // a distance of 0 still reports contacts at the start.
  options.max_time_of_impact = std::nextafter(max_distance, std::numeric_limits<float>::infinity());
  options.target_distance = 0.f;
  options.stop_at_penetration = cast.stop_at_penetration;
  // Provides witness1 and normal1 when the shapes overlap at the start as well, as both are copied
  // into the result.
  options.compute_impact_geometry_on_penetration = true;
  bridge::BridgeQueryFilter f = bridge_filter(queries, filter);
  if (cast.exclude_sensors) f.flags |= physics::query_filter_flags::EXCLUDE_SENSORS;
  const auto hit = bridge::cast_shape(*ctx, *at, *dir, *collider->shape, options, f);
  if (!hit) return std::nullopt;
  return PhysicsShapeContact{hit->entity, hit->hit.time_of_impact, hit->hit.witness1, hit->hit.normal1,
                             hit->hit.status};
}

// Runs the contact cast with default options, so a change to the defaults of
// PhysicsShapeCastOptions changes this query too.
std::optional<PhysicsShapeHit> cast_physics_shape(PhysicsQueries& queries, const CollisionShape& shape,
                                                  const fw::Transform& pose, Vec3 direction, float max_distance,
                                                  const PhysicsCastFilter& filter) {
  const auto hit = cast_physics_shape_contact(queries, shape, pose, direction, max_distance, filter, {});
  if (!hit) return std::nullopt;
  return PhysicsShapeHit{hit->entity, hit->time_of_impact};
}

// False means either free space or refused input; a caller that must tell them apart has to check
// its pose and shape first.
bool physics_shape_overlaps(PhysicsQueries& queries, const CollisionShape& shape, const fw::Transform& pose,
                            const PhysicsCastFilter& filter, bool exclude_sensors) {
  const std::optional<geometry::Isometry> at = valid_pose(pose);
  if (!at) return false;
  const std::optional<bridge::ColliderShape> collider = shape_to_collider(shape);
  if (!collider) return false;
  const bridge::PhysicsContext* ctx = single_context(queries);
  if (ctx == nullptr) return false;
  bridge::BridgeQueryFilter f = bridge_filter(queries, filter);
  if (exclude_sensors) f.flags |= physics::query_filter_flags::EXCLUDE_SENSORS;
  return bridge::shape_overlaps(*ctx, *at, *collider->shape, f);
}

std::optional<PhysicsRayHit> cast_physics_ray(PhysicsQueries& queries, Vec3 origin, Vec3 direction,
                                              float max_distance, const PhysicsCastFilter& filter) {
  if (!finite(origin) || !valid_distance(max_distance) || !finite(direction)) return std::nullopt;
  const std::optional<Vec3> dir = unit(direction);
  if (!dir) return std::nullopt;
  const bridge::PhysicsContext* ctx = single_context(queries);
  if (ctx == nullptr) return std::nullopt;
  const auto hit = bridge::cast_ray(*ctx, {origin, *dir}, max_distance, true, bridge_filter(queries, filter));
  if (!hit) return std::nullopt;
  return PhysicsRayHit{hit->entity, hit->hit.time_of_impact, hit->hit.normal, hit->hit.feature};
}

}  // namespace kelvo::engine
