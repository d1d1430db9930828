#pragma once
// Scene queries over the broad phase's collider tree: which collider a ray
// or a moving shape hits first, and which colliders lie near a shape. A
// pipeline is a short-lived view: it borrows the tree, the sets and a
// filter, owns nothing, and must not outlive them or see them change.
//
// Cost: rays visit only subtrees the ray enters before the best hit so far
// and never allocate; shape casts visit leaves best first by the time the
// swept box reaches them. Queries only read; they run on the thread that
// owns the world, between steps.
//
// Ties: a hit replaces the best only when strictly earlier, so of two
// colliders hit at the same time the one visited first is returned. A hit
// exactly at the maximum time of impact is not returned.

#include <cstdint>
#include <optional>
#include <utility>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/queries/query_filter.hpp"

namespace kelvo::physics {

using geometry::Ray;
using geometry::RayIntersection;
using geometry::Shape;
using geometry::ShapeCastHit;
using geometry::ShapeCastOptions;

// What one leaf test of a ray query needs.
struct RayQueryContext {
  const ColliderSet* colliders = nullptr;
  const RigidBodySet* bodies = nullptr;
  const QueryFilter* filter = nullptr;
  bool solid = true;
};

// Best-first over the tree by entry time; a leaf is cast only when its
// collider is live and passes the filter. (slot index, time) or none.
std::optional<std::pair<std::uint32_t, float>> ray_cast_first_hit(const geometry::Bvh& tree, const Ray& ray,
                                                                  float max_toi, const RayQueryContext& ctx);

struct ColliderCastResult {
  enum class Status : std::uint8_t {
    // Free slot or refused by the filter.
    NotCandidate,
    NoHit,
    Hit,
  };
  Status status = Status::NotCandidate;
  // World space: witness and normal 1 on the collider, 2 on the cast shape
  // at the time of impact.
  ShapeCastHit hit;
};

// The cast of `shape` (at `pose`, moving by `vel`·t) against the collider
// in slot `index`, run in the collider's frame and returned in world space.
ColliderCastResult cast_shape_against_collider(const ColliderSet& colliders, const RigidBodySet& bodies,
                                               const QueryFilter& filter, std::uint32_t index,
                                               const geometry::QueryDispatcher& dispatcher, const Shape& shape,
                                               const Isometry& pose, Vec3 vel, const ShapeCastOptions& options);

class QueryPipeline;

// Colliders whose leaf box meets a query box and that pass the filter,
// depth first. Stale leaves are skipped. It keeps its own copy of the
// filter, so it may outlive the pipeline (not the sets or the tree).
class IntersectingColliders {
public:
  std::optional<ColliderHandle> next();

private:
  friend class QueryPipeline;
  IntersectingColliders(const QueryPipeline& p, const geometry::Aabb& box);
  const ColliderSet* colliders_;
  const RigidBodySet* bodies_;
  QueryFilter filter_;
  geometry::BvhOverlapIterator it_;
};

class QueryPipeline {
public:
  QueryPipeline(const geometry::QueryDispatcher& dispatcher, const geometry::Bvh& tree, const RigidBodySet& bodies,
                const ColliderSet& colliders, QueryFilter filter = {})
      : dispatcher_(&dispatcher), tree_(&tree), bodies_(&bodies), colliders_(&colliders), filter_(std::move(filter)) {}

  std::optional<std::pair<ColliderHandle, float>> cast_ray(const Ray& ray, float max_toi, bool solid) const;
  std::optional<std::pair<ColliderHandle, RayIntersection>> cast_ray_with_normal(const Ray& ray, float max_toi,
                                                                                 bool solid) const;
  // `options.max_time_of_impact` bounds the sweep (units of |vel|).
  std::optional<std::pair<ColliderHandle, ShapeCastHit>> cast_shape(const Isometry& pose, Vec3 vel, const Shape& shape,
                                                                    const ShapeCastOptions& options) const;
  IntersectingColliders intersecting_colliders(const Isometry& pose, const Shape& shape) const;
  // The same over a box the caller widened (the character controller's
  // checks look a margin beyond the shape).
  IntersectingColliders intersecting_colliders_in(const geometry::Aabb& box) const;

  const QueryFilter& filter() const { return filter_; }

private:
  friend class IntersectingColliders;
  std::optional<ColliderHandle> handle_of(std::uint32_t leaf) const;

  const geometry::QueryDispatcher* dispatcher_;
  const geometry::Bvh* tree_;
  const RigidBodySet* bodies_;
  const ColliderSet* colliders_;
  QueryFilter filter_;
};

}  // namespace kelvo::physics
