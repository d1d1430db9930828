/*
 * Parses the baked eyebrow table once, on first use, and answers lookups by position or id.
 * BrowChoice stores a position in that table, so the order of the rows gives a stored style its
 * meaning. Edits by text go through eyebrow_index, and an id it does not find leaves the choice
 * alone.
 */
#include "kelvo/game/characters/wardrobe.hpp"

#include <mutex>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/game/characters/eyebrow_table.hpp"
#include "kelvo/game/hud/json_value.hpp"

namespace kelvo::game::characters {
namespace {


std::vector<EyebrowStyle> parse_styles() {
  const std::optional<hud::JsonValue> doc = hud::parse_json(BAKED_EYEBROW_STYLES);
  if (!doc || !doc->is_array()) fw::fatal("baked eyebrow styles");
  std::vector<EyebrowStyle> out;
  for (const hud::JsonValue& row : doc->as_array()) {
    if (!row.is_array() || row.as_array().size() != 8) fw::fatal("baked eyebrow styles");
    const auto& r = row.as_array();
    if (!r[0].is_string() || !r[1].is_string() || !r[2].is_string()) fw::fatal("baked eyebrow styles");
    EyebrowStyle s{r[0].as_string(), r[1].as_string(), r[2].as_string(), {}};
    // Columns 3 to 7 fill numbers[0] to numbers[4]; the size check of 8 above keeps r[3 + i] in
    // range.
    for (std::size_t i = 0; i < 5; ++i) {
      if (!r[3 + i].is_number()) fw::fatal("baked eyebrow styles");
      s.numbers[i] = static_cast<float>(r[3 + i].as_double());
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::span<const EyebrowStyle> eyebrow_styles() {
  // Built once, even if first calls race, and kept until the program exits, so the returned span
  // stays valid.
  static const std::vector<EyebrowStyle> styles = parse_styles();
  return styles;
}

std::optional<std::uint8_t> eyebrow_index(std::string_view id) {
  const auto styles = eyebrow_styles();
  for (std::size_t i = 0; i < styles.size(); ++i)
    if (styles[i].id == id) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

void BrowChoice::select_style(std::string_view text) {
  if (text == "original") {
    style.reset();
    return;
  }
  if (const auto index = eyebrow_index(text)) style = *index;
}

void BrowChoice::set_color(Rgb8 rgb) {
  // A colour given while no style is chosen also picks "natural"; a style already chosen stays.
  if (!style) style = eyebrow_index("natural");
  color = rgb;
}

}  // namespace kelvo::game::characters
