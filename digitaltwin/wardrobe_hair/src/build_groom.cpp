/*
 * Turns a haircut description and a fitted scalp into a groom: strand point lists first, then the
 * coverage mesh that hides the scalp between them. build_groom scatters roots over the scalp,
 * drops those that fall in a parting, and hands each remaining root to one strand builder chosen
 * by style family or haircut id. Tied styles also get extra strands at the gathering point, pushed
 * before the main ones. Randomness comes from strand_hash on the strand's seed, so a strand's
 * shape depends on its seed and not on how many strands were kept. Coverage comes last because it
 * reads the finished strands.
 */
#include <cmath>

#include "coverage.hpp"
#include "groom_math.hpp"
#include "kelvo/digitaltwin/hair/hairline.hpp"
#include "kelvo/digitaltwin/hair/strand_shapes.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom {

using fw::Vec3;
using namespace detail;

namespace {

bool is_tied(std::uint8_t kind) { return kind >= 16 && kind <= 18; }

// An upper bound, since roots inside a parting are skipped later. Each count is coprime with the
// 73 used in build_groom to spread the roots; a new count must not be a multiple of 73.
std::uint32_t main_strand_count(const HaircutStyle& spec) {
  switch (spec.style_family) {
    case 0: return 136;
    case 11: case 12: return 212;
    case 13: return 76;
    case 14: return 64;
    case 15: return spec.length_m > 0.15f ? 16 : 14;
    default: return 186;
  }
}

float main_motion_weight(const HaircutStyle& spec) {
  switch (spec.style_family) {
    case 0: return 0.05f;
    case 3: case 4: case 11: return 0.22f;
    case 13: case 14: return 0.43f;
    case 16: case 17: case 18: return 0.13f;
    case 15:
      // Short rows are nearly stiff; longer ones leave the switch and follow length like the
      // default.
      if (spec.length_m < 0.15f) return 0.08f;
      break;
    default: break;
  }
  // Longer hair swings more: 0.1 m gives 0.34, while 0.05 m is raised to 0.18 and 0.3 m is held at
  // 0.86.
  return std::clamp(3.4f * spec.length_m, 0.18f, 0.86f);
}

// Width and offset of the parting that drops strands; none for styles
// without a parting.
bool strand_parting(const HaircutStyle& spec, float& width, float& offset) {
  // The widths for kinds 3 to 5 are repeated in hairline_wisps, so change both together or wisps
  // will grow in the cleared parting. The outputs stay untouched when the result is false.
  switch (spec.hairline_kind) {
    case 3: width = 0.025f, offset = 0.0f; return true;
    case 4: width = 0.025f, offset = 0.43f * spec.part_offset; return true;
    case 5: width = 0.044f, offset = 0.43f * spec.part_offset; return true;
    default: return false;
  }
}

void add_tied_extras(Groom& g, const HaircutStyle& spec, float length_factor) {
  const std::uint8_t kind = spec.style_family;
  const std::uint32_t count = spec.id == "braided-pony" ? 5 : (kind == 18 ? 68 : 44);
  const float weight = kind == 16 ? 0.88f : 0.2f;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Anchors lie in a small disc behind the head, 0.006 to 0.017 from its centre as the hash goes
    // from 0 to 1. With a lift of 0.5 the centre is at y 0.009, z -0.112.
    const float azimuth = TAU * strand_hash(i, 13);
    const float r = 0.006f + 0.011f * strand_hash(i, 61);
    const Vec3 anchor(r * std::cos(azimuth), r * std::sin(azimuth) + 0.112f * spec.lift - 0.047f,
                      -0.016f * spec.lift - 0.104f);
    const TiedStrand tied{kind, spec.length_m, azimuth, i, anchor, length_factor};
    std::vector<Vec3> pts;
    pts.reserve(TIED_POINTS);
    for (std::uint32_t k = 0; k < TIED_POINTS; ++k) pts.push_back(tied_strand_point(tied, k));
    g.push_strand(std::move(pts), spec, i, weight);
  }
}

// Where one strand starts. The hairline is the polar angle at which hair ends for this azimuth,
// and k shrinks it on sides that are cut in, so hairline * k is the limit that roots must respect.
struct Root {
  float azimuth, polar, hairline, k;
  SideWeight side;
  std::uint64_t seed;
};

