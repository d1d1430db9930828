#include "kelvo/digitaltwin/garments/accessory_rules.hpp"

#include <algorithm>

#include "../top_coat_pieces.hpp"

namespace kelvo::garments::accessories {

bool row_is(std::string_view number, std::initializer_list<std::string_view> rows) noexcept {
  return number.size() == 2 && std::find(rows.begin(), rows.end(), number) != rows.end();
}

float swatch_row_value(float t) noexcept {
  return t >= 0.0f ? 93.0f * std::min(t, 1.0f) + 0.5f : 25.0f * std::min(-t, 1.0f) + 96.5f;
}

void apply_swatch(GarmentMeshBuilder& builder, bool textured, const GarmentDataRow& data, std::size_t vertex,
                  SwatchPoint p) noexcept {
  // g / 128 read back as floor(g) is exact: 128 is a power of two.
  apparel::detail::apply_pattern(builder, textured, data, vertex, p.c, swatch_row_value(p.t) / 128.0f);
}

void pad_swatch_uvs(GarmentMeshBuilder& builder) { apparel::detail::pad_detail_uvs(builder); }

}  // namespace kelvo::garments::accessories
