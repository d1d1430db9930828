/*
 * Computes one axis-aligned box around an entity and its descendants. Each entity's own box is
 * carried up the parent chain into the root's space, and its mapped corners widen a running
 * minimum and maximum.
 */
#include "kelvo/game/scene_look/hierarchy_bounds.hpp"

#include <cmath>
#include <limits>

#include "fw/ecs/hierarchy_query.hpp"

namespace kelvo::game {
namespace {

std::optional<fw::Transform> transform_of(fw::Entity e, fw::Query<const fw::Transform&>& transforms) {
  auto t = transforms.get(e);
  if (!t) return std::nullopt;
  return t->get();
}

// Widens [min, max] by the 8 corners of `box` mapped through `to_root`.
void widen(const fw::Aabb& box, const fw::Transform& to_root, fw::Vec3& min, fw::Vec3& max) {
  const fw::Vec3 lo(box.min());
  const fw::Vec3 hi(box.max());
  // The bits of corner pick low or high per axis: corner 5 (binary 101) takes hi.x, lo.y, hi.z.
  // All eight are needed because a rotation can make any of them the extreme.
  for (int corner = 0; corner < 8; ++corner) {
    const fw::Vec3 local{(corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z};
    const fw::Vec3 p = to_root.transform_point(local);
    for (int i = 0; i < 3; ++i) {
      min[i] = std::min(min[i], p[i]);
      max[i] = std::max(max[i], p[i]);
    }
  }
}

}  // namespace

std::optional<fw::Transform> transform_to_ancestor(fw::Entity entity, fw::Entity ancestor, bool include_ancestor,
                                                   fw::Query<const fw::ChildOf&>& parents,
                                                   fw::Query<const fw::Transform&>& transforms) {
  fw::Transform result = fw::Transform::IDENTITY;
  for (fw::Entity node = entity; node != ancestor;) {
    auto parent = parents.get(node);
    const auto own = transform_of(node, transforms);
    if (!parent || !own) return std::nullopt;
    // The parent goes on the left, so the child's offset is applied first. With plain
    // translations, x = 2 under a parent at x = 3 gives 5.
    result = own->mul_transform(result);
    node = parent->get().parent;
  }
  // Without this step the result is in the ancestor's local space; with it, in the space the
  // ancestor itself is placed in.
  if (include_ancestor) {
    const auto own = transform_of(ancestor, transforms);
    if (!own) return std::nullopt;
    result = own->mul_transform(result);
  }
  return result;
}

std::optional<BoundsBox> hierarchy_bounds(fw::Entity root, bool include_root, fw::Query<const fw::Children&>& children,
                                          fw::Query<const fw::Aabb&>& boxes, fw::Query<const fw::ChildOf&>& parents,
                                          fw::Query<const fw::Transform&>& transforms) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  fw::Vec3 min{INF, INF, INF};
  fw::Vec3 max{-INF, -INF, -INF};
  std::vector<fw::Entity> visit = fw::descendants(children, root);
  visit.insert(visit.begin(), root);
  for (fw::Entity e : visit) {
    auto box = boxes.get(e);
    if (!box) continue;
    const auto to_root = transform_to_ancestor(e, root, include_root, parents, transforms);
    // A broken chain or absent transform skips this box only; the others still count.
    if (!to_root) continue;
    widen(box->get(), *to_root, min, max);
  }
  // If no box was merged, min and max still hold their starting infinities, which gives none here.
  if (!min.is_finite() || !max.is_finite()) return std::nullopt;
  return BoundsBox{min, max};
}

}  // namespace kelvo::game