// The growth direction of a general strand by silhouette kind; may change
// the strand length and curl.
Vec3 growth_direction(const HaircutStyle& spec, const Root& rt, const Vec3& n, const Vec3& root, float sh, float sp,
                      float b, float front_low, float j, float length_factor, float& len, float& curl_r,
                      float& curl_t) {
  // Azimuth 0 faces +z, the front, so cos_a is 1 at the front and -1 at the back. The returned
  // vectors are not unit length; the caller normalises them.
  const float cos_a = std::cos(rt.azimuth), sin_a = std::sin(rt.azimuth);
  const float phi = rt.polar;
  const float length = spec.length_m;
  switch (spec.style_family) {
    case 0: {
      const float a = 0.55f * spec.lift;
      // Caps the length by root height so tips stay under a common ceiling: a root at y 0.1 with
      // length factor 1 gets at most 0.045. The 0.006 floor keeps high roots from getting a zero
      // or negative length.
      if (length > 0.04f) len = std::max(std::min(len, 0.145f * length_factor - root.y), 0.006f);
      return {n.x * (1 - a), n.y * (1 - a) + a, n.z * (1 - a)};
    }
    case 1:
      return {0.36f * n.x + 0.5f * spec.part_offset + 0.22f * sp, 0.06f + 0.47f * spec.lift - 0.53f * front_low,
              0.56f * cos_a - 0.4f};
    case 2:
      return {0.26f * n.x + 0.72f * spec.part_offset, 0.31f - 0.55f * phi - 0.56f * smooth((length - 0.13f) / 0.12f),
              -0.92f};
    case 3: return {0.15f * n.x + 0.64f * spec.part_offset, 0.3f + 0.59f * cos_a, -0.53f};
    // The negated x leans both sides toward the midline, and the upward part drops from 1.0 to 0.3
    // as the side shortening grows.
    case 4: return {-0.56f * n.x, 1.0f - 0.7f * sh, -0.25f};
    case 5:
      // Short hair is swept sideways at its full length; from 0.14 m on it hangs and is shortened
      // by up to 49% low at the front.
      if (length < 0.14f) return {0.77f * sp, 0.32f - 0.3f * phi, -0.41f};
      len *= 1.0f - 0.49f * front_low;
      return {0.4f * sp, -1.0f, 0.14f * front_low - 0.26f * n.x};
    case 6:
      if (phi > 0.46f && cos_a > 0.46f && spec.side_ratio < 0.7f) len *= 0.54f + 0.19f * std::abs(sin_a);
      return {0.27f * sp, -0.92f, 0.25f * cos_a - 0.33f};
    case 7:
      len *= 0.61f + 0.25f * b + 0.23f * phi;
      return {sp * (0.32f + 0.24f * spec.lift), -0.91f, 0.36f * cos_a - 0.25f};
    case 8: {
      const float f = length < 0.22f && spec.curl > 0.22f ? 1.0f - 0.61f * front_low : 1.0f;
      // Replaces the randomised length instead of scaling it. A higher root gets an equally longer
      // strand, which brings the tips to a similar level: root y 0.1, length 0.2, side ratio 0.5
      // and factor 1 at the front give 0.144 before f.
      len = f * std::max(root.y - 0.074f + (0.59f + 0.18f * spec.side_ratio * b) * length * length_factor, 0.035f);
      if (spec.id == "french-bob") {
        // Weight of the fringe, growing toward the front and away from the crown. There the length
        // is limited so that a mostly downward strand ends near y 0.014: a root at y 0.104 gets at
        // most 0.1.
        const float gw = smooth((cos_a - 0.35f) / 0.52f) * smooth((phi - 0.23f) / 0.35f);
        len = (1.0f - gw) * len + gw * std::min(len, std::max((root.y - 0.014f) / 0.9f, 0.021f));
      }
      return {0.33f * sp, -0.92f, -0.08f - 0.21f * b};
    }
    case 9:
      len *= (1.0f - front_low * (spec.curl < 0.24f ? 0.77f : 0.48f)) * (0.76f + 0.33f * j + 0.25f * b);
      return {0.37f * sp, -0.88f, 0.55f * cos_a - 0.32f};
    case 10:
      // The back (b = 1) gets 1.14 times the length and falls, the front 0.36 times and rises
      // slightly.
      len *= 0.36f + 0.78f * b;
      return {0.35f * n.x, 0.35f - 1.28f * b, -0.77f};
    case 11: {
      const float a = 0.83f * (1.0f - spec.side_ratio);
      curl_r = 0.0091f * spec.curl;
      curl_t = 5.5f;
      len *= 0.8f;
      return {n.x * (1 - a), n.y * (1 - a) + a, n.z * (1 - a)};
    }
    case 12: {
      // Blends from hair standing off the scalp at 0.1 m to hair hanging down at 0.26 m; length,
      // curl and direction all follow.
      const float q = smooth((length - 0.1f) / 0.16f);
      len *= 0.63f + 0.37f * q;
      curl_r = spec.curl * (0.007f + 0.023f * length);
      curl_t = 2.3f + 9.0f * length;
      return {(1 - q) * (0.66f * n.x + 0.1496f * sp) + 0.22f * q * sp, (1 - q) * (0.66f * n.y + 0.0544f) - 0.91f * q,
              (1 - q) * (0.66f * n.z - 0.2108f) - 0.12f * q};
    }
    case 19:
      curl_r = 0.0036f;
      curl_t = 1.35f;
      return {0.75f * sp, -0.28f, -0.46f};
    // Kinds 13 to 18 use other builders, so only kinds above 19 end here.
    default: return {};
  }
}

