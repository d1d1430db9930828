/*
 * Condenses the worn garments into the few numbers that other pieces need to fit around them:
 * layer thicknesses, sleeve and hem values, boot and shoe heights. Rows may be null, and missing
 * garments fall back to fixed values.
 */
#include "kelvo/digitaltwin/garments/outfit_context.hpp"

#include <algorithm>

namespace kelvo::garments::apparel {

namespace {
// A null row is of no kind, so callers can read the numbers after this test alone.
bool of_kind(const GarmentSpec* row, GarmentKind kind) {
  return row != nullptr && row->kind == static_cast<std::uint8_t>(kind);
}
}  // namespace

OutfitContext outfit_context(const WornRows& worn) {
  OutfitContext o;
  if (worn.trousers != nullptr) o.trousers = worn.trousers->row_index;
  const bool top = of_kind(worn.top, GarmentKind::TopOrCoat);
  const bool coat = of_kind(worn.coat, GarmentKind::TopOrCoat);
  if (top) {
    const UpperNumbers& t = worn.top->upper();
    o.top = std::array<float, 3>{t.hem_height, t.ease, t.sleeve_length};
  }
  o.top_layer = top ? (worn.top->upper().ease - 1.0f) * 0.145f + 0.032f : 0.021f;
  o.coat_third = coat && worn.coat->fabric != 2 ? worn.coat->upper().sleeve_length : 0.0f;
  if (coat) {
    // Builds on top_layer, which must be set before this. A coat of ease 1.1 over no top gives
    // 0.0145 + 0.021 = 0.0355.
    o.coat_layer = (worn.coat->upper().ease - 1.0f) * 0.145f + o.top_layer;
    if (worn.coat->has_feature("puffer")) o.coat_layer += 0.018f;
  } else {
    o.coat_layer = top ? (worn.top->upper().ease - 1.0f) * 0.145f + 0.012f : 0.0f;
  }
  if (of_kind(worn.shoes, GarmentKind::Shoes)) {
    const float shaft = worn.shoes->shoes().collar_height;
    // A shaft of 0.13 gives 0.156; anything lower counts as no boot.
    o.boot_top = shaft >= 0.13f ? shaft + 0.026f : 0.0f;
  }
  if (worn.shoes != nullptr) o.shoe_collar = std::min(worn.shoes->shoes().collar_height, 0.126f) + 0.015f;
  o.double_tailored_coat = worn.coat != nullptr && worn.coat->is_double_tailored_coat();
  return o;
}

}  // namespace kelvo::garments::apparel
