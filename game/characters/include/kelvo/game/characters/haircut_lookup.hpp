#pragma once
// Finding a haircut of the built-in catalogue by its id for one body type:
// each body type has its own table (the catalogue's men's rows and women's
// rows); ids compare as exact text.

#include <cstdint>
#include <span>
#include <string_view>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"

namespace kelvo::game::characters {

enum class BodyType : std::uint8_t { Masculine, Feminine };

// The haircut table of a body type, in catalogue order.
std::span<const digitaltwin::hair::HaircutStyle> haircut_table(BodyType body);

// The first entry whose id is exactly `id`; null when none is.
const digitaltwin::hair::HaircutStyle* find_haircut(std::string_view id, BodyType body);

}  // namespace kelvo::game::characters