// Builds a free-growing strand: the weights and a provisional length come first, growth_direction
// then adjusts them for the style, and the result is sampled point by point.
std::vector<Vec3> general_strand(const ScalpFit& chart, const HaircutStyle& spec, const Root& rt, float L) {
  const Vec3 root = chart.radius_at(rt.azimuth, rt.polar, 0.0014f);
  const Vec3 n = direction(rt.azimuth, rt.polar);
  const float sin_a = std::sin(rt.azimuth), cos_a = std::cos(rt.azimuth);
  const FadeRamp fr = fade_ramp(spec.hairline_code, rt.hairline, rt.side, rt.polar);
  const float us = (rt.polar - 0.24f) / (rt.hairline * rt.k - 0.24f);
  // Shortening from 0 to 1, taken from the stronger of the fade and the style's own side ratio.
  // Full shortening leaves 12% of the length.
  const float sh = max_or_first(fr.factor * fr.weight * smooth(fr.ramp),
                                (1.0f - spec.side_ratio) * smooth(us) * std::abs(sin_a));
  // Which side of the parting the root is on; a positive part_offset moves the dividing line
  // toward +x.
  const float sp = sin_a > 0.68f * spec.part_offset ? 1.0f : -1.0f;
  const float j = strand_hash(rt.seed, 23);
  const float b = std::max(-cos_a, 0.0f);
  const float low = smooth((rt.polar - 0.42f) / 0.54f);
  const float front_low = std::max(cos_a, 0.0f) * low;
  // For a 0.2 m style with j 0.5 and factor 1 this gives 0.198 without shortening and about 0.024
  // with full shortening.
  float len = (0.84f + 0.3f * j) * (1.0f - 0.88f * sh) * spec.length_m * L;
  float curl_r = 0.007f * spec.curl;
  float curl_t = 2.0f;
  const Vec3 outward = Vec3(0.8f * n.x, 0.18f, 0.55f * n.z).normalize_or_zero();
  // Must run before the strand is described below, because it changes len, curl_r and curl_t by
  // reference.
  const Vec3 d = growth_direction(spec, rt, n, root, sh, sp, b, front_low, j, L, len, curl_r, curl_t)
                     .normalize_or_zero();
  // Waves swing across the growth direction and along the scalp. Growth straight along the normal
  // has no such direction, so the x axis stands in.
  const Vec3 e = d.cross(n).normalize_or(Vec3(1.0f, 0.0f, 0.0f));
  const FreeStrand fs{.id = spec.id,
                      .family = spec.style_family,
                      .length_m = spec.length_m,
                      .lift = spec.lift,
                      .root = root,
                      .growth = d,
                      .strand_length = len,
                      .bulge_cap = 0.02f * spec.lift,
                      .bulge_dir = outward,
                      .wave_amplitude = curl_r,
                      .wave_count = curl_t,
                      .wave_phase = TAU * j,
                      .wave_dir = e,
                      .part_side = sp,
                      .front_weight = cos_a,
                      .side_weight = std::abs(sin_a)};
  std::vector<Vec3> pts;
  pts.reserve(FREE_POINTS);
  for (std::uint32_t k = 0; k < FREE_POINTS; ++k) pts.push_back(free_strand_point(chart, fs, k));
  return pts;
}

