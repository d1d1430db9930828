#pragma once
// A signed span of time in whole nanoseconds (64 bits: about ±292 years).
// Conversions to seconds are spelt out because frame code compares them to
// the bit: as_secs_f32 is float(secs) + float(nanos) / 1e9f, not a single
// division.

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>

namespace fw {

class Duration {
public:
  constexpr Duration() = default;

  static constexpr Duration from_nanos(std::int64_t ns) { return Duration(ns); }
  static constexpr Duration from_micros(std::int64_t us) { return Duration(us * 1000); }
  static constexpr Duration from_millis(std::int64_t ms) { return Duration(ms * 1000000); }
  static constexpr Duration from_secs(std::int64_t s) { return Duration(s * 1000000000); }
  // Rounds to the nearest nanosecond (ties away from zero): 1/60 s is
  // 16,666,667 ns.
  static Duration from_secs_f64(double secs) { return Duration(static_cast<std::int64_t>(std::llround(secs * 1e9))); }
  static Duration from_secs_f32(float secs) { return from_secs_f64(static_cast<double>(secs)); }

  static constexpr Duration zero() { return Duration(0); }
  static constexpr Duration max() { return Duration(std::numeric_limits<std::int64_t>::max()); }

  constexpr std::int64_t as_nanos() const { return ns_; }
  constexpr std::int64_t as_micros() const { return ns_ / 1000; }
  constexpr std::int64_t as_millis() const { return ns_ / 1000000; }
  // Whole seconds, truncated toward zero; subsec_nanos has the same sign.
  constexpr std::int64_t secs() const { return ns_ / 1000000000; }
  constexpr std::int32_t subsec_nanos() const { return static_cast<std::int32_t>(ns_ % 1000000000); }
  float as_secs_f32() const { return static_cast<float>(secs()) + static_cast<float>(subsec_nanos()) / 1e9f; }
  double as_secs_f64() const { return static_cast<double>(secs()) + static_cast<double>(subsec_nanos()) / 1e9; }
  constexpr bool is_zero() const { return ns_ == 0; }

  constexpr Duration saturating_sub(Duration o) const {
    if (o.ns_ > 0 && ns_ < std::numeric_limits<std::int64_t>::min() + o.ns_)
      return Duration(std::numeric_limits<std::int64_t>::min());
    if (o.ns_ < 0 && ns_ > std::numeric_limits<std::int64_t>::max() + o.ns_) return max();
    return Duration(ns_ - o.ns_);
  }

  constexpr Duration operator+(Duration o) const { return Duration(ns_ + o.ns_); }
  constexpr Duration operator-(Duration o) const { return Duration(ns_ - o.ns_); }
  constexpr Duration operator-() const { return Duration(-ns_); }
  constexpr Duration operator*(std::int64_t k) const { return Duration(ns_ * k); }
  constexpr Duration operator/(std::int64_t k) const { return Duration(ns_ / k); }
  constexpr Duration& operator+=(Duration o) { ns_ += o.ns_; return *this; }
  constexpr Duration& operator-=(Duration o) { ns_ -= o.ns_; return *this; }
  Duration mul_f64(double k) const { return from_secs_f64(as_secs_f64() * k); }
  Duration mul_f32(float k) const { return from_secs_f64(static_cast<double>(as_secs_f32() * k)); }
  // Remainder with the sign of the dividend.
  constexpr Duration operator%(Duration o) const { return Duration(ns_ % o.ns_); }
  constexpr std::int64_t div_duration(Duration o) const { return ns_ / o.ns_; }

  friend constexpr auto operator<=>(Duration, Duration) = default;

private:
  constexpr explicit Duration(std::int64_t ns) : ns_(ns) {}
  std::int64_t ns_ = 0;
};

// Debug form: the largest unit that keeps an integer part, up to nine
// fractional digits without trailing zeros: 1.5s, 16.666667ms, 250µs, 7ns.
void fw_debug(std::string& out, Duration d);
void fw_display(std::string& out, Duration d);

}  // namespace fw
