#pragma once
// Rules every accessory part shares beyond the grid rule: the row-number
// test and the swatch pass (the shell's pattern pass with the accessories'
// swatch height).

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"

namespace kelvo::garments::accessories {

// Whether a two-character row number is one of rows; any other length
// matches no row rule. Inline and compared character by character: the
// surfaces ask it per vertex, and a library compare per row cost more than
// the test.
inline bool row_is(std::string_view number, std::initializer_list<std::string_view> rows) noexcept {
  if (number.size() != 2) return false;
  for (const std::string_view r : rows)
    if (r.size() == 2 && r[0] == number[0] && r[1] == number[1]) return true;
  return false;
}

// The feature words the accessory surfaces read, tested once per build:
// searching the feature text at every sample costs more than the sample.
struct AccessoryWords {
  bool rib = false, stripband = false, ringer = false, cable = false, puffer = false, quilt = false;
  bool drape = false, flatbrim = false, toe = false, sling = false, asym = false, draw = false;
  patterns::PatternWords pattern;
  static AccessoryWords of(const GarmentSpec& spec) noexcept;
};

// The words a context carries, or those of its row when it carries none.
inline const AccessoryWords& words_or(const AccessoryWords* words, const GarmentSpec& spec,
                                      AccessoryWords& scratch) noexcept {
  if (words != nullptr) return *words;
  scratch = AccessoryWords::of(spec);
  return scratch;
}

// Swatch row value of a swatch height t: 93 min(t, 1) + 0.5 for t >= 0,
// 25 min(-t, 1) + 96.5 below.
float swatch_row_value(float t) noexcept;

// Where a part's vertex reads the swatch: around c (wraps) and height t.
struct SwatchPoint {
  float c = 0.0f;
  float t = 0.0f;
};

// The swatch pass over the part just appended: every vertex (r, col) reads
// point(r, col). Baked: the palette colour is written, alpha kept, uv1
// untouched. Texture path (textured): uv1 is padded with the "no detail"
// coordinate up to the vertex count, the part's vertices get (c, g / 128)
// and a white colour.
template <class PointFn>
void swatch_pass(GarmentMeshBuilder& builder, const GarmentPart& part, bool textured, const GarmentDataRow& data,
                 PointFn&& point);

// A tube of rows + 1 stations t = k / rows in one colour, direction step
// 0.03, uv (4 m / segments, 3.5 (1 - t)).
GarmentPart accessory_tube(GarmentMeshBuilder& builder, const CurveFn& curve, std::uint32_t rows,
                           std::uint32_t segments, float radius, fw::Vec3 colour, float sway);
// A ribbon of rows + 1 stations t = k / rows in one colour, direction step
// 0.02, uv (3.5 edge, 3.5 (1 - t)).
GarmentPart accessory_ribbon(GarmentMeshBuilder& builder, const CurveFn& curve, std::uint32_t rows, float width,
                             fw::Vec3 colour, float sway);

void apply_swatch(GarmentMeshBuilder& builder, bool textured, const GarmentDataRow& data, std::size_t vertex,
                  SwatchPoint p) noexcept;
void pad_swatch_uvs(GarmentMeshBuilder& builder);

template <class PointFn>
void swatch_pass(GarmentMeshBuilder& builder, const GarmentPart& part, bool textured, const GarmentDataRow& data,
                 PointFn&& point) {
  if (textured) pad_swatch_uvs(builder);
  std::size_t v = part.first_vertex;
  for (std::uint32_t r = 0; r <= part.bands; ++r)
    for (std::uint32_t c = 0; c <= part.segments; ++c) apply_swatch(builder, textured, data, v++, point(r, c));
}

}  // namespace kelvo::garments::accessories