std::vector<Vec3> textured_crop_strand(const ScalpFit& chart, const HaircutStyle& spec, const Root& rt, float L) {
  const Vec3 n = direction(rt.azimuth, rt.polar);
  const FadeRamp fr = fade_ramp(spec.hairline_code, rt.hairline, rt.side, rt.polar);
  // Reverses the combing behind the crown: the z part of v runs from 0.65 forward to -0.79
  // backward as n.z falls from 0 to -0.66.
  const float t1 = smooth(-n.z / 0.66f);
  const float t2 = smooth((rt.polar / rt.hairline - 0.35f) / 0.54f);
  const float j = strand_hash(rt.seed, 23);
  const Vec3 v(0.31f + 0.4f * j, -0.44f, 0.65f - 1.44f * t1);
  // Removes the part of v that points out of the scalp so the strand lies flat; the fallback
  // covers a v parallel to the normal.
  const Vec3 comb = (v - n * n.dot(v)).normalize_or(perpendicular_from_axis(n));
  const float fade = fade_level(fr);
  // The fade scales both reach and thickness. With fade 1, j 0.5 and factor 1, the angular length
  // is 0.33 near the crown and 0.1 at the hairline.
  const LyingStrand ls{.root_dir = n,
                       .flow = comb,
                       .side = n.cross(comb),
                       .angular_length = fade * (0.1f + (0.19f + 0.08f * j) * (1.0f - t2)) * L,
                       .random = j,
                       .spread = 1.0f - t2,
                       .thickness = fade,
                       .length_scale = L,
                       .hairline_kind = spec.hairline_kind,
                       .hairline_code = spec.hairline_code};
  std::vector<Vec3> pts;
  pts.reserve(LYING_POINTS);
  lying_strand_points(chart, ls, pts);
  return pts;
}

std::vector<Vec3> loc_strand(const ScalpFit& chart, const HaircutStyle& spec, const Root& rt, float L) {
  // Stricter than the 0.008 margin in build_groom, so these roots sit a little further inside the
  // hairline.
  const float polar = std::min(rt.polar, rt.hairline * rt.k - 0.012f);
  const float sin_a = std::sin(rt.azimuth);
  const float side = sin_a < 0.0f ? -1.0f : 1.0f;
  const float j = strand_hash(rt.seed, 23);
  const float alpha = std::abs(wrap_pi(rt.azimuth));
  const float a = 1.58f + 0.42f * smooth((alpha - 0.85f) / 1.2f) + 0.27f * j;
  const float back = smooth((alpha - 1.55f) / 1.13f);
  // Front roots are led round to the side before they hang, back roots keep their azimuth. For j
  // 0.5, a root at 0.5 leaves the scalp at 1.715, and one at 2.8 stays at 2.8.
  const float target = side * (alpha * back + (1.0f - back) * a);
  // Never above the root, so a strand does not climb back up the scalp.
  const float exit_polar = std::max(1.39f + 0.34f * j, polar);
  // The azimuth change is wrapped so the strand takes the short way round the head.
  const DrapedStrand ds{.root = chart.radius_at(rt.azimuth, polar, 0.0026f),
                        .scalp_fraction = spec.length_m < 0.23f ? 0.44f : 0.31f,
                        .azimuth = rt.azimuth,
                        .polar = polar,
                        .azimuth_change = wrap_pi(target - rt.azimuth),
                        .exit_polar = exit_polar,
                        .exit_point = chart.radius_at(target, exit_polar, 0.012f),
                        .random = j,
                        .back_weight = back,
                        .side_sign = side,
                        .length_m = spec.length_m,
                        .hang_length = std::max(spec.length_m * L * (0.73f + 0.29f * j), 0.05f)};
  std::vector<Vec3> pts;
  pts.reserve(DRAPED_POINTS);
  for (std::uint32_t k = 0; k < DRAPED_POINTS; ++k) pts.push_back(draped_strand_point(chart, ds, k));
  return pts;
}

}  // namespace

