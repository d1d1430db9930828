// The body shell of a top or coat: one grid from the hem to the neckline
// with holes for the armholes, the back vent and the cut-away upper quarter
// of strap tops, then its pattern colours.

#include <cmath>
#include <vector>

#include "top_coat_pieces.hpp"

namespace kelvo::garments::apparel::detail {

namespace {

bool quad_left_out(const TopCoatFrame& fr, std::uint32_t r, std::uint32_t c) {
  if (fr.straps_or_racer && r >= (3 * fr.rows) / 4) return true;
  if (c == fr.segments / 2 && r < fr.vent_rows) return true;
  return in_armhole(fr, r, c);
}

// Texture coordinate or baked palette colour of every shell vertex.
void shell_pattern_pass(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const GarmentPart& part) {
  const std::uint32_t s = fr.segments, rows = fr.rows;
  if (fr.detail_uvs) pad_detail_uvs(builder);
  const GarmentDataRow data = garment_data_row(fr.spec->row_index);
  const float height_scale = fr.body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f;
  const float span = std::max(1.42f - fr.hem_height, 0.12f);
  for (std::uint32_t r = 0; r <= rows; ++r) {
    const float f = static_cast<float>(r) / static_cast<float>(rows);
    const float t = body_row_height(r, rows);
    for (std::uint32_t c = 0; c <= s; ++c) {
      const std::size_t v = part.first_vertex + std::size_t{r} * (s + 1) + c;
      const float p = opened_turn(fr, vent_turn(fr, c, f), t);
      const float e = (1.42f - builder.positions[v].y / height_scale) / span;
      const float q = e >= 0.0f ? (std::min(e, 1.0f) * 93.0f + 0.5f) / 128.0f
                                : (std::min(-e, 1.0f) * 25.0f + 96.5f) / 128.0f;
      apply_pattern(builder, fr.detail_uvs, data, v, p, q);
    }
  }
}

}  // namespace

GarmentPart build_body_shell(GarmentMeshBuilder& builder, const TopCoatFrame& fr) {
  const std::uint32_t s = fr.segments, rows = fr.rows;
  const GarmentPart part = builder.begin_part(s, rows, !fr.open_front);
  // A closed front's turn is the same for every row of a column unless the
  // vent moved the column there.
  const bool per_vertex = patterns::torso_turn_varies_with_height(fr.torso);
  std::vector<float> turn_of(s + 1, -1.0f);
  std::vector<patterns::TorsoTurn> turns(s + 1);
  for (std::uint32_t r = 0; r <= rows; ++r) {
    const float f = static_cast<float>(r) / static_cast<float>(rows);
    const float t = body_row_height(r, rows);
    for (std::uint32_t c = 0; c <= s; ++c) {
      const float u = static_cast<float>(c) / static_cast<float>(s);
      const float turn = vent_turn(fr, c, f);
      if (per_vertex || turn_of[c] != turn) {
        turns[c] = patterns::torso_turn(fr.torso, turn, t);
        turn_of[c] = turn;
      }
      const patterns::SurfaceSample sample = patterns::torso_sample(fr.torso, turns[c], turn, t);
      builder.push_vertex(sample_vertex(sample, {28.0f * u, 28.0f * (1.0f - f)}));
    }
  }
  builder.push_grid_frames(part, GridFacing::Outward);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < s; ++c)
      if (!quad_left_out(fr, r, c)) builder.push_grid_quad(part, r, c, GridFacing::Outward);
  shell_pattern_pass(builder, fr, part);
  return part;
}

}  // namespace kelvo::garments::apparel::detail
