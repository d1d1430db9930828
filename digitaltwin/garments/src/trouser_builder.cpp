// The trouser builder: derived measures, colours and contexts, the order of
// the regions, the seat-and-hip vertex recipe and the pattern pass.

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/trouser_frame.hpp"
#include "surface_math.hpp"
#include "top_coat_pieces.hpp"
#include "trouser_pieces.hpp"

namespace kelvo::garments::apparel {

using garments::detail::clampf;

// The negated comparison also turns away a NaN boot_top, and zero means there is no boot.
// Otherwise the hem must be narrower than the threshold for that boot height.
bool trousers_tucked(const GarmentSpec& spec, float hem_width_factor, float boot_top) noexcept {
  if (spec.identifier == "TRS-01" || !(boot_top > 0.0f)) return false;
  return hem_width_factor < boot_threshold(boot_top);
}

TrouserFrame derive_trouser_frame(const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                                  const TrousersParams& params) {
  TrouserFrame fr;
  // The frame keeps a pointer, and trouser_leg_context copies it on, so spec has to outlive both.
  fr.spec = &spec;
  fr.body = body;
  fr.detail = detail;
  fr.params = params;
  fr.words = patterns::TrouserWords::of(spec);
  fr.data = garment_data_row(spec.row_index);
  fr.waist = params.waist_height_m;
  fr.tucked = trousers_tucked(spec, params.hem_width_factor, params.outfit.boot_top);
  // A tucked leg ends no lower than 0.018 below the boot top: with boot_top 0.3 and a hem at 0.05
  // it ends at 0.282. params keeps the original hem height, which the leg section code still
  // reads.
  fr.hem = fr.tucked ? std::max(params.hem_height_m, params.outfit.boot_top - 0.018f) : params.hem_height_m;
  fr.denim = spec.fabric == 5;
  // Wider thighs cling less: a factor of 1 gives 0.91 and 1.5 gives 0.55. The limits take over
  // below about 0.94 and above about 1.81.
  fr.cling = clampf(0.91f - 0.72f * (params.thigh_width_factor - 1.0f), 0.33f, 0.95f);
  fr.stiffness = fabric_stiffness(fr.data, spec.fabric);
  fr.seat_bands = std::max(4u, detail.rings / 2);
  // The floor of 0.1 matters because apply_pattern_texture divides by this length.
  fr.leg_length = std::max(fr.waist - fr.hem, 0.1f);
  fr.height_scale = body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f;
  fr.texture_mode = detail.smooth && spec.fabric != 2;

  const fw::Vec3 c = spec.color, a = spec.accent;
  fr.stripe_colour = a * 0.9f + c * 0.100000024f;
  fr.panel_colour = c * 0.63f + a * 0.37f;
  fr.piping_colour = c * 0.67f;
  fr.welt_colour = c * 0.68f;
  fr.patch_colour = c * 0.9f;
  fr.thread_colour = (c * 0.7f + a * 0.3f) * 1.2f;

  fr.hip = {.body = body, .leg_ease = params.thigh_width_factor, .cling = fr.cling};
  // At most one pleat style is on; forwardpleat wins when both words are present. The
  // add_trouser_grid_vertex overload that derives its own pleats follows the same rule.
  fr.pleats = {.forwardpleat = fr.words.forwardpleat,
               .pleat = !fr.words.forwardpleat && fr.words.pleat,
               .crotch = fr.crotch,
               .waist = fr.waist};
  return fr;
}

// Built once for each leg. The constants hold body sections at fixed heights for that side, so
// they need not be looked up again for every row.
patterns::TrouserLegContext trouser_leg_context(const TrouserFrame& fr, float side) {
  return {.hem = fr.hem,
          .crotch = fr.crotch,
          .body = fr.body,
          .spec = fr.spec,
          .params = fr.params,
          .side = side,
          .stiffness = fr.stiffness,
          .smooth = fr.detail.smooth,
          .hip = fr.hip,
          .pleats = fr.pleats,
          .cling = fr.cling,
          .tucked = fr.tucked,
          .denim = fr.denim,
          .words = fr.words,
          .constants = trouser_leg_constants(fr.body, *fr.spec, fr.params, side, fr.words.straight)};
}

namespace {
// Shared by the vertex count and the build, so both decide alike whether the section exists.
bool has_pocket_section(const TrouserFrame& fr) {
  return fr.words.pockets || fr.words.cargo || (fr.denim && fr.words.fly);
}
}  // namespace

// Mirrors the branches of build_trousers and the pieces it calls, so a new piece needs a term here
// as well. With 32 segments, 16 rings and no extras, s is 33, a leg has 17 * 33 + 99 = 660
// vertices, seat and waist have (9 + 7) * 33 = 528, and the total is 1848.
std::size_t trouser_vertex_count(const TrouserFrame& fr) {
  const std::size_t s = fr.detail.segments + 1;
  const bool smooth = fr.detail.smooth, finest = fr.detail.finest;
  const patterns::TrouserWords& w = fr.words;
  std::size_t leg = (fr.detail.rings + 1) * s + 3 * s;
  if (w.liner) leg += 4 * s;
  if (smooth) {
    if (w.cargo || w.pattern.panel) leg += 42;
    if (has_pocket_section(fr)) {
      leg += (fr.detail.segments / 2 + 1) * 5;
      if (fr.denim && finest) leg += 21 * 4 + 2 * 48;
      if (fr.denim || w.cargo) {
        leg += 42 + (finest ? 41 * 4 : 0);
      } else {
        leg += 45;
      }
    }
    if (w.zip) leg += 26;
  }
  // One leg has 48 dashes along the side seam and 30 around the hem, at four vertices each.
  if (finest) leg += 78 * 4;
  std::size_t count = (fr.seat_bands + 1) * s + 7 * s + 2 * leg;
  if (w.fly) {
    count += 26 + 48;
    // A belt loop is a 3 by 3 patch and so has 4 * 4 vertices; denim gets six loops, other fabrics
    // five, and those only with the loops word.
    if (smooth) count += 16 * (fr.denim ? 6 : (w.loops ? 5 : 0));
    if (finest && fr.denim) count += 21 * 4;
  } else if (w.draw) {
    count += 2 * 42;
  }
  return count;
}

// The convenience form: it derives the words and pleats from the spec on every call. Loops over
// many vertices can work these out once and use the overloads below, which also accept a ready
// turn and body outline.
void add_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec,
                             const patterns::TrouserHipContext& hip, float waist, bool smooth, float theta, float h,
                             float u, float v, float shade, float out, float down, fw::Vec2 uv) {
  const patterns::TrouserWords words = patterns::TrouserWords::of(spec);
  const patterns::PleatFrame pleats{.forwardpleat = words.forwardpleat,
                                    .pleat = !words.forwardpleat && words.pleat,
                                    .crotch = patterns::TROUSER_CROTCH_HEIGHT,
                                    .waist = waist};
  add_trouser_grid_vertex(builder, spec, words, hip, pleats, smooth, theta, h, u, v, shade, out, down, uv);
}

