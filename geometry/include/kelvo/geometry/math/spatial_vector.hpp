/*
 * Keeps two 3-vectors in one flat array, so the arithmetic runs as plain loops over a single
 * index, while from_parts, linear and angular convert to and from Vec3.
 */
#pragma once
// Six floats: linear part first, then angular. Velocities, forces and
// jacobian rows of rigid bodies and multibody links.

#include <array>

#include "kelvo/geometry/math/vec3.hpp"

namespace kelvo::geometry {

struct SpatialVector {
  std::array<float, 6> v{};

  static constexpr SpatialVector from_parts(Vec3 lin, Vec3 ang) {
    return {{lin.x, lin.y, lin.z, ang.x, ang.y, ang.z}};
  }
  // Returns a copy; to change a component in place, write through operator[].
  constexpr Vec3 linear() const { return {v[0], v[1], v[2]}; }
  constexpr Vec3 angular() const { return {v[3], v[4], v[5]}; }
  // Unchecked: i must be in 0..5, where 4 is the angular y.
  constexpr float operator[](int i) const { return v[static_cast<std::size_t>(i)]; }
  constexpr float& operator[](int i) { return v[static_cast<std::size_t>(i)]; }

  friend constexpr bool operator==(const SpatialVector&, const SpatialVector&) = default;
};

constexpr SpatialVector operator+(const SpatialVector& a, const SpatialVector& b) {
  SpatialVector r;
  for (int i = 0; i < 6; ++i) r[i] = a[i] + b[i];
  return r;
}
constexpr SpatialVector operator-(const SpatialVector& a, const SpatialVector& b) {
  SpatialVector r;
  for (int i = 0; i < 6; ++i) r[i] = a[i] - b[i];
  return r;
}
constexpr SpatialVector operator*(const SpatialVector& a, float s) {
  SpatialVector r;
  for (int i = 0; i < 6; ++i) r[i] = a[i] * s;
  return r;
}
// Sum in index order 0..5.
constexpr float dot(const SpatialVector& a, const SpatialVector& b) {
  // Both halves share one total, so force against velocity gives F·v + τ·ω; float addition is not
  // associative, so reordering the terms can change the last bits.
  float s = 0.f;
  for (int i = 0; i < 6; ++i) s += a[i] * b[i];
  return s;
}

}  // namespace kelvo::geometry
