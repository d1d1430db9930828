#pragma once
// Three single-precision components. Every operation is written out in one
// fixed order so that results are reproducible to the bit across builds
// (the project compiles without floating-point contraction).

#include <cmath>
#include <cstdint>

namespace kelvo::geometry {

struct Vec3 {
  float x = 0.f;
  float y = 0.f;
  float z = 0.f;

  static constexpr Vec3 zeros() { return {0.f, 0.f, 0.f}; }
  static constexpr Vec3 splat(float v) { return {v, v, v}; }
  static constexpr Vec3 unit_x() { return {1.f, 0.f, 0.f}; }
  static constexpr Vec3 unit_y() { return {0.f, 1.f, 0.f}; }
  static constexpr Vec3 unit_z() { return {0.f, 0.f, 1.f}; }
  // Unit vector along axis 0, 1 or 2.
  static constexpr Vec3 unit(int axis) {
    return {axis == 0 ? 1.f : 0.f, axis == 1 ? 1.f : 0.f, axis == 2 ? 1.f : 0.f};
  }

  constexpr float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vec3& operator+=(Vec3 o) { x += o.x; y += o.y; z += o.z; return *this; }
  constexpr Vec3& operator-=(Vec3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  constexpr Vec3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  constexpr Vec3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

  friend constexpr bool operator==(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

// Points and vectors share one representation; the name says which is meant.
using Point3 = Vec3;

constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }

constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Component-wise product.
constexpr Vec3 component_mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr Vec3 component_div(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
// Component-wise minimum and maximum; a NaN in `b` is ignored, one in `a` kept.
constexpr Vec3 inf(Vec3 a, Vec3 b) {
  return {b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y, b.z < a.z ? b.z : a.z};
}
constexpr Vec3 sup(Vec3 a, Vec3 b) {
  return {b.x > a.x ? b.x : a.x, b.y > a.y ? b.y : a.y, b.z > a.z ? b.z : a.z};
}
inline Vec3 abs(Vec3 a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }
constexpr float norm_squared(Vec3 a) { return dot(a, a); }
inline float norm(Vec3 a) { return std::sqrt(norm_squared(a)); }
inline float distance(Point3 a, Point3 b) { return norm(a - b); }
constexpr float min_component(Vec3 a) { return a.x < a.y ? (a.x < a.z ? a.x : a.z) : (a.y < a.z ? a.y : a.z); }
constexpr float max_component(Vec3 a) { return a.x > a.y ? (a.x > a.z ? a.x : a.z) : (a.y > a.z ? a.y : a.z); }
// Index of the largest (smallest) component; the first one on ties.
constexpr int argmax(Vec3 a) { return a.x >= a.y ? (a.x >= a.z ? 0 : 2) : (a.y >= a.z ? 1 : 2); }
constexpr int argmin(Vec3 a) { return a.x <= a.y ? (a.x <= a.z ? 0 : 2) : (a.y <= a.z ? 1 : 2); }
inline bool is_finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// a / |a|; a zero vector gives NaN components, so callers that can meet one
// use try_normalize instead.
inline Vec3 normalize(Vec3 a) { return a / norm(a); }

// a / |a| when |a| > eps, otherwise false and `out` untouched.
inline bool try_normalize(Vec3 a, float eps, Vec3& out) {
  const float n = norm(a);
  if (!(n > eps)) return false;
  out = a / n;
  return true;
}

constexpr Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

// Two unit vectors orthogonal to the unit vector n and to each other
// (branchless basis; stable for every n, including n = -z).
inline void orthonormal_basis(Vec3 n, Vec3& t1, Vec3& t2) {
  const float s = std::copysign(1.f, n.z);
  const float a = -1.f / (s + n.z);
  const float b = n.x * n.y * a;
  t1 = {1.f + s * n.x * n.x * a, s * b, -s * n.x};
  t2 = {b, s + n.y * n.y * a, -n.y};
}

}  // namespace kelvo::geometry
