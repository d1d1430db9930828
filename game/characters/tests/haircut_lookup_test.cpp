/*
 * Checks that find_haircut matches an id exactly and within one body type's table: an id of the
 * other body type, a changed capital, a trailing space or an empty text gives null.
 */
#include "kelvo/game/characters/haircut_lookup.hpp"

#include <gtest/gtest.h>

namespace kelvo::game::characters {
namespace {

TEST(HaircutLookup, exact_id_within_the_body_types_table) {
  EXPECT_EQ(haircut_table(BodyType::Masculine).size(), 36u);
  EXPECT_EQ(haircut_table(BodyType::Feminine).size(), 36u);
  struct Case {
    const char* id;
    BodyType body;
    bool found;
  };
  const Case cases[] = {
      {"pixie", BodyType::Feminine, true},   {"pixie", BodyType::Masculine, false},
      {"buzz", BodyType::Masculine, true},   {"buzz", BodyType::Feminine, false},
      {"Pixie", BodyType::Feminine, false},  {"pixie ", BodyType::Feminine, false},
      {"", BodyType::Masculine, false},
  };
  for (const auto& c : cases) {
    const auto* style = find_haircut(c.id, c.body);
    EXPECT_EQ(style != nullptr, c.found) << c.id;
    if (style) { EXPECT_EQ(style->id, c.id); }
  }
  // Comparing addresses shows that a lookup returns the table's own row, and that no id in this
  // table hides a later row.
  for (const auto& style : haircut_table(BodyType::Feminine))
    EXPECT_EQ(find_haircut(style.id, BodyType::Feminine), &style);
}

}  // namespace
}  // namespace kelvo::game::characters
