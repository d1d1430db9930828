#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::garments::fit {

namespace {

constexpr float MM = 0.001f;
constexpr float PI = 3.14159265358979f;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Radius k (0..47) of ring r, bridged from its measured neighbours.
float bridged_radius_k(std::span<const std::int16_t, BODY_SURFACE_VALUES> table, std::size_t r, std::int32_t k) {
  const auto at = [&](std::int32_t i) {
    return table[r * SURFACE_RING_STRIDE + 2 + static_cast<std::size_t>(((i % 48) + 48) % 48)];
  };
  if (at(k) > 0) return static_cast<float>(at(k)) * MM;
  std::int32_t lo = k, hi = k;
  while (at(lo) <= 0 && k - lo < 48) --lo;
  while (at(hi) <= 0 && hi - k < 48) ++hi;
  if (at(lo) <= 0 || at(hi) <= 0) return 0.0f;
  const float t = static_cast<float>(k - lo) / static_cast<float>(hi - lo);
  return lerp(static_cast<float>(at(lo)), static_cast<float>(at(hi)), t) * MM;
}

fw::Vec3 unit_or(fw::Vec3 v, fw::Vec3 fallback) {
  const float l = v.length();
  return l > 1e-6f ? v * (1.0f / l) : fallback;
}

}  // namespace

float bridged_ring_radius(std::span<const std::int16_t, BODY_SURFACE_VALUES> table, std::size_t r, float f,
                          float a) noexcept {
  const std::size_t r1 = std::min(r + 1, SURFACE_RINGS - 1);
  const float sector = a * 48.0f / (2.0f * PI);
  const auto k = static_cast<std::int32_t>(std::floor(sector));
  const float fa = sector - static_cast<float>(k);
  const auto radius = [&](std::size_t ring) {
    return lerp(bridged_radius_k(table, ring, k), bridged_radius_k(table, ring, k + 1), fa);
  };
  return lerp(radius(r), radius(r1), f);
}

TorsoSurfaceAt torso_surface_at(const FitBody& body, fw::Vec3 p, float h) noexcept {
  TorsoSurfaceAt s;
  const float rings = (h - 0.83f) / 0.015f;
  if (!(rings >= 0.0f && rings <= static_cast<float>(SURFACE_TORSO_RINGS - 1))) return s;
  const auto r = std::min(static_cast<std::size_t>(rings), SURFACE_TORSO_RINGS - 2);
  const float f = rings - static_cast<float>(r);
  const auto table = body_surface(body.is_female());
  const auto centre = [&](std::size_t i) {
    return lerp(static_cast<float>(table[r * SURFACE_RING_STRIDE + i]),
                static_cast<float>(table[(r + 1) * SURFACE_RING_STRIDE + i]), f) *
           MM;
  };
  s.centre_x = centre(0);
  s.centre_z = centre(1);
  const float dx = p.x - s.centre_x, dz = p.z - s.centre_z;
  s.distance = std::sqrt(dx * dx + dz * dz);
  float a = std::atan2(dx, dz);
  if (a < 0.0f) a += 2.0f * PI;
  s.radius = bridged_ring_radius(table, r, f, a);
  s.in_rings = s.radius > 0.0f;
  return s;
}

ArmFrame arm_frame_at(const FitBody& body, float t, float side) noexcept {
  const auto centre = [&](float at) {
    const ArmSection a = arm_section_at(body, at, side);
    return fw::Vec3{a.centre_x, a.centre_y, a.centre_z};
  };
  const ArmSection a = arm_section_at(body, t, side);
  ArmFrame f;
  f.t = t;
  f.centre = {a.centre_x, a.centre_y, a.centre_z};
  f.radius_a = a.radius_a;
  f.radius_b = a.radius_b;
  f.direction = unit_or(centre(std::min(t + 0.01f, 1.05f)) - centre(std::max(t - 0.01f, 0.0f)), {0.0f, -1.0f, 0.0f});
  const fw::Vec3 z{0.0f, 0.0f, 1.0f};
  f.u = unit_or(z - f.direction * z.dot(f.direction), {0.0f, 0.0f, 1.0f});
  f.w = unit_or(f.direction.cross(f.u), {1.0f, 0.0f, 0.0f});
  return f;
}

ArmOffset arm_offset(const FitBody& body, fw::Vec3 p, float side, float t_max) noexcept {
  // Every 0.05 along the arm, then every 0.01 round the nearest: the centre
  // line bends little over 0.05, so the two agree with one search every
  // 0.01 at a third of the lookups.
  float best_t = 0.0f, best = 1e30f;
  const auto try_t = [&](float t) {
    const ArmSection a = arm_section_at(body, t, side);
    const fw::Vec3 d = p - fw::Vec3{a.centre_x, a.centre_y, a.centre_z};
    if (d.length_squared() < best) best = d.length_squared(), best_t = t;
  };
  const int steps = static_cast<int>(std::lround(t_max / 0.01f));
  for (int i = 0; i <= steps; i += 5) try_t(0.01f * static_cast<float>(i));
  const int around = static_cast<int>(std::lround(best_t / 0.01f));
  for (int i = std::max(around - 4, 0); i <= std::min(around + 4, steps); ++i) try_t(0.01f * static_cast<float>(i));
  ArmOffset o;
  o.frame = arm_frame_at(body, best_t, side);
  const fw::Vec3 d = p - o.frame.centre;
  // The sampled centre is within half a step of the nearest: only at the
  // shoulder ring, the end of the tube, does the part along the arm count.
  o.along = best_t > 0.0f ? 0.0f : -d.dot(o.frame.direction);
  o.offset = d - o.frame.direction * d.dot(o.frame.direction);
  o.distance = o.offset.length();
  const float cu = o.distance > 1e-6f ? o.offset.dot(o.frame.u) / o.distance : 1.0f;
  const float cw = o.distance > 1e-6f ? o.offset.dot(o.frame.w) / o.distance : 0.0f;
  const float ia = cu / o.frame.radius_a, ib = cw / o.frame.radius_b;
  o.radius = 1.0f / std::sqrt(ia * ia + ib * ib);
  return o;
}

}  // namespace kelvo::garments::fit
