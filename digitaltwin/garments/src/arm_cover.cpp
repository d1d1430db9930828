/*
 * Tells whether a top or coat covers the arm at a given fraction, judging each garment alone by
 * kind, fabric, sleeve length and neckline.
 */
#include "kelvo/digitaltwin/garments/arm_cover.hpp"

#include <array>
#include <string_view>

namespace kelvo::garments::apparel {

namespace {

bool row_covers(const GarmentSpec& row, float fraction) {
  if (row.kind != static_cast<std::uint8_t>(GarmentKind::TopOrCoat)) return false;
  if (row.fabric == OPENKNIT_FABRIC) return false;
  const float sleeve_length = row.upper().sleeve_length;
  // Written negated so a NaN on either side counts as bare; a fraction equal to the sleeve length
  // is covered.
  if (!(fraction <= sleeve_length)) return false;
  static constexpr std::array<std::string_view, 5> BARE_SHOULDERS = {"square", "halter", "boat", "open", "one"};
  for (std::string_view neck : BARE_SHOULDERS)
    if (row.shape == neck) return row.has_feature("shrug");
  return true;
}

}  // namespace

bool covers_arm(const GarmentSpec* top, const GarmentSpec* coat, float fraction) {
  // A top that fails any test still leaves the coat to decide.
  if (top != nullptr && row_covers(*top, fraction)) return true;
  return coat != nullptr && row_covers(*coat, fraction);
}

}  // namespace kelvo::garments::apparel
