#pragma once
// Transform propagation: GlobalTransform = parent GlobalTransform * Transform.
//
// Three plain systems, run in this order (TransformSystems::Propagate in
// PostUpdate; any plugin may add them to another schedule, e.g. FixedUpdate):
//  1. mark_dirty_trees marks TransformTreeChanged on every entity whose
//     Transform or ChildOf changed, whose GlobalTransform was just added, or
//     that lost its ChildOf, and on all of its ancestors;
//  2. propagate_parent_transforms walks from each root (has Children, no
//     ChildOf) into the marked subtrees only;
//  3. sync_simple_transforms handles entities with neither parent nor
//     children.
// A recomputed value is stored only when it differs, so an untouched entity
// never looks changed. Cost: all-static frames visit the roots only; a dirty
// subtree costs one lookup and one affine product per entity in it.

#include <optional>
#include <tuple>
#include <vector>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"

namespace fw {

enum class TransformSystems { Propagate };

namespace detail {
struct PropagateFrame {
  Entity entity;
  Affine3A parent;
  bool parent_changed;
};
using PropagateNode = std::tuple<const Transform&, Mut<GlobalTransform>, Ref<TransformTreeChanged>,
                                 Option<const Children&>>;
// Cached query states and the walk's stack; lookups reuse the fetches of the
// last table they hit, since siblings usually share one.
struct PropagateCache {
  std::optional<QueryState<Entity, With<Children>, Without<ChildOf>>> roots;
  std::optional<QueryState<PropagateNode>> nodes;
  std::vector<PropagateFrame> stack;
};
}  // namespace detail

// Walks up from every entity whose Transform or ChildOf changed (a new
// entity counts: its ticks are fresh) and from every entity that lost its
// ChildOf, marking TransformTreeChanged up to the first ancestor already
// marked in this run.
void mark_dirty_trees(Query<Entity, Changed<Transform>> moved, Query<Entity, Changed<ChildOf>> reparented,
                      RemovedComponents<ChildOf> orphaned,
                      Query<std::tuple<Option<const ChildOf&>, Mut<TransformTreeChanged>>> nodes);

// Exclusive: it reads the tables directly to keep the per-entity cost of a
// dirty subtree at one entity lookup and one affine product.
void propagate_parent_transforms(World& world, Local<detail::PropagateCache> cache, SystemTicks ticks);

// Entities with neither parent nor children. Entities that lost their
// parent were marked by mark_dirty_trees, so the marker filter catches them.
void sync_simple_transforms(
    Query<std::tuple<const Transform&, Mut<GlobalTransform>>, Or<Changed<Transform>, Changed<TransformTreeChanged>>,
          Without<ChildOf>, Without<Children>>
        changed);

// The three systems, chained, in TransformSystems::Propagate: add them to any
// schedule with `schedule.add_systems(transform_propagation_systems())`.
SystemConfigs transform_propagation_systems();

}  // namespace fw
