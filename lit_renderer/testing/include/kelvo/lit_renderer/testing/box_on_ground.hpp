#pragma once
// The test scene of the depth-march GPU checks: an axis-aligned box standing
// on a ground plane, seen by a perspective camera at the origin looking down
// -z. Each pixel's camera ray is traced to the nearer of the two; beyond 40 m
// (or above the horizon) it sees sky.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "kelvo/render/view/view_uniforms.hpp"

namespace kelvo::lit_renderer::testing {

struct BoxOnGround {
  float ground_y = -1.0f;
  float lo[3] = {0, 0, 0};
  float hi[3] = {0, 0, 0};
};

struct GroundOrBoxHit {
  float t = 0;  // along the unnormalised ray (x, y, -1): the view depth
  bool box = false;
  float position[3] = {0, 0, 0};  // in view (and world) space
};

// The pixel (x, y) of a width × height image under a vertical focal length
// `focal` (1 / tan(fov / 2)).
inline std::optional<GroundOrBoxHit> trace_box_on_ground(const BoxOnGround& s, std::uint32_t x, std::uint32_t y,
                                                         std::uint32_t width, std::uint32_t height, float focal) {
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const float nx = (static_cast<float>(x) + 0.5f) / static_cast<float>(width) * 2.0f - 1.0f;
  const float ny = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height) * 2.0f;
  const float d[3] = {nx * aspect / focal, ny / focal, -1.0f};
  float ground = 1e30f;
  if (d[1] < 0.0f) ground = s.ground_y / d[1];
  float t0 = 0.0f, t1 = 1e30f;
  bool box = true;
  for (int a = 0; a < 3 && box; ++a) {
    const float ta = s.lo[a] / d[a], tb = s.hi[a] / d[a];
    t0 = std::max(t0, std::min(ta, tb));
    t1 = std::min(t1, std::max(ta, tb));
    box = t0 <= t1;
  }
  const bool on_box = box && t0 < ground;
  const float t = on_box ? t0 : ground;
  if (t >= 1e29f || t > 40.0f) return std::nullopt;
  return GroundOrBoxHit{t, on_box, {d[0] * t, d[1] * t, d[2] * t}};
}

// The camera's view record: reverse-Z infinite perspective of `focal` and
// near distance `near` over a width × height viewport, view = world,
// exposure 1.
inline render::ViewUniform box_on_ground_view(std::uint32_t width, std::uint32_t height, float focal, float near) {
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  const fw::Mat4 clip_from_view =
      fw::Mat4::from_cols({focal / aspect, 0, 0, 0}, {0, focal, 0, 0}, {0, 0, 0, -1}, {0, 0, near, 0});
  render::ViewUniform v;
  v.clip_from_world = v.unjittered_clip_from_world = v.clip_from_view = clip_from_view;
  v.world_from_clip = v.view_from_clip = clip_from_view.inverse();
  v.world_from_view = v.view_from_world = fw::Mat4::IDENTITY;
  v.exposure = 1.0f;
  v.viewport = v.main_pass_viewport = fw::Vec4{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)};
  return v;
}

}  // namespace kelvo::lit_renderer::testing
