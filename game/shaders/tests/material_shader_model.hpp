// The C++ model of the kelvo_game shader modules' formulas, which the
// GPU kernels and the interpreter check both compare against.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace kelvo::game::shaders::model {

using Row = std::array<float, 4>;

// Needs lo <= hi; with the bounds crossed the result is hi.
inline float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
inline float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
// The edges must differ, or the division has a zero divisor. Halfway between them the result is
// 0.5: smooth(0.25, 0.85, 0.55) has t = 0.5 and 0.25 * 2 = 0.5.
inline float smooth(float e0, float e1, float x) {
  const float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// Roughness 0.5 with no bias and 7 mips gives 2.25. The inner max keeps the upper bound at 0 when
// mips is 0, so the clamp's bounds never cross.
inline float lod(float roughness, float bias, float mips) { return clampf(roughness * 4.5f + bias, 0.0f, std::max(mips - 1.0f, 0.0f)); }
// The three amplitudes add up to 0.5, which keeps the sum around 0.50 within 0 to 1.
inline float depressions(float x, float z) {
  return 0.50f + 0.25f * std::sin(x * 0.31f + z * 0.47f) + 0.16f * std::sin(x * -0.77f + z * 0.23f) +
         0.09f * std::cos(x * 0.11f + z * -1.17f);
}
// Both thresholds sink as wet grows, so more of the depressions fill. At wet 1 they are 0.14 and
// 0.66, and a d of 0.40 lies halfway and gives 0.5; at wet 0 the final factor makes the film 0.
inline float film(float d, float wet) { return smooth(0.60f - 0.46f * wet, 0.94f - 0.28f * wet, d) * wet; }
// The two constants add up to 1, so the result runs from 0.0204 at ndv 1 to 1 at ndv 0. The clamp
// keeps the base of the power from going negative.
inline float wet_fresnel(float ndv) { return 0.0204f + 0.9796f * std::pow(1.0f - clampf(ndv, 0.0f, 1.0f), 5.0f); }
// One ridge per unit of phase. Beyond a width of 0.25 the wave fades towards its mean, and from
// 0.85 the result is a constant 0.5, so ridges too fine to show do not alias.
inline float ridges(float phase, float width) {
  const float visible = 1.0f - smooth(0.25f, 0.85f, width);
  return 0.5f + 0.5f * std::cos(6.28318530718f * phase) * visible;
}
// Each width is scaled by the same count as its coordinate, so that ridges compares like with
// like. A pattern with no branch, and pattern 12 when clear, falls through to a neutral 1.
inline float lens(std::uint32_t pattern, float u, float v, float wu, float wv, bool clear) {
  const float r = 1.0f - v;
  if (pattern == 11) return mixf(0.18f, 1.14f, ridges(u * 20, wu * 20)) * mixf(0.37f, 1.0f, 1.0f - smooth(0.72f, 1.0f, r));
  if (pattern == 12 && !clear) return mixf(0.19f, 1.18f, 1.0f - smooth(0.55f, 1.0f, r));
  if (pattern == 13 || pattern == 16)
    return mixf(0.30f, 1.05f, 1.0f - smooth(0.26f, 0.49f, std::abs(v - 0.5f))) * mixf(0.64f, 1.10f, ridges(u * 27, wu * 27));
  if (pattern == 14) return mixf(0.61f, 1.32f, ridges(u * 22, wu * 22) * ridges(v * 11, wv * 11));
  return 1.0f;
}
// The magnitude is capped at 10000, so a zero component gives 10000 and -1e-7 gives -10000, never
// an infinity.
inline float safe_inv(float d) { return (d < 0.0f ? -1.0f : 1.0f) / std::max(std::abs(d), 0.0001f); }
// The box is centred in x and starts at 0 in y and z. Each axis contributes its farther plane and
// the nearest of those is the exit, which holds for a start inside the box. From (0, 1.3, 0.022)
// along (0, 0, 1) in a 3 by 2.6 by 4 room the axes give 15000, 13000 and 3.978, so 3.978 is
// returned.
inline float exit_distance(const std::array<float, 3>& s, const std::array<float, 3>& d, const std::array<float, 3>& size) {
  const std::array<float, 3> lo{-0.5f * size[0], 0.0f, 0.0f}, hi{0.5f * size[0], size[1], size[2]};
  float t = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const float inv = safe_inv(d[i]);
    t = std::min(t, std::max((lo[i] - s[i]) * inv, (hi[i] - s[i]) * inv));
  }
  return t;
}
inline float visibility(float footprint) { return 1.0f - smooth(0.10f, 0.24f, footprint); }
inline float glazing(float f) { return 1.0f - (1.0f - f) * (1.0f - 0.68f * f); }

