#pragma once
// Whether a view's projection continues from the previous frame's.
//
// Identical bytes always match. Otherwise, only with `allow_lens_change`
// (the view carries GrassHistoryContinuousLens and so did the previous
// frame's camera) may the two focal scales (elements 0 and 5, column-major)
// differ, and only between finite perspective projections of the expected
// shape (zeros where a symmetric perspective has them, element 11 = -1,
// element 10 >= 0, element 14 > 0, positive scales); every other element
// must keep its exact bit pattern.

#include "fw/math/mat4.hpp"

namespace kelvo::lit_renderer::grass_history {

bool matches_continuous_lens(const fw::Mat4& previous, const fw::Mat4& current, bool allow_lens_change);

}  // namespace kelvo::lit_renderer::grass_history
