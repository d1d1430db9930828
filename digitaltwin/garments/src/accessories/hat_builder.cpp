// The hat builder: the measures derived from the row, the crown grid with
// its swatch colouring, the brim's two sides and its rim band.

#include <cmath>
#include <vector>

#include "../top_coat_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "hat_pieces.hpp"
#include "kelvo/digitaltwin/garments/hat_surfaces.hpp"

namespace kelvo::garments {

namespace accessories {

// Each shape picks a lift of the crown's centre above the head pivot and a rule for its height. A
// shape not listed keeps the default lift and uses the formula.
HatMeasures hat_measures(std::string_view shape, float size) noexcept {
  HatMeasures m;
  enum class Height { Formula, Size, AtLeast075, AtLeast188 } height = Height::Formula;
  if (shape == "cap" || shape == "flatcap") {
    m.lift = 0.031f;
  } else if (shape == "visor") {
    m.lift = 0.031f;
    height = Height::Size;
  } else if (shape == "sun" || shape == "fedora") {
    m.lift = 0.038f;
  } else if (shape == "bucket" || shape == "cloche") {
    m.lift = 0.047f;
  } else if (shape == "beret" || shape == "pillbox") {
    m.lift = 0.047f;
    height = Height::AtLeast075;
  } else if (shape == "headband") {
    m.lift = 0.023f;
    height = Height::Size;
  } else if (shape == "mask") {
    // The negative lift puts a mask's centre below the pivot, and its height never drops under
    // 0.188.
    m.lift = -0.073f;
    height = Height::AtLeast188;
  }
  switch (height) {
    // Subtracting the lift keeps lift plus height the same for all formula shapes of one size. A
    // cap of size 0.1 gets 0.0187 + 0.118 - 0.031 = 0.1057. Sizes up to 0.064 all give the same
    // minimum.
    case Height::Formula: m.crown_height = 0.52f * std::max(size - 0.064f, 0.0f) + 0.118f - m.lift; break;
    case Height::Size: m.crown_height = size; break;
    case Height::AtLeast075: m.crown_height = std::max(size, 0.075f); break;
    case Height::AtLeast188: m.crown_height = std::max(size, 0.188f); break;
  }
  return m;
}

}  // namespace accessories

namespace accessories {
namespace {

// Top, underside and rim band, then the brim stitching at ultra.
void build_brim(GarmentMeshBuilder& builder, HatFrame& frame, float width) {
  const GarmentSpec& spec = *frame.spec;
  const std::string_view shape = frame.shape, number = frame.number;
  const std::uint32_t s = frame.detail.segments, brim_rows = frame.brim_rows;
  const auto fs = static_cast<float>(s);
  const HatCrownContext& crown = *frame.crown;
  const AccessoryWords& words = *frame.words;
  // A peak covers only part of the way round, so its grids are left open at the sides, while a
  // full brim's grids close on themselves.
  const bool peak = shape == "cap" || shape == "visor" || shape == "flatcap";
  const bool soft = shape == "bucket" || shape == "cloche" || words.drape;
  const HatBrimContext brim{.peak = peak, .number = number, .soft = soft, .width = width, .spec = &spec, .crown = &crown,
                             .words = &words};
  const float sway = soft ? 0.39f : 0.12f;
  const float brim_span = peak ? 18.2f : 18.0f;
  const fw::Vec3 main = spec.color, accent = spec.accent;
  const fw::Vec3 top = row_is(number, {"03", "04", "06", "47"}) ? accent : main;
  const fw::Vec3 under = row_is(number, {"12", "30"}) ? accent : main * 0.73f;
  const float fb = static_cast<float>(brim_rows);
  // Both brim faces and the rim start from the same band point per column.
  std::vector<fw::Vec3> bands(s + 1);
  // There is one band per vertex column, including the closing one at u = 1, hence s + 1 entries.
  for (std::uint32_t i = 0; i <= s; ++i) bands[i] = hat_brim_band(brim, static_cast<float>(i) / fs);
  for (const bool upper : {true, false}) {
    // Only the underside is offset, which gives the brim its thickness.
    const float drop = upper ? 0.0f : 0.003f;
    // The top faces up with sign -1, the underside down with +1.
    builder.add_grid_patch(s, brim_rows, !peak, upper ? GridFacing::Inward : GridFacing::Outward,
                           [&](std::uint32_t j, std::uint32_t i) {
                             const float u = static_cast<float>(i) / fs, v = static_cast<float>(j) / fb;
                             // Sway grows with v from zero at the crown, so the brim's inner edge
                             // does not move away from the hat.
                             return GarmentVertex{.position = hat_brim_sample(brim, u, v, drop, bands[i]),
                                                  .color = upper ? top : under,
                                                  .sway = v * sway,
                                                  .uv = {u * brim_span, 4.9f * (1.0f - v)}};
                           });
  }
  // The rim band closes the 0.003 gap at the outer edge and faces out.
  builder.add_grid_patch(s, 1, !peak, GridFacing::Outward, [&](std::uint32_t j, std::uint32_t i) {
    const float u = static_cast<float>(i) / fs;
    // Row 0 repeats the underside's outer edge and row 1 the top's, with the same band and the
    // full sway both faces have at v = 1. Any change to drop or sway above must be repeated here,
    // or the edge opens.
    return GarmentVertex{.position = hat_brim_sample(brim, u, 1.0f, j == 0 ? 0.003f : 0.0f, bands[i]),
                         .color = main * 0.45f + accent * 0.55f,
                         .sway = sway,
                         .uv = {14.0f * u, j == 0 ? 0.35f : 0.0f}};
  });
  // The frame points at a local, so the pointer is valid only during the stitching call. It is
  // cleared before returning because the trims use the same frame afterwards.
  frame.brim = &brim;
  if (frame.detail.finest) build_brim_stitching(builder, frame);
  frame.brim = nullptr;
}

}  // namespace
}  // namespace accessories

namespace apparel {

void build_hat(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
               std::string_view shape, float crown_height, float brim_width, float size) {
  using namespace accessories;
  const std::string_view number = spec.row_number();
  // The crown_height argument is the row's raw size and goes through the shape's rule here. The
  // separate size argument is the hat's fit.
  const HatMeasures m = hat_measures(shape, crown_height);
  const fw::Vec3 pivot = body.head_pivot;
  // The crown context and the frame both keep pointers to this local, so it must outlive every
  // piece built below.
  const AccessoryWords words = AccessoryWords::of(spec);
  const HatCrownContext crown{.number = number,
                              .shape = shape,
                              .spec = &spec,
                              .detail = detail,
                              .half_width = body.is_female() ? 0.094f : 0.098f,
                              .fit = size,
                              .crown_height = m.crown_height,
                              .centre = {pivot.x, pivot.y + m.lift, pivot.z - 0.004f},
                              .female = body.is_female(),
                              .body = body,
                              .words = &words};
  const std::uint32_t s = detail.segments, r = detail.rings, brim_rows = detail.rings / 2;
  const auto fs = static_cast<float>(s), fr = static_cast<float>(r);
  // The mask is the one shape whose crown grid does not close round the head.
  const bool open = shape == "mask";
  // Sized once: crown, two brim sides and the rim.
  const std::size_t cols = s + 1, vertices = (std::size_t{r} + 1 + 2 * (brim_rows + 1) + 2) * cols;
  // With 32 segments and 16 rings this is (17 + 18 + 2) * 33 = 1221 vertices. The brim's share is
  // included even when none is built; cables, stitching and trims are not counted.
  builder.reserve(vertices, 2 * vertices);
  // The condition matches the one given to swatch_pass, so room for the second set of coordinates
  // is reserved only when that pass is asked for them.
  if (detail.smooth && spec.fabric != 2) builder.detail_uvs.reserve(vertices);
  const float uv_span = open ? 16.45f : 16.0f;

  // The returned part identifies the crown's vertices, so the swatch pass touches the crown and
  // not the brim or trims that follow.
  const GarmentPart crown_part =
      builder.add_grid_patch(s, r, !open, GridFacing::Outward, [&](std::uint32_t j, std::uint32_t i) {
        const float u = static_cast<float>(i) / fs, v = static_cast<float>(j) / fr;
        return apparel::detail::sample_vertex(hat_crown_sample(crown, u, v), {u * uv_span, 9.8f * (1.0f - v)});
      });
  swatch_pass(builder, crown_part, detail.smooth && spec.fabric != 2, garment_data_row(spec.row_index),
              [&](std::uint32_t j, std::uint32_t i) {
                // The swatch height runs from 0.9 at the grid's first row to 0 at its last. The
                // indices must be divided by the same fs and fr as the crown grid, or the swatch
                // would no longer line up with it.
                return SwatchPoint{static_cast<float>(i) / fs, 0.9f * (1.0f - static_cast<float>(j) / fr)};
              });

  // All later pieces share this frame. It carries no brim here, since build_brim sets that pointer
  // only for its own stitching.
  HatFrame frame{.spec = &spec,
                 .detail = detail,
                 .shape = shape,
                 .number = number,
                 .words = &words,
                 .crown = &crown,
                 .measures = m,
                 .pivot = pivot,
                 .centre = crown.centre,
                 .fit = size,
                 .head_radius = crown.half_width,
                 .brim_rows = brim_rows};
  if (detail.smooth && words.cable) build_hat_cables(builder, frame);
  // No brim for a width of 0 or less, or not a number.
  if (brim_width > 0.0f) build_brim(builder, frame, brim_width);
  // Trims are built whether or not the hat has a brim, so they cannot rely on one.
  build_hat_trims(builder, frame);
}

}  // namespace apparel

}  // namespace kelvo::garments