// `n` rows drawn from the four ranges after the `fixed` ones.
inline std::vector<Row> seeded(std::uint32_t seed, std::size_t n, std::array<std::pair<float, float>, 4> ranges,
                        std::vector<Row> fixed = {}) {
  // The fixed rows keep the lowest indices, so a failure at a small row number points at a
  // hand-picked input. The seed makes runs repeatable with one standard library, but the
  // distribution's exact values may differ in another.
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < n; ++i) {
    Row r{};
    for (int j = 0; j < 4; ++j) r[j] = std::uniform_real_distribution<float>(ranges[j].first, ranges[j].second)(rng);
    fixed.push_back(r);
  }
  return fixed;
}

// One module's kernel: `body` is WGSL computing a vec4 from the input row
// `v` with the module's functions; `model` is the same in C++.
struct KernelCase {
  const char* name;
  const char* module;
  const char* body;
  std::vector<Row> inputs;
  // A plain function pointer, so the lambdas cannot capture; anything a formula needs must come
  // from the row or be a constant. Its four slots must follow the order of the vec4 in `body`.
  Row (*model)(const Row&);
};

// (c, bias, roughness): biases far outside the mip range included.
inline KernelCase city_radiance_case() {
  return {"city_radiance", "kelvo_game/city_radiance.wesl",
          "vec4<f32>(decode_city_view(vec3<f32>(v.x, v.y, v.x)).xy, city_view_lod(v.w, v.z, 7.0), "
          "mix_city_views(vec3<f32>(v.x), vec3<f32>(v.y), vec2<f32>(v.w, v.z)).x)",
          seeded(1, 300, {{{0, 1}, {0, 1}, {-9, 9}, {0, 1}}}, {{1, 0.5f, -30, 0}, {0, 1, 40, 1}}),
          [](const Row& v) {
            // A view whose weight is not positive adds nothing. Row (0, 1, 40, 1) gives 0 + 4 * 1
            // * 40 = 160, while (1, 0.5, -30, 0) gives 0.
            const float mixed = (v[3] > 0 ? 4 * v[0] * v[0] * v[3] : 0.0f) + (v[2] > 0 ? 4 * v[1] * v[1] * v[2] : 0.0f);
            return Row{4 * v[0] * v[0], 4 * v[1] * v[1], lod(v[3], v[2], 7), mixed};
          }};
}

// (x, z, wetness, n.v); strengths up to 3 push the weight to its cap.
inline KernelCase wet_film_case() {
  return {"wet_film", "kelvo_game/wet_film.wesl",
          "vec4<f32>(wet_depressions(v.xy), wet_film(wet_depressions(v.xy), v.z), wet_fresnel(v.w), "
          "wet_weight(wet_fresnel(v.w) * 4.0, wet_film(wet_depressions(v.xy), v.z), 3.0))",
          seeded(2, 300, {{{-40, 40}, {-40, 40}, {0, 1}, {0, 0.999f}}}), [](const Row& v) {
            const float d = depressions(v[0], v[1]);
            const float f = film(d, v[2]);
            // At n.v 0 with a film of 0.5 the product is 1 * 4 * 0.5 * 3 = 6, which the cap brings
            // down to 0.9.
            return Row{d, f, wet_fresnel(v[3]), clampf(wet_fresnel(v[3]) * 4.0f * f * 3.0f, 0.0f, 0.9f)};
          }};
}

