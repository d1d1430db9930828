/*
 * Computes the texels of a planetary atmosphere's lookup tables on the CPU: optical depth,
 * scattered light and the ground bounce, marched step by step in f32. Positions are relative to
 * the planet's centre, so a point reduces to its radius r and a direction to mu, its cosine
 * against local up. The tables depend on each other through Inputs: transmittance_texel needs only
 * the medium density, multiscattering_texel also reads the transmittance table, and sky_view_texel
 * and aerial_view_column read both results plus the medium scattering. The caller therefore has to
 * fill the tables in that order. The mapping functions between (r, mu) and uv decide what each
 * texel means, so writers and readers of a table must change together.
 */
#include "kelvo/lit_renderer/reference/atmosphere.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/render/shader_reference/functions.hpp"
#include "lighting_vec.hpp"

namespace kelvo::lit_renderer::reference::atmosphere {

namespace {

using namespace lighting;
namespace sr = render::shader_reference;

constexpr float PI = 3.141592653589793f;
constexpr float HALF_PI = 1.5707963267948966f;
constexpr float TAU = 6.283185307179586f;

// Zero gives 0, not 1; the sky-view mapping relies on this to put the exact horizon at v = 0.5.
float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
Vec3 exp3(Vec3 v) { return {std::exp(v.x), std::exp(v.y), std::exp(v.z)}; }
Vec3 max3(Vec3 v, float m) { return {std::max(v.x, m), std::max(v.y, m), std::max(v.z, m)}; }
Vec3 div3(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
Vec3 rgb(Vec4 v) { return {v.x, v.y, v.z}; }
// True only when all three channels are below m, so a march goes on while one colour still gets
// through.
bool all_below(Vec3 v, float m) { return v.x < m && v.y < m && v.z < m; }

Vec4 lerp4(Vec4 a, Vec4 b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

}  // namespace

// Bilinear read with texel centres at (i + 0.5) / size. At width 4, uv.x = 0.5 gives x = 1.5, the
// even mix of texels 1 and 2.
Vec4 Table2D::sample(Vec2 uv) const {
  const float x = uv.x * static_cast<float>(width) - 0.5f;
  const float y = uv.y * static_cast<float>(height) - 0.5f;
  const float x0f = std::floor(x);
  const float y0f = std::floor(y);
  const float fx = x - x0f;
  const float fy = y - y0f;
  // Clamps to the edge before the cast to unsigned: uv.x = 0 gives x0f = -1, which must become
  // texel 0 and not a negative float converted to uint32.
  auto at = [&](float xi, float yi) {
    const auto cx = static_cast<std::uint32_t>(std::clamp(xi, 0.0f, static_cast<float>(width - 1)));
    const auto cy = static_cast<std::uint32_t>(std::clamp(yi, 0.0f, static_cast<float>(height - 1)));
    return texels[static_cast<std::size_t>(cy) * width + cx];
  };
  const Vec4 top = lerp4(at(x0f, y0f), at(x0f + 1.0f, y0f), fx);
  const Vec4 bottom = lerp4(at(x0f, y0f + 1.0f), at(x0f + 1.0f, y0f + 1.0f), fx);
  return lerp4(top, bottom, fy);
}

// Keeps the unit range off the table's outer edge: at resolution 32, 0 maps to 0.5 / 33 and 1 to
// 32.5 / 33.
float unit_to_sub_uvs(float x, float resolution) { return (x + 0.5f / resolution) * (resolution / (resolution + 1.0f)); }
float sub_uvs_to_unit(float x, float resolution) { return (x - 0.5f / resolution) * (resolution / (resolution - 1.0f)); }

// Far root of t^2 + 2 r mu t + r^2 = outer_radius^2. The clamps absorb rounding at the boundary,
// where the discriminant or the distance could turn slightly negative.
float distance_to_top_atmosphere_boundary(const Atmosphere& a, float r, float mu) {
  const float d = r * r * (mu * mu - 1.0f) + a.outer_radius * a.outer_radius;
  return std::max(-r * mu + std::sqrt(std::max(d, 0.0f)), 0.0f);
}
// Near root of the same equation for the ground. On a miss the clamped discriminant yields the
// closest approach instead, so ask ray_intersects_ground first, as max_atmosphere_distance does.
float distance_to_bottom_atmosphere_boundary(const Atmosphere& a, float r, float mu) {
  const float d = r * r * (mu * mu - 1.0f) + a.inner_radius * a.inner_radius;
  return std::max(-r * mu - std::sqrt(std::max(d, 0.0f)), 0.0f);
}
// Needs a downward ray as well as a real root: the line of an upward ray can cross the sphere
// behind its start.
bool ray_intersects_ground(const Atmosphere& a, float r, float mu) {
  return mu < 0.0f && r * r * (mu * mu - 1.0f) + a.inner_radius * a.inner_radius >= 0.0f;
}
float max_atmosphere_distance(const Atmosphere& a, float r, float mu) {
  return ray_intersects_ground(a, r, mu) ? distance_to_bottom_atmosphere_boundary(a, r, mu)
                                         : distance_to_top_atmosphere_boundary(a, r, mu);
}
// Radius after walking t along the ray, by the law of cosines: r = 3, mu = 0, t = 4 gives 5.
float get_local_r(float r, float mu, float t) { return std::sqrt(t * t + 2.0f * r * mu * t + r * r); }
// Assumes the ray starts at (0, r, 0), so dir must be given in a frame whose y axis is up at the
// start.
Vec3 get_local_up(float r, float t, Vec3 dir) { return normalize(Vec3{0.0f, r, 0.0f} + t * dir); }
// Lifts points at or under the ground to EPSILON above it, which keeps r * r - inner_radius^2
// positive in the horizon formulas. The centre itself has no direction to lift along.
Vec3 clamp_to_surface(const Atmosphere& a, Vec3 p) {
  const float floor = a.inner_radius + EPSILON;
  if (length(p) < floor) return normalize(p) * floor;
  return p;
}

// Stores the distance to the top boundary, scaled between its shortest (straight up) and longest
// (grazing the ground) values. With radii 3 and 5, h is 4; at r = 3, mu = 1 gives d = 2 and u = 0,
// while mu = 0 gives d = 4 and u = 1.
Vec2 transmittance_lut_r_mu_to_uv(const Atmosphere& a, float r, float mu) {
  const float h = std::sqrt(a.outer_radius * a.outer_radius - a.inner_radius * a.inner_radius);
  const float rho = std::sqrt(std::max(r * r - a.inner_radius * a.inner_radius, 0.0f));
  const float d = distance_to_top_atmosphere_boundary(a, r, mu);
  const float d_min = a.outer_radius - r;
  const float d_max = rho + h;
  return {(d - d_min) / (d_max - d_min), rho / h};
}
Vec2 transmittance_lut_uv_to_r_mu(const Atmosphere& a, Vec2 uv) {
  const float h = std::sqrt(a.outer_radius * a.outer_radius - a.inner_radius * a.inner_radius);
  const float rho = h * uv.y;
  const float r = std::sqrt(rho * rho + a.inner_radius * a.inner_radius);
  const float d_min = a.outer_radius - r;
  const float d_max = rho + h;
  const float d = d_min + uv.x * (d_max - d_min);
  float mu = 1.0f;
  // d is zero at the top boundary looking straight up (uv = (0, 1)), where the quotient would be 0
  // / 0; mu stays 1 there. Elsewhere this solves the boundary equation for mu, using
  // outer_radius^2 - r^2 = h^2 - rho^2.
  if (d != 0.0f) mu = (h * h - rho * rho - d * d) / (2.0f * r * d);
  return {r, std::clamp(mu, -1.0f, 1.0f)};
}

Vec2 multiscattering_lut_r_mu_to_uv(const Atmosphere& a, Vec2 size, float r, float mu) {
  const float u = 0.5f + 0.5f * mu;
  const float v = std::clamp((r - a.inner_radius) / (a.outer_radius - a.inner_radius), 0.0f, 1.0f);
  return {unit_to_sub_uvs(u, size.x), unit_to_sub_uvs(v, size.y)};
}
Vec2 multiscattering_lut_uv_to_r_mu(const Atmosphere& a, Vec2 size, Vec2 uv) {
  const float x = sub_uvs_to_unit(uv.x, size.x);
  const float y = sub_uvs_to_unit(uv.y, size.y);
  return {a.inner_radius + y * (a.outer_radius - a.inner_radius), x * 2.0f - 1.0f};
}

// The square root spends more of the table near the horizon, where the sky changes fastest. v is
// below 0.5 above the horizon and above 0.5 below it; on the ground, straight up gives l = -pi / 2
// and v = 0. r must not be under inner_radius, or the root is NaN.
float sky_view_lut_unit_v(const Atmosphere& a, float r, float mu) {
  const float v_horizon = std::sqrt(r * r - a.inner_radius * a.inner_radius);
  const float beta = sr::fast_acos_4(v_horizon / r);
  const float zenith_horizon = PI - beta;
  const float view_zenith = sr::fast_acos_4(mu);
  const float l = view_zenith - zenith_horizon;
  return 0.5f + 0.5f * sign(l) * std::sqrt(std::fabs(l) / HALF_PI);
}
Vec2 sky_view_lut_r_mu_azimuth_to_uv(const Atmosphere& a, Vec2 size, float r, float mu, float azimuth) {
  const float u = azimuth * FRAC_2_PI + 0.5f;
  const float v = sky_view_lut_unit_v(a, r, mu);
  return {unit_to_sub_uvs(u, size.x), unit_to_sub_uvs(v, size.y)};
}
Vec2 sky_view_lut_uv_to_zenith_azimuth(const Atmosphere& a, Vec2 size, float r, Vec2 uv) {
  const float x = sub_uvs_to_unit(uv.x, size.x);
  // v is flipped, so l is positive above the horizon and is subtracted from the horizon's zenith
  // angle. Squaring t undoes the square root of sky_view_lut_unit_v: y = 0.75 gives t = 0.5 and l
  // = pi / 8, a ray 22.5 degrees above the horizon.
  const float y = sub_uvs_to_unit(1.0f - uv.y, size.y);
  const float v_horizon = std::sqrt(r * r - a.inner_radius * a.inner_radius);
  const float beta = sr::fast_acos_4(v_horizon / r);
  const float zenith_horizon = PI - beta;
  const float azimuth = (x - 0.5f) * TAU;
  const float t = std::fabs(2.0f * (y - 0.5f));
  const float l = sign(y - 0.5f) * HALF_PI * t * t;
  return {zenith_horizon - l, azimuth};
}
// Azimuth 0 looks along -z and pi / 2 along +x; ray_dir_azimuth reads the angle back with the same
// convention.
Vec3 zenith_azimuth_to_ray_dir(float zenith, float azimuth) {
  const float sin_zenith = std::sin(zenith);
  return {std::sin(azimuth) * sin_zenith, std::cos(zenith), -std::cos(azimuth) * sin_zenith};
}
float ray_dir_azimuth(Vec3 dir) { return sr::fast_atan2(dir.x, -dir.z); }

// Start and end distances of the part of the ray inside the atmosphere. With radii 3 and 5 and a
// ray straight down, r = 4 gives (0, 1) and r = 6 gives (1, 3). Below the surface the segment
// starts where the ray leaves the ground sphere.
Vec2 get_raymarch_segment(const Atmosphere& a, float r, float mu) {
  const Vec2 atmo = sr::ray_sphere_intersect(r, mu, a.outer_radius);
  const Vec2 ground = sr::ray_sphere_intersect(r, mu, a.inner_radius);
  if (r < a.inner_radius) return {ground.y, atmo.y};
  if (r < a.outer_radius) return {0.0f, ray_intersects_ground(a, r, mu) ? ground.x : atmo.y};
  // From outside with the shell not ahead, an empty segment makes raymarch_atmosphere return at
  // once.
  if (atmo.x < 0.0f) return {0.0f, 0.0f};
  return {atmo.x, ray_intersects_ground(a, r, mu) ? ground.x : atmo.y};
}

// Grows linearly from 1 to max_samples as t_max goes from 0 to 100, and may be fractional: t_max =
// 50 with 16 samples gives 8.5.
float raymarch_sample_count(float t_max, float max_samples) {
  return 1.0f + (max_samples - 1.0f) * saturate(t_max * 0.01f);
}
std::uint32_t raymarch_steps(float t_max, float max_samples) {
  const float n = raymarch_sample_count(t_max, max_samples);
  std::uint32_t steps = 0;
  // Counts with the same float loop as raymarch_atmosphere, so a fraction adds a step: 8.5 gives
  // 9. The march itself may take fewer when it ends early.
  for (float s = 0.0f; s < n; s += 1.0f) ++steps;
  return steps;
}

// Compares zenith angles: the horizon's grows past pi / 2 with height, and a sun centred on it is
// half visible. A zero sun size always meets one of the two early returns, so the division by half
// is not reached.
float calculate_visible_sun_ratio(const Atmosphere& a, float r, float mu, float sun_angular_size) {
  const float horizon = sr::fast_acos_4(-std::sqrt(1.0f - a.inner_radius * a.inner_radius / (r * r)));
  const float zenith = sr::fast_acos_4(mu);
  const float half = sun_angular_size * 0.5f;
  if (zenith + half <= horizon) return 1.0f;
  if (zenith - half >= horizon) return 0.0f;
  return saturate(0.5f + 0.5f * (horizon - zenith) / half);
}

Vec3 sample_density_lut(const Inputs& in, float r, float component) {
  const Atmosphere& a = in.atmosphere;
  // Altitude is 0 on the ground and 1 at the top, and the table is stored top first. Component 0
  // reads the absorption row, 1 the scattering row; radii outside the shell clamp to the edge.
  const float altitude = (r - a.inner_radius) / (a.outer_radius - a.inner_radius);
  return rgb(in.medium_density->sample({1.0f - altitude, component}));
}
Vec3 sample_scattering_lut(const Inputs& in, float r, float neg_l_dot_v) {
  const Atmosphere& a = in.atmosphere;
  const float altitude = (r - a.inner_radius) / (a.outer_radius - a.inner_radius);
  const float x = neg_l_dot_v;
  // Looking across the light lands at 0.5, towards it at 1 and away from it at 0; the power sets
  // how texels are spread between those points.
  const float phase = 0.5f + 0.5f * sign(x) * (1.0f - std::pow(1.0f - std::fabs(x), PHASE_MAPPING_N));
  return rgb(in.medium_scattering->sample({1.0f - altitude, phase}));
}
Vec3 sample_transmittance_lut(const Inputs& in, float r, float mu) {
  return rgb(in.transmittance->sample(transmittance_lut_r_mu_to_uv(in.atmosphere, r, mu)));
}
Vec3 sample_multiscattering_lut(const Inputs& in, float r, float mu) {
  return rgb(in.multiscattering->sample(multiscattering_lut_r_mu_to_uv(in.atmosphere, in.multiscattering_size, r, mu)));
}

Vec3 sample_local_inscattering(const Inputs& in, Vec3 local_scattering, Vec3 ray_dir, Vec3 pos) {
  const float r = length(pos);
  const Vec3 up = pos * (1.0f / r);
  Vec3 sum{};
  for (const DirectionalLight& light : in.lights) {
    const float mu_light = dot(light.direction_to_light, up);
    const float neg_l_dot_v = dot(light.direction_to_light, ray_dir);
    // The planet's shadow removes only direct light. The multiple-scattering term below is still
    // added, so points past the terminator are not black.
    const Vec3 shadow = ray_intersects_ground(in.atmosphere, r, mu_light) ? Vec3{} : sample_transmittance_lut(in, r, mu_light);
    const Vec3 scattering = sample_scattering_lut(in, r, neg_l_dot_v);
    // Only this term is scaled by local_scattering; the direct term gets its strength from the
    // scattering table, already read at this altitude and angle.
    const Vec3 multiple = sample_multiscattering_lut(in, r, mu_light) * local_scattering;
    sum = sum + light.color * (shadow * scattering + multiple);
  }
  return sum;
}

MarchResult raymarch_atmosphere(const Inputs& in, Vec3 pos, Vec3 ray_dir, float t_max, float max_samples, bool ground) {
  const Atmosphere& a = in.atmosphere;
  const float r = length(pos);
  const Vec3 up = pos * (1.0f / r);
  const float mu = dot(ray_dir, up);
  // The step count follows the requested t_max, not the clipped segment's length.
  const float n = raymarch_sample_count(t_max, max_samples);
  const Vec2 segment = get_raymarch_segment(a, r, mu);
  const float start = segment.x;
  const float end = std::min(segment.y, t_max);
  const float total = end - start;
  MarchResult out{{}, {1.0f, 1.0f, 1.0f}, 0};
  if (total <= 0.0f) return out;
  float prev = start;
  Vec3 optical_depth{};
  for (float s = 0.0f; s < n; s += 1.0f) {
    const float t = start + total * (s + MIDPOINT_RATIO) / n;
    // The gap since the previous sample, so the first step covers only MIDPOINT_RATIO of a full
    // one.
    const float dt = t - prev;
    prev = t;
    const Vec3 p = pos + ray_dir * t;
    const float r_p = length(p);
    const Vec3 absorption = sample_density_lut(in, r_p, 0.0f);
    const Vec3 scattering = sample_density_lut(in, r_p, 1.0f);
    const Vec3 extinction = absorption + scattering;
    optical_depth = optical_depth + extinction * dt;
    const Vec3 step = exp3(-(extinction * dt));
    const Vec3 l = sample_local_inscattering(in, scattering, ray_dir, p);
    // Integrates the step exactly for constant light and extinction, which stays stable for long
    // steps. In empty space l - l * step is 0, and the floor on extinction turns 0 / 0 into 0.
    // Transmittance must be updated after this line, as it stands for the path before the step.
    out.inscattering = out.inscattering + out.transmittance * div3(l - l * step, max3(extinction, MIN_EXTINCTION));
    out.transmittance = out.transmittance * step;
    ++out.steps;
    if (all_below(out.transmittance, 0.001f)) break;
  }
  // Adds Lambert reflection (albedo / pi) of sunlight at the segment's end, so this wants a t_max
  // that reaches the ground, as sky_view_texel passes. After an early break the optical depth is
  // partial but already above 6.9 per channel, leaving under 0.001 of the bounce.
  if (ground && ray_intersects_ground(a, r, mu)) {
    for (const DirectionalLight& light : in.lights) {
      const Vec3 ground_transmittance = exp3(-optical_depth);
      const Vec3 g = pos + ray_dir * end;
      const Vec3 normal = normalize(g);
      const float mu_light = dot(light.direction_to_light, normal);
      const Vec3 lit = sample_transmittance_lut(in, a.inner_radius, mu_light) * std::max(mu_light, 0.0f) * light.color;
      out.inscattering = out.inscattering + ground_transmittance * a.ground_albedo * (1.0f / PI) * lit;
    }
  }
  return out;
}

Vec3 transmittance_texel(const Inputs& in, Vec2 size, std::uint32_t samples, std::uint32_t i, std::uint32_t j) {
  const Vec2 uv{(static_cast<float>(i) + 0.5f) / size.x, (static_cast<float>(j) + 0.5f) / size.y};
  const Vec2 r_mu = transmittance_lut_uv_to_r_mu(in.atmosphere, uv);
  const float t_max = max_atmosphere_distance(in.atmosphere, r_mu.x, r_mu.y);
  const float n = static_cast<float>(samples);
  float prev = 0.0f;
  Vec3 optical_depth{};
  for (std::uint32_t k = 0; k < samples; ++k) {
    const float t = t_max * (static_cast<float>(k) + MIDPOINT_RATIO) / n;
    const float dt = t - prev;
    prev = t;
    // Only the radius matters to extinction, so no position vector is needed.
    const float r_k = get_local_r(r_mu.x, r_mu.y, t);
    const Vec3 extinction = sample_density_lut(in, r_k, 0.0f) + sample_density_lut(in, r_k, 1.0f);
    optical_depth = optical_depth + extinction * dt;
  }
  return exp3(-optical_depth);
}

// Gathers second-order light (l_2) and the fraction scattered again (f_ms) over 64 directions,
// assuming equal scattering in every direction.
Vec3 multiscattering_texel(const Inputs& in, Vec2 size, std::uint32_t samples, std::uint32_t i, std::uint32_t j) {
  const Atmosphere& a = in.atmosphere;
  const Vec2 uv{(static_cast<float>(i) + 0.5f) / size.x, (static_cast<float>(j) + 0.5f) / size.y};
  const Vec2 r_mu = multiscattering_lut_uv_to_r_mu(a, size, uv);
  const float r = r_mu.x;
  const Vec3 light_dir = normalize(Vec3{0.0f, r_mu.y, -1.0f});
  Vec3 f_ms_parts[64];
  Vec3 l_2_parts[64];
  for (std::uint32_t z = 0; z < 64; ++z) {
    // An additive sequence spreads the directions evenly; sin_lambda uniform in -1..1 gives equal
    // areas on the sphere. z = 0 gives 0.5 for both, so phi = pi and the direction is (-1, 0, 0).
    const float q_x = fract(0.5f + static_cast<float>(z) * 1.3247179572447460259609088f);
    const float q_y = fract(0.5f + static_cast<float>(z) * 1.7548776662466927600495087f);
    const float phi = TAU * q_y;
    const float sin_lambda = 2.0f * q_x - 1.0f;
    const float cos_lambda = std::sqrt(1.0f - sin_lambda * sin_lambda);
    const Vec3 dir{cos_lambda * std::cos(phi), cos_lambda * std::sin(phi), sin_lambda};
    const float mu_view = dir.y;
    const float t_max = max_atmosphere_distance(a, r, mu_view);
    const float dt = t_max / static_cast<float>(samples);
    Vec3 throughput{1.0f, 1.0f, 1.0f};
    Vec3 optical_depth{};
    Vec3 f_ms{};
    Vec3 l_2{};
    for (std::uint32_t k = 0; k < samples; ++k) {
      const float t = dt * (static_cast<float>(k) + 0.5f);
      const float r_k = get_local_r(r, mu_view, t);
      const Vec3 up_k = get_local_up(r, t, dir);
      const Vec3 absorption = sample_density_lut(in, r_k, 0.0f);
      const Vec3 scattering = sample_density_lut(in, r_k, 1.0f);
      const Vec3 extinction = absorption + scattering;
      const Vec3 step = exp3(-(extinction * dt));
      optical_depth = optical_depth + extinction * dt;
      const Vec3 guard = max3(extinction, MIN_EXTINCTION);
      // The same in-step integral for a source of unit light, giving the share of light scattered
      // along this ray.
      f_ms = f_ms + throughput * div3(scattering - scattering * step, guard);
      const float mu_light = dot(light_dir, up_k);
      const Vec3 shadow = ray_intersects_ground(a, r_k, mu_light) ? Vec3{} : sample_transmittance_lut(in, r_k, mu_light);
      const Vec3 s = scattering * shadow * FRAC_4_PI;
      l_2 = l_2 + throughput * div3(s - s * step, guard);
      throughput = throughput * step;
      if (all_below(throughput, 0.001f)) break;
    }
    if (ray_intersects_ground(a, r, mu_view)) {
      const Vec3 up = get_local_up(r, t_max, dir);
      const float mu_light = dot(light_dir, up);
      l_2 = l_2 + sample_transmittance_lut(in, a.inner_radius, mu_light) * exp3(-optical_depth) *
                      std::max(mu_light, 0.0f) * a.ground_albedo;
    }
    const float weight = 4.0f * PI / 64.0f;
    f_ms_parts[z] = f_ms * weight;
    l_2_parts[z] = l_2 * weight;
  }
  // Sums in pairs, 32..63 onto 0..31, then 16..31 onto 0..15, until element 0 holds the total.
  // Float addition depends on order, so a plain running sum could differ in the last bits.
  for (std::uint32_t step = 32; step >= 1; step /= 2)
    for (std::uint32_t z = 0; z < step; ++z) {
      f_ms_parts[z] = f_ms_parts[z] + f_ms_parts[z + step];
      l_2_parts[z] = l_2_parts[z] + l_2_parts[z + step];
    }
  const Vec3 f = f_ms_parts[0] * FRAC_4_PI;
  const Vec3 l = l_2_parts[0] * FRAC_4_PI;
  // Closes the series 1 + f + f^2 + ... over all further bounces: f = 0.5 doubles the second-order
  // light. It holds only for f below 1.
  return div3(l, 1.0f - f);
}

Vec3 sky_view_texel(const Inputs& in, Vec2 size, std::uint32_t samples, Vec3 camera, Vec3 frame_x, Vec3 frame_y,
                    Vec3 frame_z, std::uint32_t i, std::uint32_t j) {
  const Vec2 uv{static_cast<float>(i) / size.x, static_cast<float>(j) / size.y};
  const float r = length(camera);
  const Vec2 zenith_azimuth = sky_view_lut_uv_to_zenith_azimuth(in.atmosphere, size, r, uv);
  const Vec3 d = zenith_azimuth_to_ray_dir(zenith_azimuth.x, zenith_azimuth.y);
  // The table's angles are in the caller's frame; the march needs the direction in the space of
  // camera, so mu is taken from the rotated vector.
  const Vec3 dir = frame_x * d.x + frame_y * d.y + frame_z * d.z;
  const float mu = dot(dir, normalize(camera));
  const float t_max = max_atmosphere_distance(in.atmosphere, r, mu);
  return raymarch_atmosphere(in, camera, dir, t_max, static_cast<float>(samples), true).inscattering;
}

std::vector<Vec3> aerial_view_column(const Inputs& in, std::uint32_t slices, std::uint32_t samples, float max_distance,
                                     Vec3 camera, Vec3 ray_dir) {
  std::vector<Vec3> out;
  out.reserve(slices);
  const float slice_count = static_cast<float>(slices);
  const float steps = static_cast<float>(samples);
  Vec3 total{};
  Vec3 throughput{1.0f, 1.0f, 1.0f};
  // total, throughput and prev live across slices: each entry holds the light from the camera to
  // that slice, not the slice's own share. After a break, the next step spans the whole gap since
  // the last sample.
  float prev = 0.0f;
  for (std::uint32_t slice = 0; slice < slices; ++slice) {
    // The shader's inner loop breaks, the outer one goes on: every later
    // slice still steps once before it breaks again.
    for (std::uint32_t step_i = 0; step_i < samples; ++step_i) {
      const float t = max_distance * (static_cast<float>(slice) + (static_cast<float>(step_i) + MIDPOINT_RATIO) / steps) /
                      slice_count;
      const float dt = t - prev;
      prev = t;
      const Vec3 p = camera + ray_dir * t;
      const float r_p = length(p);
      const Vec3 absorption = sample_density_lut(in, r_p, 0.0f);
      const Vec3 scattering = sample_density_lut(in, r_p, 1.0f);
      const Vec3 extinction = absorption + scattering;
      const Vec3 step = exp3(-(extinction * dt));
      const Vec3 l = sample_local_inscattering(in, scattering, ray_dir, p);
      total = total + throughput * div3(l - l * step, max3(extinction, MIN_EXTINCTION));
      throughput = throughput * step;
      if (all_below(throughput, 0.001f)) break;
    }
    // Entries are stored as logarithms; the floor keeps black finite, at about -13.8.
    const Vec3 floor = max3(total, 1e-6f);
    out.push_back({std::log(floor.x), std::log(floor.y), std::log(floor.z)});
  }
  return out;
}

}  // namespace kelvo::lit_renderer::reference::atmosphere
