#pragma once
// The point characters and their hair measure distances from: the active 3D
// camera with the lowest order (the first met on a tie). Character tiers and
// hair levels both use it, so they agree on which camera counts.

#include <cstdint>
#include <optional>
#include <tuple>

#include "fw/ecs/query.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/camera.hpp"
#include "fw/transform/global_transform.hpp"

namespace kelvo::digitaltwin::scan_character {

using ViewCameraQuery = fw::Query<std::tuple<const fw::Camera&, const fw::GlobalTransform&>, fw::With<fw::Camera3d>>;

// None without an active 3D camera.
inline std::optional<fw::Vec3> reference_view_point(ViewCameraQuery& cameras) {
  std::optional<fw::Vec3> point;
  std::int32_t best = 0;
  cameras.for_each([&](const fw::Camera& camera, const fw::GlobalTransform& transform) {
    if (!camera.is_active) return;
    if (point && camera.order >= best) return;
    best = camera.order;
    point = transform.translation();
  });
  return point;
}

}  // namespace kelvo::digitaltwin::scan_character
