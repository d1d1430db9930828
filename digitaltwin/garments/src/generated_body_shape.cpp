#include "kelvo/digitaltwin/garments/generated_body_shape.hpp"

#include <algorithm>
#include <array>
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

namespace {

// The bridged surface of rings r, r + 1 at fraction f towards p: their
// centre, the radius that way and p's distance from the centre.
TorsoSurfaceAt ring_surface_at(std::span<const std::int16_t, BODY_SURFACE_VALUES> table, std::size_t r, float f,
                               fw::Vec3 p) noexcept {
  TorsoSurfaceAt s;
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

}  // namespace

TorsoSurfaceAt torso_surface_at(const FitBody& body, fw::Vec3 p, float h) noexcept {
  TorsoSurfaceAt s;
  const float rings = (h - 0.83f) / 0.015f;
  if (!(rings >= 0.0f && rings <= static_cast<float>(SURFACE_TORSO_RINGS - 1))) return s;
  const auto r = std::min(static_cast<std::size_t>(rings), SURFACE_TORSO_RINGS - 2);
  const float f = rings - static_cast<float>(r);
  return ring_surface_at(body_surface(body.is_female()), r, f, p);
}

namespace {

// The polar radius of the ellipse (half width rx in x, half depth rz in z)
// towards (dx, dz).
float ellipse_radius(float rx, float rz, float dx, float dz) noexcept {
  const float d = std::sqrt(dx * dx + dz * dz);
  if (!(d > 1e-6f)) return std::min(rx, rz);
  const float sx = dx / d / rx, sz = dz / d / rz;
  return 1.0f / std::sqrt(sx * sx + sz * sz);
}

// The outline's loop at male-scale height h (an ellipse about x = 0) as a
// surface point towards p.
TorsoSurfaceAt outline_surface_at(const FitBody& body, fw::Vec3 p, float h) noexcept {
  const BodyOutline o = body_outline_at(body, h);
  TorsoSurfaceAt s;
  s.centre_x = 0.0f;
  s.centre_z = 0.5f * (o.back_z + o.front_z);
  const float dx = p.x - s.centre_x, dz = p.z - s.centre_z;
  s.distance = std::sqrt(dx * dx + dz * dz);
  s.radius = ellipse_radius(o.half_width, 0.5f * (o.front_z - o.back_z), dx, dz);
  s.in_rings = s.radius > 0.0f;
  return s;
}

// Two loops' surfaces towards p blended by t (their centres and radii).
TorsoSurfaceAt blend_surfaces(const TorsoSurfaceAt& a, const TorsoSurfaceAt& b, fw::Vec3 p, float t) noexcept {
  if (!a.in_rings || !b.in_rings) return {};
  TorsoSurfaceAt s;
  s.centre_x = lerp(a.centre_x, b.centre_x, t);
  s.centre_z = lerp(a.centre_z, b.centre_z, t);
  s.distance = std::hypot(p.x - s.centre_x, p.z - s.centre_z);
  s.radius = lerp(a.radius, b.radius, t);
  s.in_rings = s.radius > 0.0f;
  return s;
}

}  // namespace

TorsoSurfaceAt generated_torso_at(const FitBody& body, fw::Vec3 p, float h) noexcept {
  constexpr float TOP_RING = 0.83f + 0.015f * static_cast<float>(SURFACE_TORSO_RINGS - 1);
  if (!(h >= 0.75f && h <= 1.44f)) return {};
  if (h >= 0.83f && h <= TOP_RING) return torso_surface_at(body, p, h);
  if (h < 0.79f) return blend_surfaces(outline_surface_at(body, p, 0.75f), outline_surface_at(body, p, 0.79f), p,
                                       (h - 0.75f) / 0.04f);
  if (h < 0.83f) return blend_surfaces(outline_surface_at(body, p, 0.79f), torso_surface_at(body, p, 0.83f), p,
                                       (h - 0.79f) / 0.04f);
  return blend_surfaces(torso_surface_at(body, p, TOP_RING), outline_surface_at(body, p, 1.44f), p,
                        (h - TOP_RING) / (1.44f - TOP_RING));
}

float shoulder_field_top(const FitBody& body, float x, float z) noexcept {
  const auto table = body_surface(body.is_female());
  const float gx = std::max((std::abs(x) - 0.065f) / 0.0075f, 0.0f), gy = (z + 0.115f) / 0.0075f;
  if (!(gx <= 14.0f) || !(gy >= 0.0f && gy <= 36.0f)) return -1.0f;
  const auto i = std::min(static_cast<std::size_t>(gx), std::size_t{13});
  const auto j = std::min(static_cast<std::size_t>(gy), std::size_t{35});
  const auto at = [&](std::size_t a, std::size_t b) {
    return static_cast<float>(table[SURFACE_SHOULDER_START + b * 15 + a]);
  };
  const float v00 = at(i, j), v10 = at(i + 1, j), v01 = at(i, j + 1), v11 = at(i + 1, j + 1);
  if (v00 <= 0.0f || v10 <= 0.0f || v01 <= 0.0f || v11 <= 0.0f) return -1.0f;
  const float fx = gx - static_cast<float>(i), fy = gy - static_cast<float>(j);
  return lerp(lerp(v00, v10, fx), lerp(v01, v11, fx), fy) * MM;
}

TorsoSurfaceAt generated_leg_at(const FitBody& body, fw::Vec3 p, float h, float side) noexcept {
  // The leg's open end at the ankle read from 5 mm under it.
  if (!(h >= 0.07f && h <= 0.8f)) return {};
  h = std::max(h, 0.075f);
  const auto table = body_surface(body.is_female());
  const std::size_t base = side < 0.0f ? SURFACE_LEG_NEG_RING : SURFACE_LEG_POS_RING;
  const auto ring_at = [&](float hh) {
    const float steps = std::min((hh - 0.075f) / 0.02f, 34.0f);
    const auto k = std::min(static_cast<std::size_t>(steps), std::size_t{33});
    const float f = steps - static_cast<float>(k);
    return ring_surface_at(table, base + k, f, p);
  };
  if (h <= 0.755f) return ring_at(h);
  const LegSection hip = body_section_at(body, 0.8f, side);
  TorsoSurfaceAt top;
  top.centre_x = hip.centre_x;
  top.centre_z = hip.centre_z;
  top.radius = ellipse_radius(hip.radius_x, hip.radius_z, p.x - hip.centre_x, p.z - hip.centre_z);
  top.in_rings = top.radius > 0.0f;
  return blend_surfaces(ring_at(0.755f), top, p, (h - 0.755f) / 0.045f);
}

namespace {

// Per foot field row, the first and the last column holding a sample
// (first >= last off the foot), and the first and last rows on the foot:
// read once per table, as every query of the foot needs them.
struct FootRows {
  std::array<std::size_t, 41> lo{}, hi{};
  std::size_t first = 41, last = 0;
  bool on(std::size_t j) const noexcept { return lo[j] < hi[j]; }
};

FootRows foot_rows(std::span<const std::int16_t, BODY_SURFACE_VALUES> table, std::size_t start) {
  FootRows rows;
  for (std::size_t j = 0; j < 41; ++j) {
    rows.lo[j] = 51, rows.hi[j] = 0;
    for (std::size_t i = 0; i < 51; ++i)
      if (table[start + j * 51 + i] > 0) rows.lo[j] = std::min(rows.lo[j], i), rows.hi[j] = std::max(rows.hi[j], i);
    if (rows.on(j)) rows.first = std::min(rows.first, j), rows.last = std::max(rows.last, j);
  }
  return rows;
}

const FootRows& body_foot_rows(bool female, bool positive) {
  static const std::array<FootRows, 4> rows = {
      foot_rows(body_surface(false), SURFACE_FOOT_NEG_START), foot_rows(body_surface(false), SURFACE_FOOT_POS_START),
      foot_rows(body_surface(true), SURFACE_FOOT_NEG_START), foot_rows(body_surface(true), SURFACE_FOOT_POS_START)};
  return rows[(female ? 2 : 0) + (positive ? 1 : 0)];
}

}  // namespace

FootSectionAt generated_foot_at(std::uint8_t female, float x, float z, float heel_z) noexcept {
  const float side = x < 0.0f ? -1.0f : 1.0f;
  const auto table = body_surface(female != 0);
  const std::size_t start = side > 0.0f ? SURFACE_FOOT_POS_START : SURFACE_FOOT_NEG_START;
  const FootRows& rows = body_foot_rows(female != 0, side > 0.0f);
  const auto top_at = [&](std::size_t i, std::size_t j) { return static_cast<float>(table[start + j * 51 + i]) * MM; };
  // The top of row j at column position g (inside its span), as the
  // generator's loop runs it: linear between columns, at least 6 mm.
  const auto row_top = [&](std::size_t j, float g) {
    const std::size_t lo = rows.lo[j], hi = rows.hi[j];
    g = std::clamp(g, static_cast<float>(lo), static_cast<float>(hi));
    const auto i0 = std::min(static_cast<std::size_t>(g), hi - 1);
    float a = top_at(i0, j), b = top_at(i0 + 1, j);
    if (a <= 0.0f) a = b;
    if (b <= 0.0f) b = a;
    return std::max(lerp(a, b, g - static_cast<float>(i0)), 0.006f);
  };
  const auto column = [](float ax) { return (ax - 0.055f) / 0.005f; };
  const auto column_x = [](std::size_t g) { return 0.055f + 0.005f * static_cast<float>(g); };
  FootSectionAt out;
  if (rows.first > rows.last) return out;
  const auto row_z = [](std::size_t j) { return 0.015f + 0.005f * static_cast<float>(j); };
  out.heel_z = heel_z;
  out.toe_z = row_z(rows.last);
  if (!(z >= heel_z && z <= out.toe_z)) return out;
  const float ax = std::abs(x);
  const std::size_t first = rows.first;
  if (z < row_z(first)) {
    // The heel's loft: the first row's loop narrowed to 0.8 about its
    // middle, moved onto the heel's centre line (turned out less there).
    const float z0 = row_z(first);
    const float t = (z - heel_z) / (z0 - heel_z);
    const float k = lerp(0.8f, 1.0f, t);
    const float mid = 0.5f * (column_x(rows.lo[first]) + column_x(rows.hi[first]));
    const float centre = lerp(mid - (foot_turn_out(female, z0) - foot_turn_out(female, heel_z)), mid, t);
    out.inner = centre + (column_x(rows.lo[first]) - mid) * k;
    out.outer = centre + (column_x(rows.hi[first]) - mid) * k;
    out.top = k * row_top(first, column(mid + (ax - centre) / k));
    out.on = ax > out.inner && ax < out.outer;
    return out;
  }
  // Between two rows that hold the foot: spans and tops linear.
  std::size_t j0 = std::min(static_cast<std::size_t>((z - 0.015f) / 0.005f), std::size_t{39});
  while (j0 > first && !rows.on(j0)) --j0;
  std::size_t j1 = std::min(j0 + 1, rows.last);
  while (j1 < rows.last && !rows.on(j1)) ++j1;
  if (!rows.on(j0) || !rows.on(j1)) return out;
  const float t = j1 > j0 ? std::clamp((z - row_z(j0)) / (row_z(j1) - row_z(j0)), 0.0f, 1.0f) : 0.0f;
  out.inner = lerp(column_x(rows.lo[j0]), column_x(rows.lo[j1]), t);
  out.outer = lerp(column_x(rows.hi[j0]), column_x(rows.hi[j1]), t);
  out.on = ax > out.inner && ax < out.outer;
  if (!out.on) return out;
  // The same fraction across each row's span.
  const float q = (ax - out.inner) / std::max(out.outer - out.inner, 1e-6f);
  const float g0 = lerp(static_cast<float>(rows.lo[j0]), static_cast<float>(rows.hi[j0]), q);
  const float g1 = lerp(static_cast<float>(rows.lo[j1]), static_cast<float>(rows.hi[j1]), q);
  out.top = lerp(row_top(j0, g0), row_top(j1, g1), t);
  return out;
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

namespace {

// The arm's frames at t = 0.01 i (i = 0..105, as far as the wrist), per sex
// and side, worked out once: the search below reads up to twenty of them a
// point, and each costs three section lookups.
constexpr std::size_t ARM_FRAMES = 106;
using ArmFrames = std::array<ArmFrame, ARM_FRAMES>;

// `side` is -1 or +1 (the sign is what is read).
const ArmFrames& arm_frames(bool female, float side) {
  static const std::array<ArmFrames, 4> frames = [] {
    std::array<ArmFrames, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
      const FitBody body = fit_body(k >= 2 ? 1 : 0, {});
      const float s = k % 2 == 0 ? -1.0f : 1.0f;
      for (std::size_t i = 0; i < ARM_FRAMES; ++i) out[k][i] = arm_frame_at(body, 0.01f * static_cast<float>(i), s);
    }
    return out;
  }();
  return frames[(female ? 2 : 0) + (side < 0.0f ? 0 : 1)];
}

}  // namespace

ArmOffset arm_offset(const FitBody& body, fw::Vec3 p, float side, float t_max) noexcept {
  // Every 0.05 along the arm, then every 0.01 round the nearest: the centre
  // line bends little over 0.05, so the two agree with one search every
  // 0.01 at a third of the lookups.
  const ArmFrames& frames = arm_frames(body.is_female(), side);
  int best_i = 0;
  float best = 1e30f;
  const auto try_i = [&](int i) {
    const fw::Vec3 d = p - frames[static_cast<std::size_t>(i)].centre;
    if (d.length_squared() < best) best = d.length_squared(), best_i = i;
  };
  const int steps = std::min(static_cast<int>(std::lround(t_max / 0.01f)), static_cast<int>(ARM_FRAMES) - 1);
  for (int i = 0; i <= steps; i += 5) try_i(i);
  const int around = best_i;
  for (int i = std::max(around - 4, 0); i <= std::min(around + 4, steps); ++i) try_i(i);
  const float best_t = 0.01f * static_cast<float>(best_i);
  ArmOffset o;
  o.frame = frames[static_cast<std::size_t>(best_i)];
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