// The groom keeps a pointer to the chart, which must therefore outlive it.
Groom build_groom(const ScalpFit& chart, const HaircutStyle& spec, float length_factor) {
  const float L = length_factor;
  const std::uint8_t kind = spec.style_family;
  Groom g;
  g.chart = &chart;
  g.long_hair = spec.length_m >= 0.145f &&
                (kind == 2 || (kind >= 5 && kind <= 10) || kind == 12);
  g.strands.reserve(MAX_STRANDS);
  g.params.reserve(MAX_STRANDS);
  if (is_tied(kind)) add_tied_extras(g, spec, L);

  const std::uint32_t count = main_strand_count(spec);
  // Tied extras use seeds from 0 up to at most 67, so starting at 98 keeps the main strands from
  // repeating their random values.
  const std::uint32_t offset = is_tied(kind) ? 98 : 0;
  const float weight = main_motion_weight(spec);
  float part_width = 0.0f, part_offset = 0.0f;
  const bool parted = strand_parting(spec, part_width, part_offset);
  for (std::uint32_t u = 0; u < count; ++u) {
    Root rt{};
    rt.seed = u + offset;
    // Steps by the golden angle, which spreads successive roots round the head without visible
    // spokes.
    rt.azimuth = std::fmod(0.25f * strand_hash(rt.seed, 3) + 2.399963f * static_cast<float>(u), TAU);
    rt.hairline = hairline_profile(spec.hairline_kind, spec.hairline_code, rt.azimuth);
    rt.side = haircut_side_weight(spec.hairline_code, rt.azimuth);
    rt.k = 1.0f - 0.61f * rt.side.weight * (1.0f - rt.side.scale);
    // Multiplying by 73 visits each rank once in scattered order: for 136 strands the ranks begin
    // 19, 92, 29. The square root evens out density, as rings further from the crown have more
    // area.
    const float rho = std::sqrt(static_cast<float>((73 * u + 19) % count) / static_cast<float>(count) +
                                0.012f * strand_hash(rt.seed, 7));
    rt.polar = min_or_first(0.029f + (rt.hairline * rt.k - 0.046f) * rho, rt.hairline * rt.k - 0.008f);
    if (parted && parting_keep(part_width, part_offset, rt.azimuth, rt.polar) < 0.47f) continue;

    std::vector<Vec3> pts;
    if (kind == 15) {
      // Rows are spaced evenly across the head and ignore the root's azimuth and polar angle. With
      // 14 rows the first is at -0.845; staying within 0.91 keeps the square root below real.
      const float x = ((static_cast<float>(u) + 0.5f) / static_cast<float>(count) - 0.5f) * 1.82f;
      const RowStrand rs{.scalp_fraction = spec.length_m > 0.15f ? 0.56f : 0.92f,
                         .lateral = x,
                         .lateral_depth = std::sqrt(1.0f - x * x),
                         .curve = spec.part_offset,
                         .length_m = spec.length_m,
                         .length_scale = L};
      pts.reserve(ROW_POINTS);
      row_strand_points(chart, rs, pts);
    } else if (is_tied(kind)) {
      const Vec3 root_dir = direction(rt.azimuth, rt.polar);
      pts.reserve(GATHERED_POINTS);
      for (std::uint32_t k = 0; k < GATHERED_POINTS; ++k)
        pts.push_back(gathered_strand_point(chart, root_dir, spec.lift, k));
    } else if (kind == 13 || kind == 14) {
      pts = loc_strand(chart, spec, rt, L);
    } else if (spec.id == "textured-crop") {
      pts = textured_crop_strand(chart, spec, rt, L);
    } else {
      pts = general_strand(chart, spec, rt, L);
    }
    g.push_strand(std::move(pts), spec, rt.seed, weight);
  }
  // Needs the chart and all strands in place, since patches and tufts are laid out from strand
  // roots.
  g.coverage = build_coverage(g, spec, L);
  return g;
}

}  // namespace kelvo::digitaltwin::hair::groom