void add_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec, const patterns::TrouserWords& words,
                             const patterns::TrouserHipContext& hip, const patterns::PleatFrame& pleats, bool smooth,
                             float theta, float h, float u, float v, float shade, float out, float down, fw::Vec2 uv) {
  add_trouser_grid_vertex(builder, spec, words, hip, pleats, smooth, theta, fit::TorsoTurn::of(theta),
                          fit::body_outline_at(hip.body, h), h, u, v, shade, out, down, uv);
}

void add_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec, const patterns::TrouserWords& words,
                             const patterns::TrouserHipContext& hip, const patterns::PleatFrame& pleats, bool smooth,
                             float theta, const fit::TorsoTurn& turn, const BodyOutline& outline, float h, float u,
                             float v, float shade, float out, float down, fw::Vec2 uv) {
  // The pleat offset is found from the same theta and h as the hip point, so turn has to be the
  // sine and cosine of theta and outline has to belong to h.
  const float offset = patterns::trouser_pleat_offset(pleats, theta, h);
  add_fitted_trouser_grid_vertex(builder, spec, words, smooth, patterns::trouser_hip_point(hip, turn, h, offset, outline),
                                 turn, u, v, shade, out, down, uv);
}

void add_fitted_trouser_grid_vertex(GarmentMeshBuilder& builder, const GarmentSpec& spec,
                                    const patterns::TrouserWords& words, bool smooth, fw::Vec3 hip_point,
                                    const fit::TorsoTurn& turn, float u, float v, float shade, float out, float down,
                                    fw::Vec2 uv) {
  fw::Vec3 p = hip_point;
  const fw::Vec3 colour = patterns::surface_colour(spec, words.pattern, u, v, smooth) * shade;
  if (out != 0.0f || down != 0.0f) {
    // The shift follows the horizontal direction of the turn, not the surface normal: at the front
    // (s = 0, c = 1) it is purely +z.
    p = p + fw::Vec3{turn.s, 0.0f, turn.c} * out;
    p.y -= down;
  }
  builder.push_vertex(p, colour, 0.0f, 0.0f, uv);
}

