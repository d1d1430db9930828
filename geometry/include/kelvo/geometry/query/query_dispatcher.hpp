#pragma once
// Pairwise queries between shapes: distance, intersection, contact,
// contact manifolds, linear shape casts and the nonlinear time of impact
// of two rigid motions. Shape 1 sits at the identity; `pos12` is the pose
// of shape 2 in shape 1's frame.
//
// Convex shapes (ball, cuboid, capsule) are handled as a polytope core
// plus a radius; composite shapes (compound, triangle mesh, polyline,
// height field, voxels) are decomposed into the cores of their parts near
// the other shape. Manifolds are one per sub-shape pair.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "kelvo/geometry/query/contact_manifold.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {

struct Contact {
  Point3 point1;  // on shape 1, in its frame
  Point3 point2;  // on shape 2, in its frame
  Vec3 normal1;   // unit, shape 1's frame, from shape 1 towards shape 2
  Vec3 normal2;   // unit, shape 2's frame, from shape 2 towards shape 1
  float dist = 0.f;  // negative when penetrating
};

enum class ShapeCastStatus : std::uint8_t {
  // The iteration limit was reached; the answer is the best estimate.
  OutOfIterations,
  // The time of impact was found within the tolerance.
  Converged,
  // The algorithm could not decide (degenerate input).
  Failed,
  // The shapes already overlap, or lie within the target distance, at the start.
  PenetratingOrWithinTargetDist,
};

struct ShapeCastOptions {
  // In units of the velocity's length (time when the velocity is per unit time).
  float max_time_of_impact = std::numeric_limits<float>::max();
  // The cast stops when the shapes come within this distance.
  float target_distance = 0.f;
  // Shapes overlapping at the start: true reports a hit at time 0; false
  // reports one only when they are moving deeper into each other.
  bool stop_at_penetration = true;
  // For a hit at time 0 while overlapping: compute witnesses and normals
  // (otherwise they are zero).
  bool compute_impact_geometry_on_penetration = true;
};

struct ShapeCastHit {
  float time_of_impact = 0.f;
  Point3 witness1;  // shape 1's frame, at the time of impact
  Point3 witness2;  // shape 2's frame
  Vec3 normal1;     // shape 1's frame, pointing out of shape 1
  Vec3 normal2;     // shape 2's frame, pointing out of shape 2
  ShapeCastStatus status = ShapeCastStatus::Converged;
};

// A rigid motion over time: the pose at t is the start pose turned by
// angvel·t about the world point start·local_center and moved by linvel·t.
struct NonlinearRigidMotion {
  Isometry start;
  Point3 local_center;
  Vec3 linvel;
  Vec3 angvel;

  Isometry position_at_time(float t) const;
};

// Per-pair state of the manifold generation for composite shapes: scratch
// manifolds reused from step to step so a steady pair does not allocate.
struct ContactManifoldsWorkspace {
  std::vector<ContactManifold> fresh;
};

// Distance between the shapes (0 when they overlap).
float distance(const Isometry& pos12, const Shape& s1, const Shape& s2);
bool intersection_test(const Isometry& pos12, const Shape& s1, const Shape& s2);
// The deepest contact within `prediction`, if any.
std::optional<Contact> contact(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction);

// Fresh manifolds (no persistent data) for the pair.
std::vector<ContactManifold> compute_manifolds(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction);
// The same into the first entries of `fresh` (reusing their storage);
// returns how many were written.
std::size_t compute_manifolds_into(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction,
                                   std::vector<ContactManifold>& fresh);
// Two convex shapes: updates the single manifold `m` in place; false when
// the shapes are farther apart than `prediction` (m untouched).
bool update_convex_manifold(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction, ContactManifold& m);
// update_convex_manifold for two cuboids with half extents half1 and half2,
// bit for bit, told by the caller so the shapes are not read: a pass over
// many box pairs then touches no shape (two lines a shape, spread over
// memory). The half extents are read where they lie, not copied through
// registers and the stack.
bool update_box_manifold(const Isometry& pos12, const Vec3& half1, const Vec3& half2, float prediction,
                         ContactManifold& m);

