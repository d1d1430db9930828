/*
 * Supplies small integer vectors and the boolean masks that comparing vectors yields. The vector
 * templates hold only storage, constructors and indexing, and pass themselves to VecOps as its
 * derived type. The comparison functions walk V::DIM components through operator[] and fill a
 * BVec, which callers then reduce with all() or any().
 */
#pragma once
// Integer and boolean vectors: IVec (i32), UVec (u32), BVec (component masks).

#include <cstdint>

#include "fw/math/vec_ops.hpp"

namespace fw {

namespace detail {

template <class S>
struct IntVec2 : VecOps<IntVec2<S>, S, 2> {
  S x{}, y{};
  constexpr IntVec2() noexcept = default;
  // Needed because the struct has a base class: plain aggregate initialisation would hand the
  // first value to the base instead of x.
  constexpr IntVec2(S x_, S y_) noexcept : x(x_), y(y_) {}
  // No range check: an index other than 0 yields y.
  constexpr S& operator[](int i) noexcept { return i == 0 ? x : y; }
  constexpr const S& operator[](int i) const noexcept { return i == 0 ? x : y; }
};

template <class S>
struct IntVec3 : VecOps<IntVec3<S>, S, 3> {
  S x{}, y{}, z{};
  constexpr IntVec3() noexcept = default;
  constexpr IntVec3(S x_, S y_, S z_) noexcept : x(x_), y(y_), z(z_) {}
  // Out-of-range indices, negative ones included, fall through to z.
  constexpr S& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr const S& operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }
};

template <class S>
struct IntVec4 : VecOps<IntVec4<S>, S, 4> {
  S x{}, y{}, z{}, w{};
  constexpr IntVec4() noexcept = default;
  constexpr IntVec4(S x_, S y_, S z_, S w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
  constexpr S& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  constexpr const S& operator[](int i) const noexcept {
    return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w));
  }
};

}  // namespace detail

using IVec2 = detail::IntVec2<std::int32_t>;
using IVec3 = detail::IntVec3<std::int32_t>;
using IVec4 = detail::IntVec4<std::int32_t>;
using UVec2 = detail::IntVec2<std::uint32_t>;
using UVec3 = detail::IntVec3<std::uint32_t>;
using UVec4 = detail::IntVec4<std::uint32_t>;

// A mask of N booleans, the result of component-wise comparisons.
template <int N>
struct BVec {
  // Starts all false, so a mask is well defined before a comparison fills it.
  bool v[N] = {};
  // Plain array access, so unlike the vectors an index outside [0, N) is undefined behaviour.
  constexpr bool& operator[](int i) noexcept { return v[i]; }
  constexpr const bool& operator[](int i) const noexcept { return v[i]; }
  constexpr bool all() const noexcept {
    for (int i = 0; i < N; ++i)
      if (!v[i]) return false;
    return true;
  }
  constexpr bool any() const noexcept {
    for (int i = 0; i < N; ++i)
      if (v[i]) return true;
    return false;
  }
  friend constexpr bool operator==(const BVec&, const BVec&) noexcept = default;
};
using BVec2 = BVec<2>;
using BVec3 = BVec<3>;
using BVec4 = BVec<4>;

// Component-wise comparisons of any two vectors of one type.
template <class V>
constexpr BVec<V::DIM> cmplt(const V& a, const V& b) noexcept {
  BVec<V::DIM> r;
  for (int i = 0; i < V::DIM; ++i) r[i] = a[i] < b[i];
  return r;
}
template <class V>
constexpr BVec<V::DIM> cmple(const V& a, const V& b) noexcept {
  BVec<V::DIM> r;
  for (int i = 0; i < V::DIM; ++i) r[i] = a[i] <= b[i];
  return r;
}
// Exact equality with no tolerance. With floating-point components a NaN lane is false here and in
// cmplt and cmple, so a negated mask is not the opposite comparison.
template <class V>
constexpr BVec<V::DIM> cmpeq(const V& a, const V& b) noexcept {
  BVec<V::DIM> r;
  for (int i = 0; i < V::DIM; ++i) r[i] = a[i] == b[i];
  return r;
}

}  // namespace fw
