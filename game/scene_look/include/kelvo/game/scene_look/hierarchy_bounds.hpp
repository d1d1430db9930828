#pragma once
// Measures of an entity tree: a node's transform relative to an ancestor,
// and one axis-aligned box around every mesh box of a tree in the root's
// frame (character and prop sizes).
//
// Transforms compose as scale, rotation, translation records (scale A.s*B.s,
// rotation A.r*B.r, translation A.t + A.r*(A.s*B.t)), built from the node
// upward with the parent side outermost. Where a parent has non-uniform
// scale and a child is rotated, this differs from the propagated matrix
// product (shear is dropped), as the framework's Transform does.
//
// Both walk iteratively, so deep trees cannot exhaust the stack. Cost:
// hierarchy_bounds walks from every boxed node up to the root, so it is
// linear in the tree for shallow trees and quadratic for a chain of boxes.

#include <optional>

#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/transform/transform.hpp"

namespace kelvo::game {

struct BoundsBox {
  fw::Vec3 min;
  fw::Vec3 max;
  friend bool operator==(const BoundsBox&, const BoundsBox&) = default;
};

// `entity`'s transform relative to `ancestor` (with `include_ancestor`, the
// ancestor's own transform composed on last). Identity when the entity is
// the ancestor; none when the parent chain does not reach the ancestor or a
// node on the way (the ancestor too, when included) has no Transform.
std::optional<fw::Transform> transform_to_ancestor(fw::Entity entity, fw::Entity ancestor, bool include_ancestor,
                                                   fw::Query<const fw::ChildOf&>& parents,
                                                   fw::Query<const fw::Transform&>& transforms);

// The box around the 8 corners of every Aabb in the tree of `root` (the
// root itself and every descendant), mapped into the root's frame (its
// parent's frame with `include_root`). A node whose chain has no transform
// is left out. None when no box counts or the result is not finite.
std::optional<BoundsBox> hierarchy_bounds(fw::Entity root, bool include_root, fw::Query<const fw::Children&>& children,
                                          fw::Query<const fw::Aabb&>& boxes, fw::Query<const fw::ChildOf&>& parents,
                                          fw::Query<const fw::Transform&>& transforms);

}  // namespace kelvo::game
