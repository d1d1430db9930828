#pragma once
// Box frames as the pair update builds them: box 1 at the identity (its
// aligned fast path), box 2 placed by the pose of box 2 in box 1's space.

#include <random>

#include "../src/contact/convex_core.hpp"

namespace kelvo::geometry::test {

inline detail::BoxFrame identity_frame(Vec3 h) {
  return {{}, {Vec3::unit_x(), Vec3::unit_y(), Vec3::unit_z()}, {h.x, h.y, h.z}, true};
}

inline detail::BoxFrame placed_frame(const Isometry& pose, Vec3 h) {
  return {pose.translation,
          {pose.rotation.rotate(Vec3::unit_x()), pose.rotation.rotate(Vec3::unit_y()), pose.rotation.rotate(Vec3::unit_z())},
          {h.x, h.y, h.z}};
}

// The pose of a neighbour of a unit box in a packed block, moved a few
// centimetres: across a face, an edge or a corner by `trial` % 3, every
// fourth on the grid across the other axes (its face borders on box 1's)
// and every eighth of those not turned either, features that meet exactly.
inline Isometry block_neighbour_pose(int trial, std::mt19937& rng) {
  std::uniform_real_distribution<float> shift(-0.08f, 0.08f), tilt(-0.03f, 0.03f), gap(0.f, 0.03f);
  const int kind = trial % 3;
  const bool on_grid = trial % 4 == 0;
  Vec3 t{shift(rng), shift(rng), shift(rng)};
  if (on_grid) t = {};
  for (int k = 0; k <= kind; ++k) t[k] = (trial & (8 << k)) != 0 ? -(1.f + gap(rng)) : 1.f + gap(rng);
  const Quat turn = on_grid && trial % 8 == 0 ? Quat::identity() : Quat::from_scaled_axis({tilt(rng), tilt(rng), tilt(rng)});
  return {turn, t};
}

}  // namespace kelvo::geometry::test