// Updates `manifolds` in place: a manifold for a sub-shape pair that
// persists keeps its identity (and a derived type's own fields), and a
// tracked point whose feature pair persists keeps its data block.
template <class M>
void contact_manifolds(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction, std::vector<M>& manifolds,
                       std::unique_ptr<ContactManifoldsWorkspace>& workspace) {
  const bool composite = s1.type() == ShapeType::Compound || s1.is_composite_surface() ||
                         s2.type() == ShapeType::Compound || s2.is_composite_surface();
  if (!composite) {
    // One manifold at most, updated in place.
    if (manifolds.size() > 1) manifolds.erase(manifolds.begin() + 1, manifolds.end());
    if (manifolds.empty()) {
      ContactManifold m;
      if (update_convex_manifold(pos12, s1, s2, prediction, m)) {
        manifolds.emplace_back();
        static_cast<ContactManifold&>(manifolds.back()) = std::move(m);
      }
      return;
    }
    if (!update_convex_manifold(pos12, s1, s2, prediction, manifolds[0])) manifolds.clear();
    return;
  }
  if (workspace == nullptr) workspace = std::make_unique<ContactManifoldsWorkspace>();
  const std::size_t count = compute_manifolds_into(pos12, s1, s2, prediction, workspace->fresh);
  update_manifolds(manifolds, workspace->fresh, count);
}

// Shape 1 still at the identity; shape 2 starts at pos12 and moves by
// vel12·t (shape 1's frame).
std::optional<ShapeCastHit> cast_shapes(const Isometry& pos12, Vec3 vel12, const Shape& s1, const Shape& s2,
                                        const ShapeCastOptions& options);

// Earliest time in [start_time, end_time] at which the two moving shapes
// come within `allowed_error` of touching (world motions). A start in
// overlap reports start_time when stop_at_penetration is set; otherwise
// only when the shapes are not separating.
std::optional<ShapeCastHit> cast_shapes_nonlinear(const NonlinearRigidMotion& m1, const Shape& s1,
                                                  const NonlinearRigidMotion& m2, const Shape& s2, float start_time,
                                                  float end_time, bool stop_at_penetration, float allowed_error);

// The object the narrow phase and the scene queries hold: the same
// operations behind one value, so another implementation could be swapped in.
class QueryDispatcher {
public:
  float distance(const Isometry& pos12, const Shape& s1, const Shape& s2) const { return geometry::distance(pos12, s1, s2); }
  bool intersection_test(const Isometry& pos12, const Shape& s1, const Shape& s2) const {
    return geometry::intersection_test(pos12, s1, s2);
  }
  std::optional<Contact> contact(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction) const {
    return geometry::contact(pos12, s1, s2, prediction);
  }
  template <class M>
  void contact_manifolds(const Isometry& pos12, const Shape& s1, const Shape& s2, float prediction, std::vector<M>& manifolds,
                         std::unique_ptr<ContactManifoldsWorkspace>& workspace) const {
    geometry::contact_manifolds(pos12, s1, s2, prediction, manifolds, workspace);
  }
  std::optional<ShapeCastHit> cast_shapes(const Isometry& pos12, Vec3 vel12, const Shape& s1, const Shape& s2,
                                          const ShapeCastOptions& options) const {
    return geometry::cast_shapes(pos12, vel12, s1, s2, options);
  }
  std::optional<ShapeCastHit> cast_shapes_nonlinear(const NonlinearRigidMotion& m1, const Shape& s1,
                                                    const NonlinearRigidMotion& m2, const Shape& s2, float start_time,
                                                    float end_time, bool stop_at_penetration, float allowed_error) const {
    return geometry::cast_shapes_nonlinear(m1, s1, m2, s2, start_time, end_time, stop_at_penetration, allowed_error);
  }
};

}  // namespace kelvo::geometry
