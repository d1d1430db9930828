#pragma once
// Box frames as the pair update builds them: box 1 at the identity (its
// aligned fast path), box 2 placed by the pose of box 2 in box 1's space.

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

}  // namespace kelvo::geometry::test
