#include "kelvo/geometry/bounding/aabb.hpp"

#include "fw/core/fatal.hpp"

#include "kelvo/geometry/math/f32x4.hpp"

namespace kelvo::geometry {

void Aabb::refuse_loosening_margin() { fw::fatal("The loosening margin must be non-negative."); }

namespace {
// (q[a], q[b], q[c], ·) of a quaternion's lanes; the fourth lane is never read.
template <int A, int B, int C>
KELVO_LANE_OP F32x4 pick(F32x4 q) {
  return shuffle<A, B, C, 0>(q);
}

// The box of the box [lo, hi] (lanes x, y, z; the fourth is 0) after m.
Aabb transformed_lanes(const Isometry& m, F32x4 lo, F32x4 hi) {
  // In lanes x, y, z, each performing the scalar formulas of
  // Quat::to_mat3 and Isometry::transform_point in their order (R's
  // columns as to_mat3 forms them; a difference as the sum with the
  // negated product, which IEEE defines as the same operation): every
  // collider's broad-phase box goes through here each pass.
  const F32x4 q = F32x4::load(&m.rotation.x);
  const F32x4 two = F32x4::splat(2.f);
  // Column k = 2·(a + b) with 1 − that on the diagonal: (yy + zz, xy + wz,
  // xz − wy), (xy − wz, xx + zz, yz + wx), (xz + wy, yz − wx, xx + yy).
  const F32x4 s0 = two * (pick<1, 0, 0>(q) * pick<1, 1, 2>(q) + flip_signs<0, 0, 1, 0>(pick<2, 3, 3>(q) * pick<2, 2, 1>(q)));
  const F32x4 s1 = two * (pick<0, 0, 1>(q) * pick<1, 0, 2>(q) + flip_signs<1, 0, 0, 0>(pick<3, 2, 3>(q) * pick<2, 2, 0>(q)));
  const F32x4 s2 = two * (pick<0, 1, 0>(q) * pick<2, 2, 0>(q) + flip_signs<0, 1, 0, 0>(pick<3, 3, 1>(q) * pick<1, 0, 1>(q)));
  const F32x4 one = F32x4::splat(1.f);
  const F32x4 c0 = abs(blend<1, 0, 0, 0>(one - s0, s0));
  const F32x4 c1 = abs(blend<0, 1, 0, 0>(one - s1, s1));
  const F32x4 c2 = abs(blend<0, 0, 1, 0>(one - s2, s2));
  const F32x4 half = F32x4::splat(0.5f);
  const F32x4 h = (hi - lo) * half;
  const F32x4 centre = (lo + hi) * half;
  const F32x4 t = F32x4::from_lanes(m.translation.x, m.translation.y, m.translation.z, 0.f);
  const F32x4 c = quat_lanes::rotate(q, centre) + t;
  const F32x4 nh = (c0 * broadcast<0>(h) + c1 * broadcast<1>(h)) + c2 * broadcast<2>(h);
  alignas(16) float a[4], b[4];
  (c - nh).store_aligned(a);
  (c + nh).store_aligned(b);
  return {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
}
}  // namespace

Aabb Aabb::transform_by(const Isometry& m) const {
  // Centre moves; the half extents become |R|·h (the box of the rotated box).
  return transformed_lanes(m, F32x4::from_lanes(mins.x, mins.y, mins.z, 0.f), F32x4::from_lanes(maxs.x, maxs.y, maxs.z, 0.f));
}

Aabb Aabb::of_centred_box(Vec3 half, const Isometry& m) {
  // from_half_extents' corners 0 − half and 0 + half, formed in lanes.
  const F32x4 h = F32x4::from_lanes(half.x, half.y, half.z, 0.f);
  const F32x4 zero = F32x4::zero();
  return transformed_lanes(m, zero - h, zero + h);
}

float Aabb::distance_squared_to_point(Point3 p) const {
  float d = 0.f;
  for (int i = 0; i < 3; ++i) {
    const float v = p[i] < mins[i] ? mins[i] - p[i] : (p[i] > maxs[i] ? p[i] - maxs[i] : 0.f);
    d += v * v;
  }
  return d;
}

std::optional<float> Aabb::cast_ray(const Ray& ray, float max_toi) const { return PreparedRay(ray).cast(*this, max_toi); }

std::optional<float> moving_box_entry_time(const Aabb& moving, Vec3 vel, const Aabb& fixed, float max_t) {
  // Per axis, the times at which the two intervals overlap (closed); the
  // answer is the start of the intersection of the three windows with
  // [0, max_t]. A still axis must overlap as it is.
  float tmin = 0.f;
  float tmax = max_t;
  for (int i = 0; i < 3; ++i) {
    const float v = vel[i];
    if (v == 0.f) {
      if (moving.mins[i] > fixed.maxs[i] || fixed.mins[i] > moving.maxs[i]) return std::nullopt;
      continue;
    }
    float t1 = (fixed.mins[i] - moving.maxs[i]) / v;
    float t2 = (fixed.maxs[i] - moving.mins[i]) / v;
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > tmin) tmin = t1;
    if (t2 < tmax) tmax = t2;
    if (!(tmin <= tmax)) return std::nullopt;
  }
  return tmin;
}

}  // namespace kelvo::geometry
