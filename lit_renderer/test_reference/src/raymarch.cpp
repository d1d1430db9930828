/*
 * Traces a ray through a depth image in clip space and reports where it first passes behind a
 * surface. The caller sets the ray start, then a to_cs function clips the ray to the screen and
 * stores both ends, overwriting that start, so it must be set again before the next ray. The march
 * wraps depth lookups in a distance function and hands it to the root finder, which steps along
 * the ray, bisects the bracket and may refine it with a secant step.
 */
#include "kelvo/lit_renderer/reference/raymarch.hpp"

#include <algorithm>
#include <cmath>

#include "lighting_vec.hpp"
#include "wgsl_conversions.hpp"

namespace kelvo::lit_renderer::reference {

using namespace lighting;

namespace {

Vec2 cs_to_uv(Vec3 cs) { return {cs.x * 0.5f + 0.5f, cs.y * -0.5f + 0.5f}; }
Vec3 at(Vec3 start, Vec3 dir, float t) { return start + dir * t; }
bool is_hit(const DistanceWithPenetration& d) { return d.distance < 0.0f && d.valid; }

}  // namespace

RootFound hybrid_root_finder_find_root(const HybridRootFinder& f, Vec3 start, Vec3 end, const DistanceFn& distance) {
  RootFound out;
  const Vec3 dir = end - start;
  auto eval = [&](float t) {
    ++out.evaluations;
    return distance(at(start, dir, t));
  };
  float min_t = f.min_t, max_t = f.max_t;
  DistanceWithPenetration min_d, max_d;
  bool intersected = false, lower_known = false;
  const auto steps = static_cast<float>(f.linear_steps);
  if (f.linear_steps > 0) {
    // The exponent bunches samples near the start: 4 steps, jitter 0.5 and exponent 2 over 0 to 1
    // give t = 0.016, 0.14, 0.39, 0.77.
    const float first_t = mix(f.min_t, f.max_t, std::pow(f.jitter / steps, f.linear_march_exponent));
    const DistanceWithPenetration first_d = eval(first_t);
    if (is_hit(first_d)) {
      max_t = first_t;
      max_d = first_d;
      intersected = true;
    } else {
      min_t = first_t;
      min_d = first_d;
      lower_known = true;
      for (std::uint32_t i = 1; i < f.linear_steps; ++i) {
        const float t = mix(f.min_t, f.max_t, std::pow((static_cast<float>(i) + f.jitter) / steps, f.linear_march_exponent));
        const DistanceWithPenetration d = eval(t);
        if (is_hit(d)) {
          max_t = t;
          max_d = d;
          intersected = true;
          break;
        }
        min_t = t;
        min_d = d;
      }
    }
  }
  // A miss reports the last sample that was clear, or the range start when there are no linear
  // steps.
  out.t = min_t;
  if (!intersected) return out;
  // min_t stays on the clear side and max_t on a measured hit, so each pass halves the bracket
  // around the crossing.
  for (std::uint32_t i = 0; i < f.bisection_steps; ++i) {
    const float mid_t = (min_t + max_t) * 0.5f;
    const DistanceWithPenetration d = eval(mid_t);
    if (is_hit(d)) {
      max_t = mid_t;
      max_d = d;
    } else {
      min_t = mid_t;
      min_d = d;
      lower_known = true;
    }
  }
  out.intersected = true;
  out.t = max_t;
  out.d = max_d;
  if (f.use_secant) {
    // Needed when the first sample already hit and bisection never moved the lower end, so its
    // distance was never measured.
    if (!lower_known) min_d = eval(min_t);
    const float d_lower = min_d.distance;
    // Interpolates to where the distance would reach zero: 0.3 below and -0.1 above put it 0.75 of
    // the way to max_t.
    const float t = mix(min_t, max_t, d_lower / (d_lower - max_d.distance));
    const DistanceWithPenetration d = eval(t);
    // Without a clear gain over the lower end, the bisected hit stands.
    if (std::fabs(d.distance) < d_lower * 0.9f && d.valid) {
      out.t = t;
      out.d = d;
    }
  }
  return out;
}

DepthRayMarch depth_ray_march_new_from_depth(Vec2 depth_size) {
  DepthRayMarch m;
  m.depth_tex_size = depth_size;
  return m;
}

void depth_ray_march_to_cs_dir_impl(DepthRayMarch& m, Vec4 dir_cs, bool infinite) {
  Vec4 end{m.ray_start_cs.x + dir_cs.x, m.ray_start_cs.y + dir_cs.y, m.ray_start_cs.z + dir_cs.z, 1.0f + dir_cs.w};
  // Keeps the sign of w while holding its size off zero for the divide.
  const float w = (end.w >= 0.0f ? 1.0f : -1.0f) * std::max(1e-10f, std::fabs(end.w));
  const Vec3 e{end.x / w, end.y / w, end.z / w};
  Vec3 start = m.ray_start_cs;
  Vec3 delta = e - start;
  const Vec3 near_edge{delta.x < 0 ? 1.0f : -1.0f, delta.y < 0 ? 1.0f : -1.0f, delta.z < 0 ? 1.0f : 0.0f};
  const Vec3 to_near{(near_edge.x - start.x) / delta.x, (near_edge.y - start.y) / delta.y, (near_edge.z - start.z) / delta.z};
  // Moves a start outside the screen to the edge it enters by: x = -2 with delta 4 advances 0.25
  // to x = -1. A start already inside gives negative values and stays put.
  start = start + delta * std::max(0.0f, std::max(to_near.x, to_near.y));
  delta = e - start;
  const Vec3 far_edge{delta.x >= 0 ? 1.0f : -1.0f, delta.y >= 0 ? 1.0f : -1.0f, delta.z >= 0 ? 1.0f : 0.0f};
  const Vec3 to_far{(far_edge.x - start.x) / delta.x, (far_edge.y - start.y) / delta.y, (far_edge.z - start.z) / delta.z};
  const float min_far = std::min(std::min(to_far.x, to_far.y), to_far.z);
  delta = delta * (infinite ? min_far : std::min(1.0f, min_far));
  m.ray_start_cs = start;
  m.ray_end_cs = start + delta;
}

void depth_ray_march_to_cs(DepthRayMarch& m, Vec3 end_cs) {
  const float s = end_cs.z > 0 ? 1.0f : (end_cs.z < 0 ? -1.0f : 0.0f);
  const Vec3 d = end_cs - m.ray_start_cs;
  depth_ray_march_to_cs_dir_impl(m, {d.x * s, d.y * s, d.z * s, 0.0f}, false);
}

// About one step per pixel, within limits: with 16 allowed, 5.7 pixels take 5 steps and 0.4 pixels
// take 2.
std::uint32_t depth_ray_march_step_count(std::uint32_t linear_steps, float ray_length_px) {
  return std::max(2u, std::min(linear_steps, wgsl_u32(std::floor(ray_length_px))));
}

DepthRayMarchResult depth_ray_march_march(const DepthRayMarch& m, const DepthImage& depth, float near) {
  DepthRayMarchResult res;
  const Vec2 start_uv = cs_to_uv(m.ray_start_cs), end_uv = cs_to_uv(m.ray_end_cs);
  const float ray_length_px = length((end_uv - start_uv) * m.depth_tex_size);
  res.linear_steps = depth_ray_march_step_count(m.linear_steps, ray_length_px);
  const float k = 1.0f / near;
  // Brings the thickness into the units of 1 / depth used below: near 0.1 and thickness 0.5 give
  // 5. Dividing by k later undoes it.
  const float thickness = m.depth_thickness_linear_z * k;
  const DistanceFn distance = [&](Vec3 p) {
    const Vec2 uv = cs_to_uv(p);
    const float ray_depth = 1.0f / p.z;
    const float unfiltered = 1.0f / depth.nearest(uv);
    float max_depth = unfiltered, min_depth = unfiltered;
    if (!m.use_sloppy_march) {
      const float linear = 1.0f / depth.linear(uv);
      // Taking the farther of the two surfaces for distance and the nearer for penetration means
      // the ray must pass behind both to hit.
      max_depth = std::max(linear, unfiltered);
      min_depth = std::min(linear, unfiltered);
    }
    DistanceWithPenetration d;
    // The small factor pushes the surface back, so a ray lying on it does not hit it through
    // rounding.
    d.distance = max_depth * (1.0f + 0.000002f) - ray_depth;
    d.penetration = ray_depth - min_depth;
    // When marching behind surfaces, a sample deeper than the thickness is no hit, and the search
    // goes on past thin objects.
    d.valid = !m.march_behind_surfaces || d.penetration < thickness;
    return d;
  };
  const HybridRootFinder finder{res.linear_steps, m.bisection_steps, m.use_secant, m.linear_march_exponent, m.jitter, 0, 1};
  const RootFound found = hybrid_root_finder_find_root(finder, m.ray_start_cs, m.ray_end_cs, distance);
  res.hit_t = found.t;
  res.hit_uv = {mix(start_uv.x, end_uv.x, found.t), mix(start_uv.y, end_uv.y, found.t)};
  res.hit = found.intersected && found.d.penetration < thickness && found.d.distance < thickness;
  if (res.hit) {
    res.hit_penetration = found.d.penetration / k;
    res.hit_penetration_frac = found.d.penetration / thickness;
  }
  return res;
}

}  // namespace kelvo::lit_renderer::reference
