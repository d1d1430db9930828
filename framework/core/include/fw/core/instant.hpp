#pragma once
// Points on the monotonic clock, and the wall clock.

#include <chrono>
#include <compare>
#include <cstdint>

#include "fw/core/duration.hpp"

namespace fw {

class Instant {
public:
  constexpr Instant() = default;

  static Instant now() {
    return Instant(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
  }
  // For tests and for clocks driven by hand: a point at a fixed offset from
  // the clock's origin.
  static constexpr Instant from_raw_nanos(std::int64_t ns) { return Instant(ns); }
  constexpr std::int64_t raw_nanos() const { return ns_; }

  // Zero when `earlier` is later than this instant.
  constexpr Duration duration_since(Instant earlier) const {
    return ns_ > earlier.ns_ ? Duration::from_nanos(ns_ - earlier.ns_) : Duration::zero();
  }
  Duration elapsed() const { return now().duration_since(*this); }

  constexpr Instant operator+(Duration d) const { return Instant(ns_ + d.as_nanos()); }
  constexpr Instant operator-(Duration d) const { return Instant(ns_ - d.as_nanos()); }
  constexpr Instant& operator+=(Duration d) { ns_ += d.as_nanos(); return *this; }
  // Signed difference.
  constexpr Duration operator-(Instant o) const { return Duration::from_nanos(ns_ - o.ns_); }

  friend constexpr auto operator<=>(Instant, Instant) = default;

private:
  constexpr explicit Instant(std::int64_t ns) : ns_(ns) {}
  std::int64_t ns_ = 0;
};

// Milliseconds since 1970-01-01 UTC from the wall clock (which can jump).
inline std::int64_t system_time_unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace fw