void apply_pattern_texture(GarmentMeshBuilder& builder, const TrouserFrame& fr, const GarmentPart& part,
                           bool mirror) {
  if (fr.texture_mode) detail::pad_detail_uvs(builder);
  // Assumes the part's vertices lie row by row from first_vertex, with the seam column stored
  // twice, which makes segments + 1 per row.
  const std::uint32_t cols = part.segments + 1;
  const auto first = static_cast<std::size_t>(part.first_vertex);
  for (std::uint32_t r = 0; r <= part.bands; ++r)
    for (std::uint32_t c = 0; c <= part.segments; ++c) {
      const std::size_t i = first + std::size_t{r} * cols + c;
      const float u0 = static_cast<float>(c) / static_cast<float>(part.segments);
      const float u = mirror ? -u0 : u0;
      // Dividing by height_scale undoes the female scaling before the comparison with the waist. d
      // is 0 at the waist, 1 at the hem and negative above the waist.
      const float d = (fr.waist - builder.positions[i].y / fr.height_scale) / fr.leg_length;
      const float m = std::min(std::abs(d), 1.0f);
      // Points below and above the waist use separate ranges of the coordinate: d = 0.5 gives 47 /
      // 128, while d = -0.2 gives 101.5 / 128. Capping m at 1 keeps each side within its own
      // range.
      const float t = d >= 0.0f ? (m * 93.0f + 0.5f) / 128.0f : (m * 25.0f + 96.5f) / 128.0f;
      detail::apply_pattern(builder, fr.texture_mode, fr.data, i, u, t);
    }
}

void build_trousers(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail_,
                    const GarmentSpec& spec, const TrousersParams& params) {
  const TrouserFrame frame = derive_trouser_frame(body, detail_, spec, params);
  const std::size_t vertices = trouser_vertex_count(frame);
  builder.reserve(vertices, 2 * vertices);
  if (frame.texture_mode) builder.detail_uvs.reserve(vertices);

  // The seat is built first because each leg is handed the finished part.
  const GarmentPart seat = detail::build_seat_and_waist(builder, frame);
  for (const float side : {-1.0f, 1.0f}) {
    const patterns::TrouserLegContext leg = trouser_leg_context(frame, side);
    detail::build_leg(builder, frame, leg, seat);
    if (frame.words.liner) detail::build_liner(builder, frame, leg);
    if (frame.detail.smooth) {
      if (frame.words.cargo || frame.words.pattern.panel) detail::build_side_patch(builder, leg);
      if (has_pocket_section(frame)) detail::build_pocket_section(builder, frame, side);
      if (frame.words.zip) detail::build_zip_ring(builder, frame, leg);
    }
    if (frame.detail.finest) detail::build_leg_topstitching(builder, frame, leg);
  }
  // With both words set the fly wins: build_trouser_front returns before the cords, and the count
  // uses the same precedence.
  if (frame.words.fly || frame.words.draw) detail::build_trouser_front(builder, frame);
}

namespace detail {

// turn is a fraction of a full circle, not radians. Because the pleat offset is included, loops
// and stitching placed through here follow the pleated surface.
fw::Vec3 hip_point_at(const TrouserFrame& fr, float turn, float f) {
  const float theta = garments::detail::TWO_PI * turn;
  const float h = patterns::trouser_height_at(f, fr.waist);
  return patterns::trouser_hip_point(fr.hip, theta, h, patterns::trouser_pleat_offset(fr.pleats, theta, h));
}

}  // namespace detail

}  // namespace kelvo::garments::apparel
