#pragma once
// Floating-point rules shared by the whole project: saturating float-to-int
// casts, the IEEE total order, a sortable float key, NaN-ignoring min/max and
// rounding. Two code paths that must agree bit for bit call these, never a
// local variant.

#include <bit>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>

namespace fw {

namespace detail {
// 2^digits of I in F: exactly representable, the first value past I's max.
template <std::integral I, std::floating_point F>
consteval F past_integer_max() noexcept {
  F past_max = F{1};
  for (int i = 0; i < std::numeric_limits<I>::digits; ++i) past_max *= F{2};
  return past_max;
}
}  // namespace detail

// Float to integer without undefined behaviour: NaN gives 0, values at or
// beyond the range clamp to the limit, everything else truncates toward zero.
// The limit is a compile-time constant, so a call costs two compares.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) noexcept {
  if (value != value) return I{0};
  constexpr F past_max = detail::past_integer_max<I, F>();
  if (value >= past_max) return std::numeric_limits<I>::max();
  if constexpr (std::is_signed_v<I>) {
    const F min = -past_max;  // -2^digits is the exact minimum
    if (value <= min) return std::numeric_limits<I>::min();
  } else {
    if (value <= F{0}) return I{0};
  }
  return static_cast<I>(value);
}

namespace detail {
inline constexpr std::int32_t total_key(float v) noexcept {
  auto i = std::bit_cast<std::int32_t>(v);
  // Negative values have their magnitude bits flipped so that the signed
  // integer order equals the IEEE total order.
  i ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
  return i;
}
inline constexpr std::int64_t total_key(double v) noexcept {
  auto i = std::bit_cast<std::int64_t>(v);
  i ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
  return i;
}
}  // namespace detail

// IEEE 754 totalOrder: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline constexpr std::strong_ordering total_cmp(float a, float b) noexcept {
  return detail::total_key(a) <=> detail::total_key(b);
}
inline constexpr std::strong_ordering total_cmp(double a, double b) noexcept {
  return detail::total_key(a) <=> detail::total_key(b);
}
// Comparator for std::sort / std::stable_sort under the total order.
struct TotalLess {
  template <std::floating_point F>
  constexpr bool operator()(F a, F b) const noexcept { return total_cmp(a, b) < 0; }
};

// A float usable as an ordered key: NaN equals NaN and sorts below every
// number, -0 equals +0. Cheap enough for sort keys of render phases.
struct FloatOrd {
  float value = 0.0f;

  friend constexpr std::strong_ordering operator<=>(FloatOrd a, FloatOrd b) noexcept {
    const bool an = a.value != a.value;
    const bool bn = b.value != b.value;
    if (an || bn) {
      if (an && bn) return std::strong_ordering::equal;
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.value < b.value) return std::strong_ordering::less;
    if (a.value > b.value) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
  friend constexpr bool operator==(FloatOrd a, FloatOrd b) noexcept {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

// Maximum / minimum that ignore a NaN operand (NaN only when both are NaN).
// Between -0 and +0 the first operand wins.
inline constexpr float fmax(float a, float b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? b : a;
}
inline constexpr float fmin(float a, float b) noexcept {
  if (a != a) return b;
  if (b != b) return a;
  return b < a ? b : a;
}

// Round half away from zero (2.5 -> 3, -2.5 -> -3).
inline float round_half_away(float v) noexcept { return std::round(v); }
inline double round_half_away(double v) noexcept { return std::round(v); }

}  // namespace fw

template <>
struct std::hash<fw::FloatOrd> {
  std::size_t operator()(fw::FloatOrd f) const noexcept {
    // Equal keys must hash equal: fold -0 onto +0 and every NaN onto one.
    float v = f.value;
    if (v != v) v = std::numeric_limits<float>::quiet_NaN();
    if (v == 0.0f) v = 0.0f;
    return std::hash<std::uint32_t>{}(std::bit_cast<std::uint32_t>(v));
  }
};
