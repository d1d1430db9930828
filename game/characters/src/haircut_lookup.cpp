/*
 * Splits one haircut catalogue into two parts by body type and looks ids up only within the part
 * asked for.
 */
#include "kelvo/game/characters/haircut_lookup.hpp"

namespace kelvo::game::characters {

std::span<const digitaltwin::hair::HaircutStyle> haircut_table(BodyType body) {
  const std::span<const digitaltwin::hair::HaircutStyle> all(digitaltwin::hair::HAIRCUT_CATALOGUE);
  switch (body) {
    // The catalogue must list the men's cuts first, since the split is a bare count.
    case BodyType::Masculine: return all.first(digitaltwin::hair::MENS_HAIRCUT_COUNT);
    case BodyType::Feminine: return all.subspan(digitaltwin::hair::MENS_HAIRCUT_COUNT);
  }
  return {};
}

const digitaltwin::hair::HaircutStyle* find_haircut(std::string_view id, BodyType body) {
  for (const auto& style : haircut_table(body))
    if (style.id == id) return &style;
  return nullptr;
}

}  // namespace kelvo::game::characters
