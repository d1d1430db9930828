/*
 * Computes strand points for several hair shapes, each from the strand's parameters and a step
 * index. Shapes that follow the scalp form a direction from the head centre, turn it into azimuth
 * and polar angle, and ask the chart for the surface point plus a small lift. Hanging parts then
 * leave that point by explicit offsets, while tied strands start from an anchor and do not use the
 * chart. Each shape divides the index by its own last step, 24, 32, 36 or 48, to get a position
 * from 0 at the root to 1 at the tip.
 */
#include "kelvo/digitaltwin/hair/strand_shapes.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/hair/hairline.hpp"
#include "kelvo/digitaltwin/hair/hash.hpp"

namespace kelvo::digitaltwin::hair::groom {

namespace {

constexpr float PI = 3.14159265f;

using fw::Vec3;

float smooth01(float x) {
  const float c = std::clamp(x, 0.0f, 1.0f);
  return c * c * (3.0f - 2.0f * c);
}

// A NaN first operand (a degenerate direction) must not leak into the
// scalp look-up, so the bound wins then.
float min_ignoring_nan(float a, float b) {
  const float m = std::min(a, b);
  return std::isnan(m) ? a : m;
}

struct Angles {
  float azimuth;
  float polar;
};
// The clamp keeps a rounding error such as 1.0000001 from turning acos into NaN. Azimuth 0 points
// along +z, as in ScalpFit::radius_at.
Angles angles_of(Vec3 d) { return {std::atan2(d.x, d.z), std::acos(std::clamp(d.y, -1.0f, 1.0f))}; }

}  // namespace

void lying_strand_points(const ScalpFit& chart, const LyingStrand& s, std::vector<Vec3>& out) {
  for (std::uint32_t k = 0; k < LYING_POINTS; ++k) {
    const float c = static_cast<float>(k) / 24.0f;
    // Zero at both ends, so the sideways bend and the extra lift vanish there and the strand lies
    // 0.0016 above the scalp.
    const float sn = std::sin(PI * c);
    const Vec3 p = s.root_dir + s.side * ((s.random - 0.5f) * sn * 0.045f * s.spread) + s.flow * (c * s.angular_length);
    const Vec3 d = p.normalize_or(s.root_dir);
    const Angles a = angles_of(d);
    const float polar =
        min_ignoring_nan(a.polar, hairline_profile(s.hairline_kind, s.hairline_code, a.azimuth) - 0.008f);
    // sin(PI) in float comes out slightly below zero, and a fractional power of a negative number
    // is NaN, hence the max.
    const float lift = ((0.006f * s.random + 0.013f) * s.spread + 0.004f) * std::pow(std::max(sn, 0.0f), 0.78f) *
                           s.thickness * s.length_scale +
                       0.0016f;
    out.push_back(chart.radius_at(a.azimuth, polar, lift));
  }
}

// Runs over the scalp during the first scalp_fraction of the strand and hangs for the rest. The
// fraction must lie strictly between 0 and 1, since both it and its complement are divisors. With
// 0.25, t = 0.625 gives hang = 0.5, a drop of 0.37 times the scaled length.
void row_strand_points(const ScalpFit& chart, const RowStrand& s, std::vector<Vec3>& out) {
  const float x = s.lateral;
  const float e = s.lateral_depth;
  const float a_frac = s.scalp_fraction;
  for (std::uint32_t k = 0; k < ROW_POINTS; ++k) {
    const float t = static_cast<float>(k) / 48.0f;
    // Stops at 1 once the scalp part is done, so sp stays fixed and only the hang terms move the
    // later points.
    const float a = std::min(t / a_frac, 1.0f);
    const float beta = (2.92f - 0.17f * std::abs(x)) * a + 0.71f;
    const Vec3 d = Vec3(x + 0.46f * s.curve * std::sin(PI * a), e * std::sin(beta), e * std::cos(beta)).normalize_or_zero();
    const Angles an = angles_of(d);
    const float polar = min_ignoring_nan(an.polar, chart.polar_max);
    const Vec3 sp = chart.radius_at(an.azimuth, polar, 0.0055f);
    const float hang = std::max((t - a_frac) / (1.0f - a_frac), 0.0f);
    out.emplace_back(sp.x + 0.05f * x * hang, sp.y - 0.74f * s.length_m * s.length_scale * hang, sp.z - 0.051f * hang);
  }
}

Vec3 tied_strand_point(const TiedStrand& s, std::uint32_t k) {
  const float t = static_cast<float>(k) / 36.0f;
  const Vec3 q = s.anchor;
  const float psi = s.azimuth;
  if (s.family == 17) {
    const float sn = std::sin(PI * t);
    const float rho = 0.021f * sn * s.length_scale + 0.022f;
    // Subtracting the value at psi makes the loop start and end at the anchor, whatever its phase.
    return {q.x + rho * (std::cos(2.0f * PI * t + psi) - std::cos(psi)),
            q.y + rho * (std::sin(2.0f * PI * t + psi) - std::sin(psi)), q.z - 0.048f * sn};
  }
  if (s.family == 18) {
    // The hash arguments leave out k, so every point of a strand shares one direction and one
    // length.
    const Vec3 d = Vec3(0.52f * std::cos(psi), 0.36f + 0.68f * hash01(s.seed, 71), 0.8f * std::sin(psi) - 0.44f)
                       .normalize_or_zero();
    const float lambda = s.length_m * s.length_scale * t * (0.53f + 0.22f * hash01(s.seed, 19));
    const float w = 0.009f * t * std::sin(6.0f * PI * t + psi);
    return q + d * lambda + Vec3(w, -w, -0.033f * t);
  }
  return {q.x + 0.044f * t * std::cos(psi),
          q.y - (0.72f + 0.29f * hash01(s.seed, 37)) * s.length_m * s.length_scale * std::pow(t, 1.2f),
          q.z - 0.075f * std::sqrt(t) + 0.012f * t * std::sin(4.0f * PI * t + psi)};
}

Vec3 gathered_strand_point(const ScalpFit& chart, Vec3 root_dir, float tie_height, std::uint32_t k) {
  const Vec3 tie_point(0.0f, 0.112f * tie_height - 0.047f, -0.016f * tie_height - 0.101f);
  const Vec3 tie_dir = tie_point.normalize_or_zero();
  const float h = static_cast<float>(k) * 0.03125f;
  const Vec3 d = (root_dir * (1.0f - h) + tie_dir * h).normalize_or_zero().normalize_or_zero();
  const Angles an = angles_of(d);
  const float polar = min_ignoring_nan(an.polar, chart.polar_max);
  const Vec3 sp = chart.radius_at(an.azimuth, polar, 0.006f * std::sin(PI * h) + 0.0017f);
  // The seventh power keeps the strand on the scalp for most of its way: at h = 0.5 the tie point
  // weighs only 1/128, while at h = 1 it is met exactly.
  const float h7 = std::pow(h, 7.0f);
  return sp * (1.0f - h7) + tie_point * h7;
}

Vec3 free_strand_point(const ScalpFit& chart, const FreeStrand& s, std::uint32_t k) {
  // The root is returned as given, so push_outside cannot move it.
  if (k == 0) return s.root;
  const float t = static_cast<float>(k) / 48.0f;
  const float arc = std::sin(PI * t);
  float bulge = 0.0f;
  if (s.family >= 6 && s.family <= 9) {
    // The arc term is gone at the tip, while the term in t still holds the tip 0.027 away along
    // bulge_dir.
    bulge = 0.027f * t + (0.053f * s.lift + 0.029f) * arc;
  } else if (s.family == 12) {
    // Eases the bulge in between lengths 0.10 and 0.26; at 0.18, e is 0.5.
    const float e = smooth01((s.length_m - 0.1f) / 0.16f);
    bulge = 0.027f * t * e + (0.041f * e + 0.012f) * arc;
  } else {
    bulge = arc * min_ignoring_nan(s.bulge_cap, 0.23f * s.strand_length);
  }
  // The square root is zero at the root, so a strand with a nonzero wave phase still starts there.
  const float wave = s.wave_amplitude * std::sqrt(t) * std::sin(2.0f * PI * t * s.wave_count + s.wave_phase);
  Vec3 sweep{};
  if (s.family >= 5 && s.family <= 8 && s.length_m > 0.145f && s.id != "french-bob") {
    const float one_minus = 1.0f - t;
    // Most of the sideways shift comes early: at t = 0.5 the first factor is already 0.97.
    const float o = (1.0f - std::pow(one_minus, 5.0f)) * (1.0f - s.side_weight) * std::max(s.front_weight, 0.0f) *
                    s.part_side * 0.057f;
    sweep = Vec3(o, 0.0f, 0.0f);
  }
  const Vec3 p = s.root + s.growth * (t * s.strand_length) + s.bulge_dir * bulge + s.wave_dir * wave + sweep;
  return chart.push_outside(p, 0.0025f);
}

// Follows the scalp up to scalp_fraction, then hangs from exit_point. The two parts join without a
// jump only if exit_point is the scalp point at the final azimuth and exit_polar with a lift of
// 0.012.
Vec3 draped_strand_point(const ScalpFit& chart, const DrapedStrand& s, std::uint32_t k) {
  if (k == 0) return s.root;
  const float t = static_cast<float>(k) / 48.0f;
  const float a = s.scalp_fraction;
  if (t < a) {
    const float u = std::min(t / a, 1.0f);
    return chart.radius_at(s.azimuth + s.azimuth_change * u, s.exit_polar * u + s.polar * (1.0f - u),
                           0.0026f + 0.0094f * u);
  }
  // Restarts from 0 at the exit, which needs a scalp_fraction below 1.
  const float sv = (t - a) / (1.0f - a);
  const float e = smooth01((s.length_m - 0.15f) / 0.43f);
  const Vec3 x0 = s.exit_point;
  // The square root spreads the strand sideways soon after the exit; a back_weight of 1 leaves a
  // quarter of that spread.
  return {x0.x + s.side_sign * (1.0f - 0.75f * s.back_weight) * (0.024f + 0.036f * s.random) * std::sqrt(sv) +
              0.011f * sv * std::sin(2.0f * PI * s.random + 2.2f * PI * sv),
          x0.y - sv * s.hang_length, x0.z - sv * (0.022f + 0.07f * e)};
}

}  // namespace kelvo::digitaltwin::hair::groom
