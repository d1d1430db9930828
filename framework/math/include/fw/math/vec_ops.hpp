/*
 * Supplies arithmetic, comparison, reductions, rounding and length operations to a vector type
 * that derives from it. The base holds no data: it casts itself to the derived type and reaches
 * components through that type's index operator. Binary operators work on a by-value copy of one
 * operand, compound assignments reuse them, and the length and normalising methods are built on
 * dot, so a change to one of these basic loops shows up in the results of the others.
 */
#pragma once
// Component-wise behaviour shared by every vector type. Each vector is a
// plain record with named fields (x, y, z, w) and an index operator; this base
// adds the arithmetic once so that all types round and order their sums the
// same way (left to right over the components).

#include <cmath>
#include <optional>

namespace fw::detail {

// D is the deriving type itself, S its scalar and N its component count. D must derive from this
// very instantiation, or the casts in self() are invalid; it also needs a default constructor and
// an operator[] that accepts 0 to N - 1.
template <class D, class S, int N>
struct VecOps {
  using Scalar = S;
  static constexpr int DIM = N;

  constexpr D& self() noexcept { return static_cast<D&>(*this); }
  constexpr const D& self() const noexcept { return static_cast<const D&>(*this); }

  // Starts from a default-constructed D, then overwrites every component.
  static constexpr D splat(S v) noexcept {
    D r{};
    for (int i = 0; i < N; ++i) r[i] = v;
    return r;
  }

  friend constexpr D operator+(D a, const D& b) noexcept {
    for (int i = 0; i < N; ++i) a[i] += b[i];
    return a;
  }
  friend constexpr D operator-(D a, const D& b) noexcept {
    for (int i = 0; i < N; ++i) a[i] -= b[i];
    return a;
  }
  // Component-wise product, not a dot or cross product: (1, 2) * (3, 4) gives (3, 8).
  friend constexpr D operator*(D a, const D& b) noexcept {
    for (int i = 0; i < N; ++i) a[i] *= b[i];
    return a;
  }
  friend constexpr D operator/(D a, const D& b) noexcept {
    for (int i = 0; i < N; ++i) a[i] /= b[i];
    return a;
  }
  friend constexpr D operator*(D a, S s) noexcept {
    for (int i = 0; i < N; ++i) a[i] *= s;
    return a;
  }
  friend constexpr D operator*(S s, D a) noexcept {
    for (int i = 0; i < N; ++i) a[i] = s * a[i];
    return a;
  }
  friend constexpr D operator/(D a, S s) noexcept {
    for (int i = 0; i < N; ++i) a[i] /= s;
    return a;
  }
  friend constexpr D operator+(D a, S s) noexcept {
    for (int i = 0; i < N; ++i) a[i] += s;
    return a;
  }
  friend constexpr D operator-(D a, S s) noexcept {
    for (int i = 0; i < N; ++i) a[i] -= s;
    return a;
  }
  friend constexpr D operator-(D a) noexcept {
    for (int i = 0; i < N; ++i) a[i] = -a[i];
    return a;
  }
  // Going through the binary operator keeps a += b identical in rounding to a = a + b, and makes a
  // += a well defined because the sum is complete before the assignment.
  friend constexpr D& operator+=(D& a, const D& b) noexcept { return a = a + b; }
  friend constexpr D& operator-=(D& a, const D& b) noexcept { return a = a - b; }
  friend constexpr D& operator*=(D& a, const D& b) noexcept { return a = a * b; }
  friend constexpr D& operator/=(D& a, const D& b) noexcept { return a = a / b; }
  friend constexpr D& operator*=(D& a, S s) noexcept { return a = a * s; }
  friend constexpr D& operator/=(D& a, S s) noexcept { return a = a / s; }
  // Exact comparison with float semantics: -0 equals 0, and a NaN component makes a vector unequal
  // even to itself.
  friend constexpr bool operator==(const D& a, const D& b) noexcept {
    for (int i = 0; i < N; ++i)
      if (!(a[i] == b[i])) return false;
    return true;
  }

