/*
 * Builds the mesh that covers the scalp under and between the strands. A textured shell from crown
 * to hairline is always laid down, followed by patches at the roots or short tufts for some style
 * families, and finally by fine wisps along the hairline. All of them append to one shared set of
 * vertex and index buffers, and all use the same hairline, fade and parting functions as the
 * strands so that their edges agree. The strands must already be in the groom, because patches and
 * tufts start from their first points.
 */
#include "coverage.hpp"

#include <array>
#include <cmath>

#include "groom_math.hpp"
#include "kelvo/digitaltwin/hair/hairline.hpp"
#include "kelvo/digitaltwin/hair/strand_polyline.hpp"

namespace kelvo::digitaltwin::hair::groom::detail {

using fw::Vec3;

namespace {

constexpr std::uint32_t SHELL_ROWS = 16;
// The last column repeats the first one turn later, so the texture can run from 0 to 1 without a
// seam. The shell code also uses 15, 72, 73 and 74 as literals, which must follow these two sizes.
constexpr std::uint32_t SHELL_COLUMNS = 73;

// Takes the length already multiplied by the length factor. Family 0 at 0.05 gives 0.01.
float shell_thickness(std::uint8_t kind, float l) {
  switch (kind) {
    case 0: return std::clamp(0.2f * l, 0.0016f, 0.018f);
    case 1: case 3: return std::clamp(0.37f * l, 0.01f, 0.033f);
    case 6: case 7: case 8: return 0.015f;
    case 9: case 10: return 0.017f;
    case 11: return std::min(0.43f * l, 0.058f);
    case 12: case 18: return std::clamp(0.16f * l, 0.008f, 0.022f);
    case 13: case 14: case 15: return 0.0025f;
    default: return 0.009f;
  }
}

float fade_at(const HaircutStyle& spec, float azimuth, float polar) {
  const float hl = hairline_profile(spec.hairline_kind, spec.hairline_code, azimuth);
  return fade_level(fade_ramp(spec.hairline_code, hl, haircut_side_weight(spec.hairline_code, azimuth), polar));
}

struct Polar {
  float azimuth, polar;
};
// Expects a unit vector. The clamp keeps rounding just past 1 from making acos return NaN.
Polar polar_of(Vec3 d) { return {std::atan2(d.x, d.z), std::acos(std::clamp(d.y, -1.0f, 1.0f))}; }

// Grows all five arrays together, so one index stays valid in each of them.
void push_vertex(FiberMeshBuffers& b, Vec3 p, Vec3 n, fw::Vec4 t, fw::Vec2 uv, fw::Vec4 c) {
  b.positions.push_back(p);
  b.normals.push_back(n);
  b.tangents.push_back(t);
  b.uvs.push_back(uv);
  b.colours.push_back(c);
}

void push_two_point_ribbon(FiberMeshBuffers& b, Vec3 a, Vec3 tip, float width, float shade, float twist) {
  const std::array<Vec3, 2> pts{a, tip};
  Vec3 normal = perpendicular_from_axis((tip - a).normalize_or_zero());
  std::vector<StrandFrame> frames;
  frames.reserve(2);
  strand_frames(pts, normal, 0, 2, frames);
  b.push_ribbon(pts, frames, 2, width, shade, twist);
}

void shell(FiberMeshBuffers& b, const ScalpFit& chart, const HaircutStyle& spec, float L) {
  const std::uint8_t kind = spec.style_family;
  const bool crop = spec.id == "textured-crop";
  const float thickness = shell_thickness(kind, spec.length_m * L);
  // Families 6 to 10 keep their thickness and opacity closer to the hairline than the others.
  // Thickness is gone by v 0.95, before the opacity reaches zero at 1.
  const float a1 = kind >= 6 && kind <= 10 ? 0.67f : 0.56f;
  const float a2 = kind >= 6 && kind <= 10 ? 0.95f : 0.88f;
  float part_width = 0.0f, part_offset = 0.0f;
  const bool parted = spec.hairline_kind >= 3 && spec.hairline_kind <= 5;
  // Narrower than the partings that drop strands (0.013 against 0.025, 0.0308 against 0.044), so
  // the shell still reaches under the hair beside the bare line.
  if (spec.hairline_kind == 3) part_width = 0.013f;
  if (spec.hairline_kind == 4) part_width = 0.013f, part_offset = 0.43f * spec.part_offset;
  if (spec.hairline_kind == 5) part_width = 0.0308f, part_offset = 0.43f * spec.part_offset;
  const bool braided = kind >= 13 && kind <= 15;
  // Must be a whole number, like the 17 in the wobble, or the pattern would not meet itself where
  // the first and last columns join.
  const float braid_k = kind == 15 ? 9.0f : 12.0f;

  for (std::uint32_t r = 0; r < SHELL_ROWS; ++r) {
    const float t = static_cast<float>(r) / 15.0f;
    // Packs rows toward the hairline, where the fades happen: the first step covers about 0.095 of
    // the way, the last about 0.039.
    const float v = t * (1.45f - 0.45f * t);
    const float tr = thickness * (1.0f - smooth((v - a1) / (0.95f - a1)));
    const float ar = 1.0f - smooth((v - a2) / (1.0f - a2));
    // Overrides the braid pattern from v 0.8 to 0.92, so the gaps between braids close toward the
    // edge.
    const float band = smooth((v - 0.8f) / 0.12f);
    const float lift_base = 0.0019f + 0.003f * (1.0f - smooth((v - 0.8f) / 0.2f));
    const float lift_scale = 0.009f * L * (1.0f - smooth(2.0f * (v - 0.32f)));
    // Rotates the row so that its first column follows an off-centre parting. The floor and clamp
    // keep asin within its domain near the crown, where the offset exceeds the ring's radius.
    // Offset 0.5 at v 0.5 turns the row by about 0.48.
    float turn = 0.0f;
    if (spec.hairline_kind == 4 || spec.hairline_kind == 5)
      turn = std::asin(
          std::clamp(0.43f * spec.part_offset / std::max(std::sin(0.97f * v), 0.13f), -0.88f, 0.88f));
    for (std::uint32_t c = 0; c < SHELL_COLUMNS; ++c) {
      const float az = TAU * static_cast<float>(c) / 72.0f + turn;
      // Extends the crop below the hairline at the back, by up to 0.071.
      const float extra = crop ? 0.071f * smooth((-0.22f - std::cos(az)) / 0.68f) : 0.0f;
      const float hl = hairline_profile(spec.hairline_kind, spec.hairline_code, az);
      // Starts at 0.007 instead of 0, so the top row is a small ring and not 73 copies of one
      // point.
      const float phi = (hl + extra - 0.007f) * v + 0.007f;
      const float fl = fade_at(spec, az, phi);
      const float keep = parted ? parting_keep(part_width, part_offset, az, phi) : 1.0f;
      const float pat =
          braided ? std::max(0.25f + 0.31f * smooth((std::abs(std::sin(5.0f * phi + braid_k * az)) - 0.08f) / 0.44f),
                             band)
                  : 1.0f;
      const float wob = 0.9f + 0.1f * std::sin(17.0f * az + 11.0f * v);
      // Faded areas sink quickly because the fade is squared, but the shell stays at least 0.001
      // off the scalp.
      const float lift = crop ? lift_scale * wob + lift_base : fl * fl * tr * wob + 0.001f;
      const Vec3 n = direction(az, phi);
      const Vec3 tan = (direction(az, phi + 0.01f) - n).normalize_or_zero();
      const float g = 0.65f + 0.19f * wob + (1.0f - fl) * (crop ? 0.26f : 0.09f);
      // A product, so a parting or the last row, where ar is 0, becomes fully transparent whatever
      // the other factors are.
      const float alpha = (crop ? 0.45f + 0.55f * fl : 0.19f + 0.81f * fl) * keep * ar * pat;
      push_vertex(b, chart.radius_at(az, phi, lift), n, fw::Vec4(tan.x, tan.y, tan.z, 1.0f),
                  fw::Vec2(static_cast<float>(c) / 72.0f, 0.835f + 0.14f * v), fw::Vec4(g, g, g, alpha));
    }
  }
  for (std::uint32_t r = 0; r + 1 < SHELL_ROWS; ++r) {
    for (std::uint32_t c = 0; c + 1 < SHELL_COLUMNS; ++c) {
      const std::uint32_t a = SHELL_COLUMNS * r + c;
      // Two triangles per grid cell; a + 73 is the vertex one row nearer the hairline.
      b.indices.insert(b.indices.end(), {a, a + 73, a + 1, a + 1, a + 73, a + 74});
    }
  }
}

// Puts a small fan over each root: an opaque centre raised 0.0039 and a nearly clear rim at
// 0.0018, which hides where a thick strand meets the scalp.
void root_patches(FiberMeshBuffers& b, const Groom& g, const HaircutStyle& spec) {
  const ScalpFit& chart = *g.chart;
  const fw::Vec4 up(0.0f, 1.0f, 0.0f, 1.0f);
  for (const auto& strand : g.strands) {
    const Vec3 d = strand.front().normalize_or_zero();
    const Polar pd = polar_of(d);
    const auto centre = static_cast<std::uint32_t>(b.positions.size());
    push_vertex(b, chart.radius_at(pd.azimuth, pd.polar, 0.0039f), d, up, fw::Vec2(0.5f, 0.9f),
                fw::Vec4(0.83f, 0.83f, 0.83f, 1.0f));
    for (std::uint32_t k = 0; k <= 6; ++k) {
      const float beta = TAU * static_cast<float>(k) / 6.0f;
      // Dividing by the sine keeps the patch about equally wide as meridians draw together; the
      // 0.4 floor stops it from wrapping round the crown.
      const float az = pd.azimuth + 0.085f * std::sin(beta) / std::max(std::sin(pd.polar), 0.4f);
      const float hl = hairline_profile(spec.hairline_kind, spec.hairline_code, az);
      // Rim points past the hairline are pulled back onto it.
      const float ph = std::clamp(pd.polar + 0.075f * std::cos(beta), 0.002f, hl);
      push_vertex(b, chart.radius_at(az, ph, 0.0018f), direction(az, ph), up, fw::Vec2(0.5f, 0.94f),
                  fw::Vec4(0.83f, 0.83f, 0.83f, 0.06f));
    }
    // The rim has seven vertices, the last repeating the first, so k + 1 needs no wrap-around.
    for (std::uint32_t k = 1; k <= 6; ++k) b.indices.insert(b.indices.end(), {centre, centre + 1 + k, centre + k});
  }
}

void undercoat_tufts(FiberMeshBuffers& b, const Groom& g, const HaircutStyle& spec, float thickness) {
  const ScalpFit& chart = *g.chart;
  const float tuft = 0.54f * thickness;
  // Every second strand gets a tuft. Strands need at least two points here.
  for (std::size_t s = 0; s < g.strands.size(); s += 2) {
    const Vec3 p0 = g.strands[s][0], p1 = g.strands[s][1];
    const Vec3 d = p0.normalize_or_zero();
    const Polar pd = polar_of(d);
    const float fl = fade_at(spec, pd.azimuth, pd.polar);
    const float hl = hairline_profile(spec.hairline_kind, spec.hairline_code, pd.azimuth);
    // Tufts would show as stubble in faded areas and near the edge, so both are left out.
    if (fl < 0.52f || pd.polar > 0.83f * hl) continue;
    const Vec3 base = p0 + d * (tuft * fl);
    const Vec3 a = chart.push_outside(base, 0.002f);
    const Vec3 e = p1 - p0;
    const float el = e.length();
    Vec3 tip = base;
    // The tuft runs along the strand's first segment, 1.3 to 2.1 times its length as the hash goes
    // from 0 to 1, but no more than 0.035. A zero-length segment skips the division and leaves the
    // tip at the base.
    if (el > 0.0f) tip = base + e * (std::min((1.3f + 0.8f * strand_hash(s, 83)) * el, 0.035f) / el);
    tip = chart.push_outside(tip, 0.002f);
    push_two_point_ribbon(b, a, tip, 0.0027f + 0.0026f * strand_hash(s, 53), 0.67f + 0.27f * strand_hash(s, 71),
                          TAU * strand_hash(s, 89));
  }
}

void hairline_wisps(FiberMeshBuffers& b, const ScalpFit& chart, const HaircutStyle& spec) {
  float part_width = 0.0f, part_offset = 0.0f;
  const bool parted = spec.hairline_kind >= 3 && spec.hairline_kind <= 5;
  if (spec.hairline_kind == 3) part_width = 0.025f;
  if (spec.hairline_kind == 4) part_width = 0.025f, part_offset = 0.43f * spec.part_offset;
  if (spec.hairline_kind == 5) part_width = 0.044f, part_offset = 0.43f * spec.part_offset;
  std::vector<StrandFrame> frames;
  frames.reserve(4);
  for (std::uint32_t i = 0; i < 64; ++i) {
    // The jitter is below one slot, so wisps stay in order round the head.
    const float az = (static_cast<float>(i) + 0.29f * strand_hash(i, 19)) * TAU / 64.0f;
    const float hl = hairline_profile(spec.hairline_kind, spec.hairline_code, az);
    // Fade and parting are tested slightly inside the hairline, where there is still hair to judge
    // by.
    const float phi = hl - 0.057f;
    const float fl = fade_at(spec, az, phi);
    const float sin_a = std::sin(az);
    if (fl < 0.32f) continue;
    if (spec.hairline_code == 7 && std::abs(sin_a) > 0.69f) continue;
    if (parted && parting_keep(part_width, part_offset, az, phi) < 0.52f) continue;
    // Picks out the areas at the sides just in front of the ears, where wisps are longer, wider
    // and swept further sideways.
    const float temple = smooth((std::abs(sin_a) - 0.74f) / 0.19f) * smooth((std::cos(az) + 0.03f) / 0.27f);
    const float sign = sin_a > 0.0f ? 1.0f : (sin_a < 0.0f ? -1.0f : 0.0f);
    const float lateral = sign * (0.024f + 0.052f * temple);
    // With no temple weight, fade 1 and a hash of 0.5 this gives about 0.030, or 0.013 for
    // hairline kind 1.
    const float length = (0.032f + 0.049f * temple) * fl * (spec.hairline_kind == 1 ? 0.42f : 1.0f) *
                         (0.7f + 0.47f * strand_hash(i, 61));
    const ScalpPath path{az, lateral, hl, length, &chart};
    const std::array<Vec3, 4> pts = scalp_path_points({0.0f, 0.29f, 0.67f, 1.0f}, path);
    Vec3 normal = perpendicular_from_axis((pts[1] - pts[0]).normalize_or_zero());
    // The buffer is reused between wisps, so it is emptied before the new frames are made.
    frames.clear();
    strand_frames(pts, normal, 0, 4, frames);
    b.push_ribbon(pts, frames, 4, (0.7f + 0.5f * strand_hash(i, 83)) * (0.00072f + 0.0008f * temple),
                  0.72f + 0.21f * strand_hash(i, 47), 0.0f);
  }
}

}  // namespace

// The groom's chart pointer must be set, as it is dereferenced unchecked. An empty strand list is
// fine: the shell and wisps do not depend on strands.
FiberMeshBuffers build_coverage(const Groom& g, const HaircutStyle& spec, float length_factor) {
  FiberMeshBuffers b;
  const std::uint8_t kind = spec.style_family;
  shell(b, *g.chart, spec, length_factor);
  if (kind == 13 || kind == 14) root_patches(b, g, spec);
  const bool tufted = (kind == 1 || kind == 3 || kind == 4 || kind == 11 || kind == 12) && spec.id != "textured-crop";
  if (tufted && !g.strands.empty())
    undercoat_tufts(b, g, spec, shell_thickness(kind, spec.length_m * length_factor));
  hairline_wisps(b, *g.chart, spec);
  return b;
}

}  // namespace kelvo::digitaltwin::hair::groom::detail
