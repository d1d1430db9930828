#pragma once
// Points, vectors and rotations in the four lanes of geometry's F32x4 (x,
// y, z, and a fourth lane that nothing reads), for the per-contact
// arithmetic of the pair update. Each lane performs the scalar Vec3 and
// Quat formulas' operations in their order, without fused multiply-adds,
// so a result stored back has the scalar result's bits; what it saves is
// the packing and unpacking of every step of a chain, most of the cost of
// short vector arithmetic done one component at a time.

#include <cstddef>

#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/math/quat.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::physics::lanes {

using geometry::F32x4;
using geometry::Mask4;

KELVO_LANE_OP F32x4 load(const geometry::Vec3& v) { return F32x4::load3(&v.x); }
// Three floats to p: stores that stop at the third float, so a point
// inside a larger block leaves its neighbours alone.
KELVO_LANE_OP void store(float* p, F32x4 v) { v.store3(p); }
KELVO_LANE_OP geometry::Vec3 to_vec3(F32x4 v) {
  geometry::Vec3 out;
  v.store3(&out.x);
  return out;
}
KELVO_LANE_OP F32x4 load(const geometry::Quat& q) { return F32x4::load(&q.x); }
using geometry::quat_lanes::conjugate;
using geometry::quat_lanes::product;
using geometry::quat_lanes::rotate;

// A rotation applied to many points: its imaginary part (fourth lane
// cleared) and its real part in every lane, taken once instead of per
// point. Applying it performs rotate's operations in their order.
struct PreparedRotation {
  F32x4 imag;
  F32x4 real;
};
KELVO_LANE_OP PreparedRotation prepare(F32x4 q) {
  return {geometry::keep_lanes<1, 1, 1, 0>(q), geometry::broadcast<3>(q)};
}
KELVO_LANE_OP F32x4 rotate(const PreparedRotation& r, F32x4 v) {
  const F32x4 t = geometry::quat_lanes::cross(r.imag, v) * F32x4::splat(2.f);
  return (v + t * r.real) + geometry::quat_lanes::cross(r.imag, t);
}

// The scalar dot product's sum order over x, y, z: (x + y) + z.
KELVO_LANE_OP float dot(F32x4 a, F32x4 b) {
  const F32x4 p = a * b;
  return ((p + geometry::broadcast<1>(p)) + geometry::high_halves(p, p)).first();
}

// Four points at once, one component per lane value (lane i = point i).
// Every lane performs the scalar formulas' operations in their order, so
// a point taken back out has the one-point result's bits; it replaces the
// shuffles of the cross products, half of a one-point rotation, by plain
// multiplies shared by four points.
using Points4 = geometry::Vec3x4;
using geometry::dot;
// One vector in every lane.
KELVO_LANE_OP Points4 broadcast(const geometry::Vec3& v) {
  return {F32x4::splat(v.x), F32x4::splat(v.y), F32x4::splat(v.z)};
}
// The components of a rotation, each in every lane.
struct Rotation4 {
  Points4 imag;
  F32x4 w;
};
// From a rotation held in one lane value: one load and four shuffles
// where four scalar loads each took their shuffle.
KELVO_LANE_OP Rotation4 spread(F32x4 q) {
  return {{geometry::broadcast<0>(q), geometry::broadcast<1>(q), geometry::broadcast<2>(q)}, geometry::broadcast<3>(q)};
}
// A pose's translation in every lane, from the one load that ends at its
// last component (the rotation's w first).
KELVO_LANE_OP Points4 broadcast_translation(const geometry::Isometry& pose) {
  static_assert(offsetof(geometry::Isometry, translation) == offsetof(geometry::Isometry, rotation) + 16);
  const F32x4 wt = F32x4::load(&pose.rotation.w);
  return {geometry::broadcast<1>(wt), geometry::broadcast<2>(wt), geometry::broadcast<3>(wt)};
}
// Quat::rotate: v + t w + q × t with t = 2 (q × v).
KELVO_LANE_OP Points4 rotate(const Rotation4& q, const Points4& v) { return geometry::rotate(q.imag, q.w, v); }

}  // namespace kelvo::physics::lanes
