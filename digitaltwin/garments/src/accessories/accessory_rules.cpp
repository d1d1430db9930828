/*
 * Shared helpers that the accessory builders call: feature words read into flags, swatch points
 * turned into pattern lookups, and cords and straps appended to the mesh builder. A builder
 * resolves the words once and hands them to its samplers, then colours a finished grid vertex by
 * vertex through the swatch mapping. Tubes and ribbons instead get one flat colour and sway, with
 * uvs that run down from 3.5 to 0 along the curve.
 */
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"

#include <algorithm>
#include <vector>

#include "../top_coat_pieces.hpp"

namespace kelvo::garments::accessories {

AccessoryWords AccessoryWords::of(const GarmentSpec& spec) noexcept {
  AccessoryWords w;
  w.rib = spec.has_feature("rib");
  w.stripband = spec.has_feature("stripband");
  w.ringer = spec.has_feature("ringer");
  w.cable = spec.has_feature("cable");
  w.puffer = spec.has_feature("puffer");
  w.quilt = spec.has_feature("quilt");
  w.drape = spec.has_feature("drape");
  w.flatbrim = spec.has_feature("flatbrim");
  w.toe = spec.has_feature("toe");
  w.sling = spec.has_feature("sling");
  w.asym = spec.has_feature("asym");
  w.draw = spec.has_feature("draw");
  w.pattern = patterns::PatternWords::of(spec);
  return w;
}

// The sign of t picks one of two separate row bands, and magnitudes above 1 clamp to the band's
// end. From 0 to 1 the result runs 0.5 to 93.5, so 0.5 gives 47; negative t runs from 96.5 to
// 121.5, so -0.5 gives 109.
float swatch_row_value(float t) noexcept {
  return t >= 0.0f ? 93.0f * std::min(t, 1.0f) + 0.5f : 25.0f * std::min(-t, 1.0f) + 96.5f;
}

void apply_swatch(GarmentMeshBuilder& builder, bool textured, const GarmentDataRow& data, std::size_t vertex,
                  SwatchPoint p) noexcept {
  // g / 128 read back as floor(g) is exact: 128 is a power of two.
  apparel::detail::apply_pattern(builder, textured, data, vertex, p.c, swatch_row_value(p.t) / 128.0f);
}

GarmentPart accessory_tube(GarmentMeshBuilder& builder, const CurveFn& curve, std::uint32_t rows,
                           std::uint32_t segments, float radius, fw::Vec3 colour, float sway) {
  return builder.add_cord_tube(curve, rows, segments, radius, 0.03f, [&](std::uint32_t r, std::uint32_t m) {
    return CordVertexStyle{.color = colour,
                           .sway = sway,
                           .uv = {4.0f * static_cast<float>(m) / static_cast<float>(segments),
                                  3.5f * (1.0f - static_cast<float>(r) / static_cast<float>(rows))}};
  });
}

GarmentPart accessory_ribbon(GarmentMeshBuilder& builder, const CurveFn& curve, std::uint32_t rows, float width,
                             fw::Vec3 colour, float sway) {
  // Holds rows + 1 parameters, so 4 rows give 0, 0.25, 0.5, 0.75 and 1. The uv lambda reads the
  // same list, which keeps uvs in step with the curve; rows must be at least 1, or the division is
  // 0/0.
  std::vector<float> ts(rows + 1);
  for (std::uint32_t k = 0; k <= rows; ++k) ts[k] = static_cast<float>(k) / static_cast<float>(rows);
  return builder.add_ribbon(curve, ts, width, 0.02f, [&](std::uint32_t r, std::uint32_t e) {
    return GarmentVertex{.color = colour, .sway = sway, .uv = {3.5f * static_cast<float>(e), 3.5f * (1.0f - ts[r])}};
  });
}

void pad_swatch_uvs(GarmentMeshBuilder& builder) { apparel::detail::pad_detail_uvs(builder); }

}  // namespace kelvo::garments::accessories
