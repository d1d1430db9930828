/*
 * Two independent helpers: one moves a mesh vertex and its normal by a dent function, the other
 * collects the surface name under each wheel, and both get outside data through callbacks and keep
 * no state.
 */
#include "kelvo/game/vehicle/vehicle_items.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::game::vehicle {

DeformedVertex deform_vertex(fw::Vec3 rest_position, fw::Vec3 rest_normal,
                             const std::function<fw::Vec3(fw::Vec3)>& dent_offset) {
  const fw::Vec3 n = rest_normal;
  // Giving s the sign of n.z keeps s + n.z away from zero for a unit normal. The tangents t1 and
  // t2 then satisfy t1 x t2 = n; for n = (0, 0, 1) they are the x and y axes.
  const float s = std::signbit(n.z) ? -1.0f : 1.0f;
  const float a = -1.0f / (s + n.z);
  const float b = n.x * n.y * a;
  const fw::Vec3 t1{1.0f + s * n.x * n.x * a, s * b, -s * n.x};
  const fw::Vec3 t2{b, s + n.y * n.y * a, -n.y};
  constexpr float step = 0.008f;
  const fw::Vec3 here = rest_position + dent_offset(rest_position);
  const fw::Vec3 p1 = rest_position + t1 * step;
  const fw::Vec3 p2 = rest_position + t2 * step;
  const fw::Vec3 d1 = p1 + dent_offset(p1) - here;
  const fw::Vec3 d2 = p2 + dent_offset(p2) - here;
  const fw::Vec3 c = d1.cross(d2);
  const float recip = 1.0f / std::sqrt(c.dot(c));
  // Collapsed or parallel tangents make c zero and recip infinite, so the rest normal is kept.
  const fw::Vec3 normal = recip > 0.0f && std::isfinite(recip) ? c * recip : rest_normal;
  return {here, normal};
}

std::vector<std::string> wheel_surfaces(fw::Vec3 car_position, const fw::Quat& car_rotation,
                                        std::span<const fw::Vec3> wheel_offsets, const std::array<float, 4>& heights,
                                        const std::function<std::string(fw::Vec3)>& surface_at) {
  std::vector<std::string> out;
  const std::size_t count = std::min(wheel_offsets.size(), heights.size());
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const fw::Vec3 at = car_position + car_rotation * wheel_offsets[i];
    out.push_back(surface_at(fw::Vec3{at.x, heights[i], at.z}));
  }
  return out;
}

}  // namespace kelvo::game::vehicle
