// Seat, waistband and waist edge; the legs with their seams to the seat and
// hem facings; liners and side patches.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "surface_math.hpp"
#include "top_coat_pieces.hpp"
#include "trouser_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

float column_turn(std::uint32_t c, std::uint32_t s) { return static_cast<float>(c) / static_cast<float>(s); }

// One closed ring-by-ring seat-and-hip surface of S columns; `ring` gets the
// ring, the column and its turn fraction.
template <class RingFn>
GarmentPart hip_surface(GarmentMeshBuilder& builder, const TrouserFrame& fr, std::uint32_t bands, RingFn&& ring) {
  const std::uint32_t s = fr.detail.segments;
  const GarmentPart part = builder.begin_part(s, bands, true);
  for (std::uint32_t r = 0; r <= bands; ++r)
    for (std::uint32_t c = 0; c <= s; ++c) ring(r, c, column_turn(c, s));
  builder.close_grid_part(part);
  return part;
}

}  // namespace

GarmentPart build_seat_and_waist(GarmentMeshBuilder& builder, const TrouserFrame& fr) {
  const GarmentSpec& spec = *fr.spec;
  const bool smooth = fr.detail.smooth;
  const float w = fr.waist, crotch = fr.crotch;
  // Every ring shares one height and so one body outline; every column of
  // the three surfaces one turn.
  const std::uint32_t segments = fr.detail.segments;
  std::vector<fit::TorsoTurn> turns(segments + 1);
  for (std::uint32_t c = 0; c <= segments; ++c) turns[c] = fit::TorsoTurn::of(TWO_PI * column_turn(c, segments));
  // Five rings lie at the waist height itself (the seat's last, the
  // waistband's last and the three of the waist edge): their hip points,
  // pleat offset included, are worked out once per column.
  const BodyOutline waist_outline = fit::body_outline_at(fr.hip.body, w);
  std::vector<fw::Vec3> waist_points(segments + 1);
  for (std::uint32_t c = 0; c <= segments; ++c) {
    const float theta = TWO_PI * column_turn(c, segments);
    waist_points[c] = patterns::trouser_hip_point(fr.hip, turns[c], w, patterns::trouser_pleat_offset(fr.pleats, theta, w),
                                                  waist_outline);
  }
  float outline_h = 0.0f;
  BodyOutline outline{};
  bool has_outline = false;
  const auto vertex = [&](std::uint32_t c, float h, float u, float v, float shade, float out, float down,
                          fw::Vec2 uv) {
    const fit::TorsoTurn& turn = turns[c];
    if (h == w) {
      add_fitted_trouser_grid_vertex(builder, spec, fr.words, smooth, waist_points[c], turn, u, v, shade, out, down,
                                     uv);
      return;
    }
    if (!has_outline || h != outline_h) {
      outline = fit::body_outline_at(fr.hip.body, h);
      outline_h = h;
      has_outline = true;
    }
    add_trouser_grid_vertex(builder, spec, fr.words, fr.hip, fr.pleats, smooth, TWO_PI * u, turn, outline, h, u, v,
                            shade, out, down, uv);
  };

  const std::uint32_t rs = fr.seat_bands;
  const GarmentPart seat = hip_surface(builder, fr, rs, [&](std::uint32_t r, std::uint32_t c, float u) {
    const float v = static_cast<float>(r) / static_cast<float>(rs);
    const float h = crotch * (1.0f - v) + w * v;
    vertex(c, h, u, v, 1.0f, 0.0f, 0.0f, {25.0f * u, 9.45f * (1.0f - v)});
  });
  apply_pattern_texture(builder, fr, seat, false);

  // The band is 0.034 m high at the catalog's waist heights.
  const float band = std::max(std::min(0.034f / (w - crotch), 0.36f), 0.1f);
  const float shade = fr.denim ? 0.88f : 0.94f;
  hip_surface(builder, fr, 3, [&](std::uint32_t r, std::uint32_t c, float u) {
    const float s = static_cast<float>(r) / 3.0f;
    const float v = 1.0f - band * (1.0f - s);
    const float h = crotch * (1.0f - v) + w * v;
    vertex(c, h, u, v, shade, 0.002f + 0.0016f * std::sin(PI * s), 0.0f, {25.0f * u, 1.9250001f * (1.0f - s)});
  });

  hip_surface(builder, fr, 2, [&](std::uint32_t r, std::uint32_t c, float u) {
    const float s = static_cast<float>(r) / 2.0f;
    vertex(c, w, u, 1.0f, 0.67f, 0.003f - 0.009f * s, 0.014f * s, {25.0f * u, 1.4f * (1.0f - s)});
  });
  return seat;
}

