// The top and coat builder: derived values, mesh sizes, contexts, front
// flags and the order of the pieces.

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/upper_garment_details.hpp"
#include "surface_math.hpp"
#include "top_coat_pieces.hpp"

namespace kelvo::garments::apparel {

using garments::detail::clamp01;
using garments::detail::clampf;

// The first three quarters of the rows cover 80% of the height and the last quarter covers 20%, so
// rows lie closer together near the top. Both formulas give 0.8 at the join. rows must not be
// zero.
float body_row_height(std::uint32_t row, std::uint32_t rows) noexcept {
  const float f = static_cast<float>(row) / static_cast<float>(rows);
  return f <= 0.75f ? 1.0666667f * f : 0.8f + 0.8f * (f - 0.75f);
}

namespace {

// Reads the hem height, sleeve length, words and open-front flags from the frame, so those must be
// set first. Everything that addresses the shell grid later uses the counts fixed here.
void derive_sizes(TopCoatFrame& fr) {
  std::uint32_t s = fr.detail.segments, n = fr.detail.rings;
  const bool smooth = fr.detail.smooth;
  if (fr.is_coat && fr.open_front && fr.hem_height <= 0.74f) {
    s = std::max(s, smooth ? 28u : 20u);
    n = std::max(n, smooth ? 16u : 10u);
  } else if (fr.sleeve_length == 0.0f && !smooth) {
    s = std::max(s, 20u);
    n = std::max(n, 8u);
  }
  fr.segments = s;
  fr.rings = n;
  const std::uint32_t r = (5 * n) / 4;
  // Rounds up to a multiple of four, so that a row falls exactly on the bend at three quarters in
  // body_row_height. 16 rings give 20 rows, and 8 rings give 10, rounded to 12.
  fr.rows = (r + 3) / 4 * 4;
  fr.armhole_half = std::max(s / 10, 1u);
  fr.armhole_top = fr.words.raglan && fr.rows >= 12 ? fr.rows - 1 : (7 * fr.rows) / 8;
  // Places the bottom of the armhole by height: 1.205 as a share of the span from the hem to
  // 1.399. A hem at 0.6 with 20 rows gives 0.757 * 15, so row 11.
  const float k = clampf((1.205f - fr.hem_height) / (1.399f - fr.hem_height), 0.45f, 0.87f);
  const auto m = static_cast<std::int64_t>(std::round(k * 0.75f * static_cast<float>(fr.rows)));
  const std::int64_t top_minus = static_cast<std::int64_t>(fr.armhole_top) - 2;
  // Keeps the hole at least two rows high where the grid allows it. The signed type lets top_minus
  // go below zero without wrapping before the clamp to 0.
  fr.armhole_bottom = static_cast<std::uint32_t>(std::max<std::int64_t>(std::min(top_minus, m), 0));
  if (fr.words.vent) {
    const std::uint32_t d = fr.coat_open && fr.hem_height <= 0.42f ? 3 : 5;
    fr.vent_rows = std::max(fr.rows / d, 1u);
  } else {
    fr.vent_rows = 0;
  }
}

}  // namespace

// Fills the frame in dependency order: flags, then ease and cling, then grid sizes, then the
// neckline, which needs the opening and the ease, and last the torso context, which copies nearly
// all of it. A value changed after this call would not reach those copies.
void derive_top_coat_frame(TopCoatFrame& fr, const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                           const TopOrCoatParams& params, const GarmentCatalog& catalog) {
  const OutfitContext& outfit = params.outfit;
  const patterns::UpperWords& w = fr.words = patterns::UpperWords::of(spec);
  fr.spec = &spec;
  fr.body = body;
  fr.detail = detail;
  fr.hem_height = params.hem_height_m;
  fr.ease_factor = params.ease_factor;
  fr.sleeve_length = params.sleeve_fraction;
  fr.is_coat = spec.slot == static_cast<std::uint8_t>(GarmentSlot::Coat);
  // Shrugs and unfastened garments are open at any length. The others open only with a hem at 0.74
  // or lower, so a short buttoned top stays closed.
  fr.open_front = w.shrug || w.unfastened || (fr.hem_height <= 0.74f && (fr.is_coat || w.buttons || w.zip || w.slit));
  fr.coat_open = fr.is_coat && fr.open_front;
  fr.double_tailored = fr.is_coat && w.double_ && w.tailored;
  fr.boxy_rib_crew = !fr.is_coat && w.boxy && w.rib && params.neckline == "crew";
  fr.cape = w.cape;
  fr.racer = w.racer;
  fr.straps_or_racer = w.straps || w.racer;
  fr.sleeveless_no_cape = fr.sleeve_length == 0.0f && !fr.cape;
  fr.ease = (fr.is_coat ? outfit.top_layer : 0.012f) + 0.145f * (fr.ease_factor - 1.0f);
  // A top's sleeves are left out when the coat's reach at least 0.12 further: a sleeve of 0.3 is
  // dropped under 0.5 but kept under 0.4. The armholes are still cut, and in_armhole then widens
  // them.
  fr.hide_sleeves = !fr.is_coat && fr.sleeve_length > 0.0f && outfit.coat_third >= fr.sleeve_length + 0.12f;
  fr.stiffness = fabric_stiffness(garment_data_row(spec.row_index), spec.fabric);
  // Stiffer cloth and more ease both lower the cling: stiffness 0.5 with an ease factor of 1 gives
  // 0.715. Capes and puffed garments take a fixed 0.26, below the lower limit of the formula.
  fr.cling = fr.cape || w.puff ? 0.26f : clampf(1.03f - 0.63f * fr.stiffness - 0.65f * (fr.ease_factor - 1.0f), 0.45f, 0.94f);
  fr.section_exponent = w.boxy ? 0.83f : 0.91f;
  fr.detail_uvs = detail.smooth && spec.fabric != 2;
  derive_sizes(fr);

  fr.opening = {.open = fr.open_front, .double_tailored = fr.double_tailored, .spec = &spec};
  fr.neckline = patterns::make_neckline_context(fr.opening, params.neckline, spec, fr.double_tailored, fr.ease, body);
  const GarmentSpec* trousers = outfit.trousers ? catalog.row(*outfit.trousers) : nullptr;
  // A row of any other kind is treated as no trousers at all.
  if (trousers != nullptr && trousers->kind != static_cast<std::uint8_t>(GarmentKind::Trousers)) trousers = nullptr;
  fr.torso = patterns::TorsoSampleContext{
      .opening = fr.opening,
      .hem_height = fr.hem_height,
      .ease_factor = fr.ease_factor,
      .sleeve_length = fr.sleeve_length,
      .neck = params.neckline,
      .top = outfit.top,
      .double_tailored_coat = outfit.double_tailored_coat,
      .spec = &spec,
      .racer = fr.racer,
      .straps_or_racer = fr.straps_or_racer,
      .sleeveless_no_cape = fr.sleeveless_no_cape,
      .is_coat = fr.is_coat,
      .body = body,
      .double_tailored = fr.double_tailored,
      .coat_open = fr.coat_open,
      .cape = fr.cape,
      .stiffness = fr.stiffness,
      .detail = detail,
      .ease = fr.ease,
      .open_coat_ease = {.coat_open = fr.coat_open, .cape = fr.cape, .spec = &spec, .ease = fr.ease},
      .trousers = trousers,
      .section_exponent = fr.section_exponent,
      .cling = fr.cling,
      .boxy_rib_crew = fr.boxy_rib_crew,
      .neckline = fr.neckline,
      .words = w,
      .word = fr.neckline.word,
  };
}

// The vertex count of the pieces the row builds, so the lists are sized
// once per build: growing them by doubling would copy them several times
// and leave fresh pages to fault in on every build.
std::size_t top_coat_vertex_count(const TopCoatFrame& fr) {
  // Each term mirrors a piece and its condition in build_top_or_coat or build_sleeve_trims. s,
  // rows and n count vertices, hence the + 1. The result is only used to reserve space.
  const std::size_t s = fr.segments + 1, rows = fr.rows + 1, n = fr.rings + 1;
  const patterns::UpperWords& w = fr.words;
  const bool smooth = fr.detail.smooth;
  std::size_t count = s * rows + 6 * s;
  if (w.inset) {
    const std::size_t c = (fr.detail.segments < 21 ? 10 : fr.detail.segments / 2) + 1;
    count += c * (std::max(fr.detail.rings, 8u) + 1) + 3 * c;
  }
  if (w.boxy && w.rib && !fr.sleeveless_no_cape) count += 4 * s + (smooth ? 51 : 0);
  if (fr.straps_or_racer) count += 2 * 4 * n + 4 * s;
  if (fr.open_front) count += 2 * 3 * rows;
  if (fr.sleeve_length > 0.0f && !fr.hide_sleeves) {
    // The rim length plus the repeated closing column: a half width of 2 and rows 11 to 17 give 8
    // + 12 + 1 = 21 vertices per ring.
    const std::size_t rim = 4 * fr.armhole_half + 2 * (fr.armhole_top - fr.armhole_bottom) + 1;
    std::size_t sleeve = rim * (fr.detail.rings + 1);
    if (smooth && fr.boxy_rib_crew) sleeve += 3 * rim;
    if (smooth) sleeve += 3 * rim;
    if (fr.detail.finest && (w.boxy || w.ringer || w.rib)) sleeve += 72 * 4;
    if (smooth && w.cuff) sleeve += 4 * rim + 7 * 6;
    count += 2 * sleeve;
  }
  return count + upper_detail_vertex_count(*fr.spec, fr.detail, fr.neckline.neck, fr.hem_height);
}

// The shell comes first because the facings and sleeves take its part to find their vertices in
// it. The part count is stored just before the details are added, which marks where they begin.
void build_top_or_coat(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                       const GarmentSpec& spec, const TopOrCoatParams& params, const GarmentCatalog& catalog) {
  TopCoatFrame frame;
  derive_top_coat_frame(frame, body, detail, spec, params, catalog);
  builder.open_front = frame.is_coat && frame.open_front;
  builder.long_open_front = frame.is_coat && frame.open_front && frame.hem_height <= 0.74f;

  const std::size_t vertices = top_coat_vertex_count(frame);
  builder.reserve(vertices, 2 * vertices);
  if (frame.detail_uvs) builder.detail_uvs.reserve(vertices);
  const GarmentPart shell = detail::build_body_shell(builder, frame);
  if (frame.words.inset) detail::build_inset_panel(builder, frame);
  if (frame.words.boxy && frame.words.rib && !frame.sleeveless_no_cape) detail::build_rib_neckband(builder, frame);
  if (frame.straps_or_racer) detail::build_shoulder_straps(builder, frame);
  detail::build_body_facings(builder, frame, shell);
  if (frame.sleeve_length > 0.0f && !frame.hide_sleeves) {
    detail::build_sleeve(builder, frame, shell, -1.0f);
    detail::build_sleeve(builder, frame, shell, 1.0f);
  }
  builder.first_detail_part = builder.parts.size();
  build_upper_garment_details(builder, body, detail, spec, params, frame.torso, frame.neckline);
}

namespace detail {

// Splits the back below the top of the vent by squeezing each half of the columns away from 0.5.
// With 20 segments, a closed front and f = 0, column 10 goes to 0.493 and column 11 to 0.507,
// while columns 0 and 20 stay at 0 and 1. The gap narrows going up, but the floor of 0.003 keeps
// the edges from meeting within the vent rows.
float vent_turn(const TopCoatFrame& fr, std::uint32_t column, float f) noexcept {
  const std::uint32_t s = fr.segments;
  const float u = static_cast<float>(column) / static_cast<float>(s);
  if (fr.vent_rows == 0) return u;
  const float vf = static_cast<float>(fr.vent_rows) / static_cast<float>(fr.rows);
  if (!(f <= vf)) return u;
  const float e = std::max(1.0f - f / vf, 0.003f);
  const float h = e * (fr.coat_open ? 0.011f : 0.007f);
  // S is even, so the back centre column S/2 closes the first half and the
  // next column opens the second.
  if (column <= s / 2) return 2.0f * u * (0.5f - h);
  const float step = 1.0f / static_cast<float>(s);
  return (0.5f + h) + (0.5f - h) * (u - 0.5f - step) / (0.5f - step);
}

float opened_turn(const TopCoatFrame& fr, float p, float t) noexcept {
  if (!fr.open_front) return p;
  if (fr.double_tailored) {
    // The shift is full at the front edges and fades to nothing 0.235 of a turn away. Up to t =
    // 0.63 the edges go to -0.052 and 1.031, so the fronts overlap; at t = 1 they go to 0.085 and
    // 0.915, which opens the neck.
    const float w = clamp01(1.0f - std::min(p, 1.0f - p) / 0.235f);
    const float d = clamp01((t - 0.63f) / 0.37f);
    return p < 0.5f ? p + w * (0.085f * d - 0.052f * (1.0f - d)) : p - w * (0.085f * d - 0.031f * (1.0f - d));
  }
  const float g = fr.words.shrug ? 0.192f * std::pow(1.0f - t, 1.55f) + 0.006f
                                 : 0.04f * (1.0f - t) * (1.0f - t) + 0.037f + 0.022f * (t * t * t) * (t * t * t);
  // Squeezes the whole turn evenly into g to 1 - g. Without a shrug, g is 0.077 at t = 0 and 0.059
  // at t = 1, so the gap is slightly wider at the hem.
  return g + p * (1.0f - 2.0f * g);
}

// Works on quads, so the upper limits are exclusive in the normal case: 28 segments and a half
// width of 2 give columns 5 to 8 and 19 to 22. The half width is added to c rather than subtracted
// from the centre, which avoids unsigned wrap-around.
bool in_armhole(const TopCoatFrame& fr, std::uint32_t r, std::uint32_t c) noexcept {
  if (fr.sleeve_length == 0.0f) return false;
  const std::uint32_t s = fr.segments, a = fr.armhole_half;
  const std::uint32_t first = 3 * s / 4, second = s / 4;
  if (fr.hide_sleeves) {
    // Each hole grows by a row below and a column on each side.
    const bool rows = r + 1 >= fr.armhole_bottom && r < fr.armhole_top;
    return rows && ((c + a + 1 >= first && c <= first + a) || (c + a + 1 >= second && c <= second + a));
  }
  const bool rows = r >= fr.armhole_bottom && r < fr.armhole_top;
  return rows && ((c + a >= first && c < first + a) || (c + a >= second && c < second + a));
}

void apply_pattern(GarmentMeshBuilder& builder, bool detail_uvs, const GarmentDataRow& data, std::size_t vertex,
                   float p, float q) noexcept {
  fw::Vec4& colour = builder.colors[vertex];
  if (detail_uvs) {
    builder.detail_uvs[vertex] = {p, q};
    colour = {1.0f, 1.0f, 1.0f, colour.w};
  } else {
    colour = {data.pattern_colour(p, q), colour.w};
  }
}

void pad_detail_uvs(GarmentMeshBuilder& builder) {
  // Resizing fills the new tail only, so coordinates written for earlier parts are kept.
  builder.detail_uvs.resize(builder.positions.size(), fw::Vec2{0.5f, 0.99f});
}

}  // namespace detail

}  // namespace kelvo::garments::apparel
