#pragma once
// The box of a list of positions, as the city-mesh decoder and the ray-test
// meshes take it.
//
//   PositionBounds box;
//   if (!finite_position_bounds(positions, box)) return broken;   // a coordinate is NaN or infinite
//
// Pure and safe on any thread. Cost: one pass, two four-lane compares per
// point (and a second look at the list only when an extreme is exactly
// zero).

#include <cstddef>
#include <span>

#include "fw/math/vec3.hpp"

namespace kelvo::game::render_assets {

struct PositionBounds {
  fw::Vec3 min;
  fw::Vec3 max;
};

// The box one pass of `v < lo ? v : lo` (and `v > hi ? v : hi`) from the
// infinities gives, bit for bit: an extreme of exactly zero keeps the sign
// of the list's first zero. False when any coordinate is not finite (the
// box is then unspecified). An empty list gives the inverted infinite box.
bool finite_position_bounds(std::span<const fw::Vec3> positions, PositionBounds& bounds);

// Copies the positions of `out.size()` records `stride` bytes apart (three
// floats at the start of each; stride at least 16) into `out` and takes
// their box as above, in the same pass. False when any coordinate is not
// finite (the copy and the box are then unspecified).
bool copy_finite_positions(const std::byte* records, std::size_t stride, std::span<fw::Vec3> out,
                           PositionBounds& bounds);

}  // namespace kelvo::game::render_assets
