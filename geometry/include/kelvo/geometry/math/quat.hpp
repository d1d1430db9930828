#pragma once
// Unit quaternion (x, y, z, w) for rotations. The product a·b rotates by b
// first, then by a.

#include <cmath>

#include "kelvo/geometry/math/mat3.hpp"
#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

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
    const Vec3 q = imag();
    const Vec3 t = cross(q, v) * 2.f;
    return v + t * w + cross(q, t);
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

constexpr Quat operator*(Quat a, Quat b) {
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