// (u, v, width, pattern selector); pattern 12 with a clear lens is flat.
inline KernelCase lens_optics_case() {
  return {"lens_optics", "kelvo_game/lens_optics.wesl",
          "vec4<f32>(optical_ridges(v.x * 20.0, v.z), "
          "lens_brightness(array<u32, 7>(11u, 12u, 13u, 14u, 16u, 0u, 12u)[min(u32(v.w), 6u)], v.xy, "
          "vec2<f32>(v.z, v.z * 0.5), u32(v.w) >= 6u), clear_lens_alpha(1.5, v.y, v.x), 0.0)",
          seeded(3, 300, {{{0, 1}, {0, 1}, {0, 1.2f}, {0, 7}}}), [](const Row& v) {
            static constexpr std::array<std::uint32_t, 7> PATTERNS{11, 12, 13, 14, 16, 0, 12};
            // The selector is cut to a whole number, so 1.7 picks pattern 12 and 6.4 picks the
            // clear 12. The min guards the table should the draw round up to 7.
            const std::uint32_t sel = std::min(static_cast<std::uint32_t>(v[3]), 6u);
            const float f0 = std::pow((1.5f - 1.0f) / (1.5f + 1.0f), 2.0f);
            // For index 1.5, f0 is 0.04. With v[0] at 1 and v[1] at 0.5 alpha is 0.5 * 0.96 + 0.66
            // * 0.04 = 0.5064; with v[0] at 0 it is 0.66.
            const float alpha = mixf(v[1], 0.66f, mixf(f0, 1.0f, std::pow(1.0f - clampf(v[0], 0, 1), 5.0f)));
            return Row{ridges(v[0] * 20, v[2]), lens(PATTERNS[sel], v[0], v[1], v[2], v[2] * 0.5f, sel >= 6), alpha,
                       0.0f};
          }};
}

// (direction x, y, z, footprint); some components exactly 0 or tiny.
inline KernelCase window_room_case() {
  return {"window_room", "kelvo_game/window_room.wesl",
          "vec4<f32>(room_exit_distance(vec3<f32>(0.0, 1.3, 0.022), v.xyz, vec3<f32>(3.0, 2.6, 4.0)), "
          "interior_visibility(v.w), double_glazing_reflectance(v.w), "
          "box_hit_distance(vec3<f32>(0.0, 1.3, 0.022), v.xyz, vec3<f32>(5.0, 0.0, 1.0), vec3<f32>(6.0, 0.5, 1.6)))",
          seeded(4, 300, {{{-1, 1}, {-1, 1}, {0.001f, 1}, {0, 0.4f}}},
                 {{0, 0, 1, 0.3f}, {1e-7f, -1e-7f, 1, 0.25f}, {0, 1, 0.001f, 0.05f}, {-1, 0, 0.00001f, 0.24f}}),
          [](const Row& v) {
            const std::array<float, 3> s{0.0f, 1.3f, 0.022f}, d{v[0], v[1], v[2]};
            float near = -INFINITY, far = INFINITY;
            const std::array<float, 3> lo{5, 0, 1}, hi{6, 0.5f, 1.6f};
            // Keeps the latest entry and the earliest exit over the axes. Direction (1, -0.2,
            // 0.25) gives the spans 5 to 6, 4 to 6.5 and 3.912 to 6.312, so near is 5, far is 6
            // and the hit is at 5.
            for (int i = 0; i < 3; ++i) {
              const float inv = safe_inv(d[i]);
              const float a = (lo[i] - s[i]) * inv, b = (hi[i] - s[i]) * inv;
              near = std::max(near, std::min(a, b));
              far = std::min(far, std::max(a, b));
            }
            // A box behind the start has a negative far and counts as a miss, reported as 10000. A
            // start inside the box would give 0.
            const float hit = far >= std::max(near, 0.0f) ? std::max(near, 0.0f) : 10000.0f;
            return Row{exit_distance(s, d, {3, 2.6f, 4}), visibility(v[3]), glazing(v[3]), hit};
          }};
}

// The GPU tests call the four builders by name, so a case added to this list also needs its own
// test there.
inline std::vector<KernelCase> kernel_cases() {
  return {city_radiance_case(), wet_film_case(), lens_optics_case(), window_room_case()};
}

}  // namespace kelvo::game::shaders::model
