#pragma once
// Three-component single-precision vectors: Vec3 (12 bytes, for storage and
// vertex data) and Vec3A (16-byte aligned, for math-heavy records). Both share
// one template so their results are identical bit for bit.

#include <cmath>
#include <cstddef>

#include "fw/math/vec2.hpp"
#include "fw/math/vec_ops.hpp"
#include "fw/core/type_path.hpp"

namespace fw {

namespace detail {

template <std::size_t Align>
struct alignas(Align) Vec3Base : VecOps<Vec3Base<Align>, float, 3> {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  constexpr Vec3Base() noexcept = default;
  constexpr Vec3Base(float x_, float y_, float z_) noexcept : x(x_), y(y_), z(z_) {}
  constexpr Vec3Base(Vec2 xy, float z_) noexcept : x(xy.x), y(xy.y), z(z_) {}
  template <std::size_t B>
    requires(B != Align)
  explicit constexpr Vec3Base(const Vec3Base<B>& o) noexcept : x(o.x), y(o.y), z(o.z) {}

  constexpr float& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr const float& operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vec3Base cross(const Vec3Base& o) const noexcept {
    return {y * o.z - o.y * z, z * o.x - o.z * x, x * o.y - o.x * y};
  }
  constexpr Vec2 xy() const noexcept { return {x, y}; }
  constexpr Vec2 xz() const noexcept { return {x, z}; }

  // A unit vector orthogonal to this one (which must be unit length), with
  // no branch on the input beyond the sign of z; continuous except at z = 0.
  Vec3Base any_orthonormal_vector() const noexcept {
    const float sign = std::copysign(1.0f, z);
    const float a = -1.0f / (sign + z);
    const float b = x * y * a;
    return {1.0f + sign * x * x * a, sign * b, -sign * x};
  }
  // Any vector orthogonal to this one (not normalised).
  Vec3Base any_orthogonal_vector() const noexcept {
    if (std::abs(x) > std::abs(y)) return {-z, 0.0f, x};
    return {0.0f, z, -y};
  }
  // The part of self along o (o need not be unit length).
  constexpr Vec3Base project_onto(const Vec3Base& o) const noexcept {
    return o * (this->dot(o) / o.dot(o));
  }
  constexpr Vec3Base reject_from(const Vec3Base& o) const noexcept { return *this - project_onto(o); }
  float angle_between(const Vec3Base& o) const noexcept {
    const float d = this->dot(o) / std::sqrt(this->length_squared() * o.length_squared());
    return std::acos(d < -1.0f ? -1.0f : (d > 1.0f ? 1.0f : d));
  }

  static const Vec3Base ZERO, ONE, X, Y, Z, NEG_X, NEG_Y, NEG_Z;
};

template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::ZERO{0.0f, 0.0f, 0.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::ONE{1.0f, 1.0f, 1.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::X{1.0f, 0.0f, 0.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::Y{0.0f, 1.0f, 0.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::Z{0.0f, 0.0f, 1.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::NEG_X{-1.0f, 0.0f, 0.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::NEG_Y{0.0f, -1.0f, 0.0f};
template <std::size_t A> inline constexpr Vec3Base<A> Vec3Base<A>::NEG_Z{0.0f, 0.0f, -1.0f};

}  // namespace detail

using Vec3 = detail::Vec3Base<alignof(float)>;
using Vec3A = detail::Vec3Base<16>;

static_assert(sizeof(Vec3) == 12);
static_assert(sizeof(Vec3A) == 16 && alignof(Vec3A) == 16);


// Stable names for logs and reflection.
FW_TYPE_PATH(Vec3, "fw::math::Vec3")
FW_TYPE_PATH(Vec3A, "fw::math::Vec3A")

}  // namespace fw