void build_leg(GarmentMeshBuilder& builder, const TrouserFrame& fr, const patterns::TrouserLegContext& leg,
               const GarmentPart& seat) {
  const std::uint32_t s = fr.detail.segments, rl = fr.detail.rings;
  const GarmentPart part = builder.begin_part(s, rl, true);
  // The hem ring's samples are kept for the hem facing, which starts on
  // them (the pattern pass below replaces the leg's colours, not theirs).
  std::vector<patterns::SurfaceSample> hem_ring(s + 1);
  std::vector<patterns::TrouserLegColumn> columns(s + 1);
  for (std::uint32_t c = 0; c <= s; ++c) {
    columns[c] = patterns::trouser_leg_column(leg, column_turn(c, s));
    columns[c].turn = fit::TorsoTurn::of(columns[c].a);
    columns[c].has_turn = true;
  }
  for (std::uint32_t r = 0; r <= rl; ++r) {
    const float a = static_cast<float>(r) / static_cast<float>(rl);
    const patterns::TrouserLegRow row = patterns::trouser_leg_row(leg, a);
    for (std::uint32_t c = 0; c <= s; ++c) {
      patterns::TrouserLegColumn& column = columns[c];
      patterns::raise_trouser_leg_column(column, row);
      const patterns::SurfaceSample sample = patterns::trouser_leg_sample(leg, row, column);
      if (r == 0) hem_ring[c] = sample;
      builder.push_vertex(sample_vertex(sample, {19.0f * column.u, 28.0f * (1.0f - a)}));
    }
  }
  builder.close_grid_part(part);
  apply_pattern_texture(builder, fr, part, leg.side > 0.0f);

  // The leg's top ring meets the seat's bottom ring; the second leg takes
  // the seat's first half, the first leg its second half, both column S/2.
  const auto seat0 = static_cast<std::uint32_t>(seat.first_vertex);
  const auto top = static_cast<std::uint32_t>(part.first_vertex) + rl * (s + 1);
  const std::uint32_t from = leg.side > 0.0f ? 0 : s / 2, to = leg.side > 0.0f ? s / 2 : s;
  for (std::uint32_t c = from; c <= to; ++c) builder.seams.push_back({seat0 + c, top + c});

  // Hem facing: the turned-up inside of the hem, drawn in towards the leg's
  // axis. Its two samples per column do not depend on the ring.
  const LegSection centre = fit::body_section_at(fr.body, leg.hem, leg.side);
  const patterns::TrouserLegRow row1 = patterns::trouser_leg_row(leg, 0.045f);
  std::vector<std::pair<patterns::SurfaceSample, patterns::SurfaceSample>> hem(s + 1);
  for (std::uint32_t c = 0; c <= s; ++c) {
    patterns::raise_trouser_leg_column(columns[c], row1);
    hem[c] = {hem_ring[c], patterns::trouser_leg_sample(leg, row1, columns[c])};
  }
  builder.add_grid_patch(s, 2, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float k = static_cast<float>(r) / 2.0f;
    const auto& [p0, p1] = hem[c];
    const fw::Vec3 m = p0.position * (1.0f - 0.6f * k) + p1.position * (0.6f * k);
    const fw::Vec3 pos{(1.0f - 0.072f * k) * m.x + 0.072f * k * centre.centre_x, m.y,
                       (1.0f - 0.072f * k) * m.z + 0.072f * k * centre.centre_z};
    return GarmentVertex{.position = pos, .color = p0.color * 0.61f, .alpha = 1.0f, .sway = p0.sway,
                         .sway_aux = 0.0f, .uv = {19.0f * column_turn(c, s), 1.0500001f * (1.0f - k)}};
  });
}

void build_liner(GarmentMeshBuilder& builder, const TrouserFrame& fr, const patterns::TrouserLegContext& leg) {
  const LegSection c = fit::body_section_at(fr.body, leg.hem, leg.side);
  const fw::Vec3 centre{c.centre_x, c.height, c.centre_z};
  const std::uint32_t s = fr.detail.segments;
  patterns::TrouserLegRow rows[4];
  for (std::uint32_t r = 0; r <= 3; ++r) rows[r] = patterns::trouser_leg_row(leg, 0.2f * (static_cast<float>(r) / 3.0f));
  builder.add_grid_patch(s, 3, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t col) {
    const float k = static_cast<float>(r) / 3.0f;
    const float u = column_turn(col, s);
    const patterns::SurfaceSample p = patterns::trouser_leg_sample(leg, rows[r], u);
    return GarmentVertex{.position = p.position * 0.959f + centre * 0.041f + fw::Vec3{0.0f, -0.039f, 0.0f},
                         .color = fr.spec->accent,
                         .alpha = 1.0f,
                         .sway = 0.6f * p.sway,
                         .sway_aux = 0.0f,
                         .uv = {18.0f * u, 3.5f * (1.0f - k)}};
  });
}

void build_side_patch(GarmentMeshBuilder& builder, const patterns::TrouserLegContext& leg) {
  const float base = leg.side > 0.0f ? 0.25f : 0.75f;
  patterns::TrouserLegRow rows[7];
  for (std::uint32_t r = 0; r <= 6; ++r) rows[r] = patterns::trouser_leg_row(leg, 0.42f + 0.26f * (static_cast<float>(r) / 6.0f));
  builder.add_grid_patch(5, 6, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float s = static_cast<float>(r) / 6.0f;
    const float t = static_cast<float>(c) / 5.0f;
    const patterns::SurfaceSample p = patterns::trouser_leg_sample(leg, rows[r], (t - 0.5f) * 0.187f + base);
    const float lift = leg.side * (0.01f * std::sin(PI * t) * std::sin(PI * s) + 0.003f);
    return GarmentVertex{.position = p.position + fw::Vec3{lift, 0.0f, 0.0f},
                         .color = p.color * 0.82f,
                         .alpha = 1.0f,
                         .sway = p.sway,
                         .sway_aux = 0.0f,
                         .uv = {5.25f * t, 5.25f * (1.0f - s)}};
  });
}

}  // namespace kelvo::garments::apparel::detail