  // Seeds the sum with the first product rather than zero, so the additions run strictly left to
  // right and a sum of negative zeros keeps its sign.
  constexpr S dot(const D& o) const noexcept {
    S r = self()[0] * o[0];
    for (int i = 1; i < N; ++i) r += self()[i] * o[i];
    return r;
  }
  constexpr S element_sum() const noexcept {
    S r = self()[0];
    for (int i = 1; i < N; ++i) r += self()[i];
    return r;
  }
  constexpr S element_product() const noexcept {
    S r = self()[0];
    for (int i = 1; i < N; ++i) r *= self()[i];
    return r;
  }
  // A NaN in component 0 stays, since no comparison with it is true, while a NaN in a later
  // component is skipped.
  constexpr S min_element() const noexcept {
    S r = self()[0];
    for (int i = 1; i < N; ++i) r = self()[i] < r ? self()[i] : r;
    return r;
  }
  constexpr S max_element() const noexcept {
    S r = self()[0];
    for (int i = 1; i < N; ++i) r = self()[i] > r ? self()[i] : r;
    return r;
  }
  // On a false comparison self's component is kept, so NaN in o is ignored but NaN in self
  // survives; max behaves the same way.
  constexpr D min(const D& o) const noexcept {
    D r = self();
    for (int i = 0; i < N; ++i) r[i] = o[i] < r[i] ? o[i] : r[i];
    return r;
  }
  constexpr D max(const D& o) const noexcept {
    D r = self();
    for (int i = 0; i < N; ++i) r[i] = o[i] > r[i] ? o[i] : r[i];
    return r;
  }
  // The upper bound is applied last and wins if the bounds cross: 5 with lo 8 and hi 3 becomes 8,
  // then 3.
  constexpr D clamp(const D& lo, const D& hi) const noexcept { return max(lo).min(hi); }
  D abs() const noexcept {
    D r = self();
    for (int i = 0; i < N; ++i) r[i] = std::abs(r[i]);
    return r;
  }
  D floor() const noexcept {
    D r = self();
    for (int i = 0; i < N; ++i) r[i] = std::floor(r[i]);
    return r;
  }
  D ceil() const noexcept {
    D r = self();
    for (int i = 0; i < N; ++i) r[i] = std::ceil(r[i]);
    return r;
  }
  // Halves go away from zero, as std::round does: 2.5 becomes 3 and -2.5 becomes -3.
  D round() const noexcept {
    D r = self();
    for (int i = 0; i < N; ++i) r[i] = std::round(r[i]);
    return r;
  }

  // Squares can overflow or underflow even when the components are finite, and length() inherits
  // that.
  constexpr S length_squared() const noexcept { return dot(self()); }
  S length() const noexcept { return std::sqrt(length_squared()); }
  S length_recip() const noexcept { return S{1} / length(); }
  S distance(const D& o) const noexcept { return (self() - o).length(); }
  constexpr S distance_squared(const D& o) const noexcept { return (self() - o).length_squared(); }

  bool is_finite() const noexcept {
    for (int i = 0; i < N; ++i)
      if (!std::isfinite(self()[i])) return false;
    return true;
  }
  bool is_nan() const noexcept {
    for (int i = 0; i < N; ++i)
      if (std::isnan(self()[i])) return true;
    return false;
  }
  // |length - 1| <= 2e-4, the tolerance used by debug checks of unit inputs.
  bool is_normalized() const noexcept { return std::abs(length_squared() - S{1}) <= S{2e-4}; }

  // No check: a zero vector gives NaN components. Multiplies by 1/length.
  D normalize() const noexcept { return self() * length_recip(); }
  // Uses the fallback when 1/length is not finite and positive.
  D normalize_or(const D& fallback) const noexcept {
    // A zero or underflowed length gives an infinite reciprocal, and an overflowed length gives 0;
    // the two tests below send both cases, and NaN, to the fallback.
    const S rcp = length_recip();
    if (std::isfinite(rcp) && rcp > S{0}) return self() * rcp;
    return fallback;
  }
  D normalize_or_zero() const noexcept { return normalize_or(D{}); }
  // Same acceptance test as normalize_or, but lets the caller tell a failed normalisation from a
  // real direction.
  std::optional<D> try_normalize() const noexcept {
    const S rcp = length_recip();
    if (std::isfinite(rcp) && rcp > S{0}) return self() * rcp;
    return std::nullopt;
  }

  // self + (o - self) * s.
  constexpr D lerp(const D& o, S s) const noexcept { return self() + (o - self()) * s; }
};

}  // namespace fw::detail
