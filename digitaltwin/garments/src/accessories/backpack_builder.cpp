// The backpack builder: the measures derived from the row, the body grid
// with its swatch colouring, the two end caps, and the order of the parts
// after them: pockets and closure, carrying parts, trims.

#include <algorithm>
#include <array>
#include <vector>

#include "../top_coat_pieces.hpp"
#include "backpack_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/backpack_surfaces.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"

namespace kelvo::garments {

namespace accessories {

BackpackMeasures backpack_measures(const GarmentSpec& spec, std::string_view shape, float depth) noexcept {
  const std::string_view number = spec.row_number();
  BackpackMeasures m;
  m.top = spec.has_feature("hipbelt") ? 1.337f : 1.3f;
  m.stand_off = 0.59f * depth;
  if (shape == "round" && !spec.has_feature("frame") && !spec.has_feature("sling")) m.stand_off = 0.48f * depth + 0.007f;
  m.exponent = 0.78f;
  if ((shape == "box" || shape == "flap") && number != "44") m.exponent = 0.45f;
  if (shape == "roll") m.exponent = 0.62f;
  if (number == "35") m.exponent = 0.23f;
  return m;
}

}  // namespace accessories

namespace apparel {

void build_backpack(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail,
                    const GarmentSpec& spec, std::string_view shape, float height, float width, float depth,
                    float coat_layer) {
  using namespace accessories;
  const std::string_view number = spec.row_number();
  const BackpackMeasures m = backpack_measures(spec, shape, depth);
  const AccessoryWords words = AccessoryWords::of(spec);
  const BackpackBackContext back{.top = m.top,
                                 .height = height,
                                 .body = body,
                                 .spec = &spec,
                                 .number = number,
                                 .coat_layer = coat_layer,
                                 .back_offset = m.stand_off,
                                 .words = &words};
  const BackpackBodyContext surface{.exponent = m.exponent,
                                    .shape = shape,
                                    .number = number,
                                    .spec = &spec,
                                    .back = &back,
                                    .width = width,
                                    .depth = depth,
                                    .detail = detail,
                                    .words = &words};
  const std::uint32_t s = detail.segments, r = detail.rings;
  const auto fs = static_cast<float>(s), fr = static_cast<float>(r);
  // Sized once: body, caps, belt, a bound on the strap parts, then the
  // pockets, the closure (three roll turns at most), the drawstring and a
  // bound on the zip and the other trims.
  const std::size_t cols = s + 1, vertices = (std::size_t{r} + 1 + 10) * cols + 5 * (s / 2 + 1) +
                                             2 * (14 * std::size_t{r} + 200) + 600 + (cols + 2) * (r + 2) +
                                             33 * (s / 3 + 1) + 6 * (s / 2 + 1) + 2 * (s / 2 + 1) + 600;
  builder.reserve(vertices, 2 * vertices);
  // The body's bottom and top rings are the caps' rims: sampled once.
  std::array<std::vector<patterns::SurfaceSample>, 2> rims;
  for (std::size_t e = 0; e < 2; ++e) {
    rims[e].resize(s + 1);
    for (std::uint32_t i = 0; i <= s; ++i)
      rims[e][i] = backpack_body_sample(surface, static_cast<float>(i) / fs, static_cast<float>(e));
  }
  const GarmentPart body_part =
      builder.add_grid_patch(s, r, true, GridFacing::Outward, [&](std::uint32_t j, std::uint32_t i) {
        const float a = static_cast<float>(i) / fs, v = static_cast<float>(j) / fr;
        const patterns::SurfaceSample sample =
            j == 0 ? rims[0][i] : (j == r ? rims[1][i] : backpack_body_sample(surface, a, v));
        return apparel::detail::sample_vertex(sample, {23.0f * a, 17.5f * (1.0f - v)});
      });
  // The clear shell of row 44 keeps its baked colours at every tier.
  const bool textured = detail.smooth && spec.fabric != 2 && spec.identifier != "BPK-44";
  swatch_pass(builder, body_part, textured, garment_data_row(spec.row_index), [&](std::uint32_t j, std::uint32_t i) {
    return SwatchPoint{static_cast<float>(i) / fs + 0.5f, (1.0f - static_cast<float>(j) / fr) * 0.86f + 0.11f};
  });

  BackpackFrame frame{.spec = &spec,
                      .body = body,
                      .detail = detail,
                      .shape = shape,
                      .number = number,
                      .height = height,
                      .width = width,
                      .depth = depth,
                      .layer = coat_layer,
                      .measures = m,
                      .height_scale = body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f,
                      .surface = &surface};
  // The top handles and straps use the top back clamped at -0.109, a
  // millimetre short of the centre line's -0.11.
  frame.axis_top_depth = std::min(fit::body_outline_at(body, m.top).back_z, -0.109f) - coat_layer - m.stand_off;

  for (const float end : {0.0f, 1.0f}) {
    // Row 43 stays open at the top.
    if (end == 1.0f && number == "43") break;
    const fw::Vec3 axis = backpack_back_point(back, end);
    const float alpha = end == 1.0f && number == "44" ? 0.24f : 1.0f;
    builder.add_grid_patch(s, 4, true, end == 0.0f ? GridFacing::Outward : GridFacing::Inward,
                           [&](std::uint32_t k, std::uint32_t i) {
                             const float t = 0.25f * static_cast<float>(k);
                             const float g = 0.999f * t + 0.001f;
                             const float a = static_cast<float>(i) / fs;
                             const patterns::SurfaceSample& rim = rims[end == 0.0f ? 0 : 1][i];
                             return GarmentVertex{.position = rim.position * g + axis * (1.0f - g),
                                                  .color = rim.color * 0.86f,
                                                  .alpha = alpha,
                                                  .sway = rim.sway,
                                                  .uv = {6.0f * a, 5.95f * (1.0f - t)}};
                           });
  }

  build_pockets(builder, frame);
  build_closure(builder, frame);
  const bool sling = spec.has_feature("sling");
  for (const float side : {-1.0f, 1.0f}) {
    if (sling && side < 0.0f) continue;
    build_strap_side(builder, frame, side);
  }
  build_handles_and_belt(builder, frame);
  build_zip(builder, frame);
  build_front_trims(builder, frame);
  build_cross_straps(builder, frame);
  build_piping(builder, frame);
}

}  // namespace apparel

}  // namespace kelvo::garments
