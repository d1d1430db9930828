/*
 * Finds a haircut by exact id in a linear scan; the first match wins and an unknown id gives
 * nullopt.
 */
#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

std::optional<HaircutStyle> haircut_style(std::string_view id) {
  for (const HaircutStyle& row : HAIRCUT_CATALOGUE) {
    if (row.id == id) return row;
  }
  return std::nullopt;
}

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
