// The projection match: identical bytes, focal-scale changes with and
// without the marker, the near plane, orthographic shapes and signed zeros.

#include "kelvo/lit_renderer/grass_history/continuous_lens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo::lit_renderer::grass_history {
namespace {

// Overwrites the vertical scale alone, so two results with the same near plane differ in that
// single element.
fw::Mat4 reverse_infinite(float scale_y, float near = 0.1f) {
  fw::Mat4 m = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, near);
  m.y_axis.y = scale_y;
  return m;
}

TEST(ContinuousLens, rows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  fw::Mat4 with_nan = reverse_infinite(1.5f);
  // NaN is unequal to itself, so the identical row can match only if the matrices are compared by
  // their bytes.
  with_nan.z_axis.x = nan;
  // An orthographic pair that differs in one scale. It must not match even with lens changes
  // allowed, as the exception is for perspective shapes.
  fw::Mat4 ortho = fw::Mat4::IDENTITY;
  ortho.x_axis.x = 0.5f;
  fw::Mat4 ortho_wider = ortho;
  ortho_wider.x_axis.x = 0.6f;
  fw::Mat4 neg_zero_p = reverse_infinite(1.5f), neg_zero_c = reverse_infinite(1.6f);
  // -0.0f equals 0.0f as a number but has another sign bit. With the sign in one matrix the row
  // must fail; with it in both, the vertical scale is again the only difference.
  neg_zero_p.x_axis.y = -0.0f;  // element 1
  fw::Mat4 neg_zero_both = neg_zero_c;
  neg_zero_both.x_axis.y = -0.0f;
  struct Row {
    const char* what;
    fw::Mat4 p, c;
    bool allow, match;
  };
  const Row rows[] = {
      {"identical, no lens change", reverse_infinite(1.5f), reverse_infinite(1.5f), false, true},
      {"identical with NaN", with_nan, with_nan, false, true},
      {"vertical scale 1.5 -> 1.6 allowed", reverse_infinite(1.5f), reverse_infinite(1.6f), true, true},
      {"vertical scale 1.5 -> 1.6 not allowed", reverse_infinite(1.5f), reverse_infinite(1.6f), false, false},
      {"near plane changes", reverse_infinite(1.5f, 0.1f), reverse_infinite(1.5f, 0.2f), true, false},
      {"orthographic scale change", ortho, ortho_wider, true, false},
      {"orthographic identical", ortho, ortho, false, true},
      {"negative zero only in P", neg_zero_p, neg_zero_c, true, false},
      {"negative zero in both", neg_zero_p, neg_zero_both, true, true},
  };
  for (const Row& r : rows) EXPECT_EQ(matches_continuous_lens(r.p, r.c, r.allow), r.match) << r.what;
}

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
