#pragma once
// Unit quaternion (x, y, z, w) for rotations. The product a·b rotates by b
// first, then by a.

#include <cmath>
#include <cstdint>
#include <type_traits>


#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

// Quaternion arithmetic on lanes holding (x, y, z, w), for the members
// below and for callers that keep a chain of steps in registers. Each lane
// performs the scalar formula's products, differences and sums in its
// order (no fused multiply-add; a subtracted product is added with its
// sign flipped, which IEEE defines as the same operation), so every
// component keeps the scalar result's bits.
namespace quat_lanes {
// a × b over lanes x, y, z as `cross` computes it: (a·b_yzx − a_yzx·b)
// holds the components in the order z, x, y.
KELVO_LANE_OP F32x4 cross(F32x4 a, F32x4 b) {
  return shuffle<1, 2, 0, 3>(a * shuffle<1, 2, 0, 3>(b) - shuffle<1, 2, 0, 3>(a) * b);
}
// v + 2w(q×v) + 2q×(q×v), with q the imaginary part; v's fourth lane is 0.
KELVO_LANE_OP F32x4 rotate(F32x4 q, F32x4 v) {
  const F32x4 qv = keep_lanes<1, 1, 1, 0>(q);
  const F32x4 t = cross(qv, v) * F32x4::splat(2.f);
  return (v + t * broadcast<3>(q)) + cross(qv, t);
}
KELVO_LANE_OP F32x4 conjugate(F32x4 q) { return flip_signs<1, 1, 1, 0>(q); }
// a·b: w_a·b + x_a·(w, −z, y, −x)_b + y_a·(z, w, −x, −y)_b + z_a·(−y, x, w, −z)_b.
KELVO_LANE_OP F32x4 product(F32x4 a, F32x4 b) {
  const F32x4 t1 = broadcast<3>(a) * b;
  const F32x4 t2 = broadcast<0>(a) * flip_signs<0, 1, 0, 1>(shuffle<3, 2, 1, 0>(b));
  const F32x4 t3 = broadcast<1>(a) * flip_signs<0, 0, 1, 1>(shuffle<2, 3, 0, 1>(b));
  const F32x4 t4 = broadcast<2>(a) * flip_signs<1, 0, 0, 1>(shuffle<1, 0, 3, 2>(b));
  return ((t1 + t2) + t3) + t4;
}
}  // namespace quat_lanes

struct Quat {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;
  float w = 1.f;

  static constexpr Quat identity() { return {}; }

  // Rotation by `angle` radians about the unit `axis`.
  static Quat from_axis_angle(Vec3 axis, float angle) {
    const float h = 0.5f * angle;
    const float s = std::sin(h);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(h)};
  }
  // Rotation by the rotation vector v (axis·angle): half-angle sine and
  // cosine of |v|; identity when |v|² is exactly 0.
  static Quat from_scaled_axis(Vec3 v) {
    const float n2 = norm_squared(v);
    if (n2 == 0.f) return identity();
    const float n = std::sqrt(n2);
    const float h = 0.5f * n;
    const float s = std::sin(h) / n;
    return {v.x * s, v.y * s, v.z * s, std::cos(h)};
  }
  // Rotation taking the orthonormal right-handed frame `m` (columns) from
  // the identity frame. Shepperd's method: stable for every rotation.
  static Quat from_rotation_matrix(const Mat3& m);

  constexpr Vec3 imag() const { return {x, y, z}; }
  constexpr Quat conjugate() const { return {-x, -y, -z, w}; }
  // The inverse of a unit quaternion.
  constexpr Quat inverse() const { return conjugate(); }

  Vec3 rotate(Vec3 v) const {
    // v + 2w(q×v) + 2q×(q×v), with q the imaginary part.
    // Three lanes at once, bit for bit the scalar result in about half the
    // instructions: rotations are most of the arithmetic of a contact pass.
    const F32x4 r = quat_lanes::rotate(F32x4::load(&x), F32x4::from_lanes(v.x, v.y, v.z, 0.f));
    return {r.first(), broadcast<1>(r).first(), broadcast<2>(r).first()};
  }
  Vec3 inverse_rotate(Vec3 v) const { return conjugate().rotate(v); }

  constexpr Mat3 to_mat3() const {
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z;
    const float wx = w * x, wy = w * y, wz = w * z;
    return Mat3::from_columns({1.f - 2.f * (yy + zz), 2.f * (xy + wz), 2.f * (xz - wy)},
                              {2.f * (xy - wz), 1.f - 2.f * (xx + zz), 2.f * (yz + wx)},
                              {2.f * (xz + wy), 2.f * (yz - wx), 1.f - 2.f * (xx + yy)});
  }

  friend constexpr bool operator==(Quat a, Quat b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
};

// rotate() reads x, y, z, w as one four-float load.
static_assert(sizeof(Quat) == 4 * sizeof(float));

constexpr Quat operator*(Quat a, Quat b) {
  if (!std::is_constant_evaluated()) {
    Quat r;
    quat_lanes::product(F32x4::load(&a.x), F32x4::load(&b.x)).store(&r.x);
    return r;
  }
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
constexpr float dot(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// q / |q|. A zero quaternion yields NaN components.
inline Quat normalize(Quat q) {
  const float n = std::sqrt(dot(q, q));
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Normalised linear interpolation from a to b at t; `a` is negated first
// when the two lie in opposite hemispheres so the path is the short one.
inline Quat nlerp(Quat a, Quat b, float t) {
  if (dot(a, b) < 0.f) a = {-a.x, -a.y, -a.z, -a.w};
  const float s = 1.f - t;
  return normalize(Quat{a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t});
}

// Rotation angle of q in [0, π].
float angle_of(Quat q);

}  // namespace kelvo::geometry
