/*
 * Pins down duration rounding, splitting and debug text, along with instant arithmetic and the
 * unit of the system clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "fw/core/duration.hpp"
#include "fw/core/instant.hpp"
#include "fw/core/text.hpp"

namespace {

TEST(Duration, conversions_and_debug_form) {
  // A 60th of a second is 16666666.67 ns, so the conversion must round, not truncate.
  EXPECT_EQ(fw::Duration::from_secs_f64(1.0 / 60.0).as_nanos(), 16666667);
  EXPECT_EQ(fw::Duration::from_secs_f64(1.0 / 64.0).as_nanos(), 15625000);
  const auto d = fw::Duration::from_nanos(2'500'000'001);
  EXPECT_EQ(d.secs(), 2);
  EXPECT_EQ(d.subsec_nanos(), 500000001);
  EXPECT_EQ(d.as_secs_f32(), 2.0f + 500000001.0f / 1e9f);
  EXPECT_EQ(fw::debug(fw::Duration::from_millis(1500)), "1.5s");
  EXPECT_EQ(fw::debug(fw::Duration::from_nanos(16666667)), "16.666667ms");
  // The two bytes are the micro sign in UTF-8.
  EXPECT_EQ(fw::debug(fw::Duration::from_micros(250)), "250\xC2\xB5s");
  EXPECT_EQ(fw::debug(fw::Duration::from_nanos(7)), "7ns");
  EXPECT_EQ(fw::debug(fw::Duration::zero()), "0ns");
  const auto t0 = fw::Instant::from_raw_nanos(100);
  EXPECT_EQ((t0 + fw::Duration::from_nanos(50)).duration_since(t0).as_nanos(), 50);
  // Subtracting a later instant gives zero, not a negative duration.
  EXPECT_EQ(t0.duration_since(t0 + fw::Duration::from_nanos(1)), fw::Duration::zero());
  // A clock value in seconds would be about a thousand times smaller and fail.
  EXPECT_GT(fw::system_time_unix_ms(), 1'600'000'000'000);
}

}  // namespace
