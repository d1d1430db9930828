/*
 * Compares the JSON written for a default wardrobe, a filled one and both catalogs with golden
 * files, as text. The remaining tests read single values: nulls for unset state, key order,
 * catalog sizes and the order of the eyebrow table. The values set in filled are part of its
 * golden file, so the two have to change together.
 */
#include "kelvo/game/characters/character_status.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "kelvo/game/characters/roster.hpp"

namespace kelvo::game::characters {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(KELVO_CHARACTERS_GOLDEN_DIR) + "/" + name);
  // A missing file is reported here by name; the function still returns, with empty text.
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A wardrobe with every read-out set, preset 2 active with a stored outfit,
// groom and brows.
Wardrobe filled() {
  Wardrobe w;
  // Index 1 is the second preset, and the outfit, groom and brows below are stored under the same
  // index.
  w.active = 1;
  apparel::WardrobeOutfit outfit = preset_outfit(1);
  outfit.set_dye(apparel::GarmentSlot::Coat, Rgb8{161, 178, 195});
  w.outfits[1] = outfit;
  w.grooms[1] = Groom{"pixie", {10, 20, 30}, 120, 80};
  BrowChoice brows{std::nullopt, {1, 2, 3}};
  // Goes through the lookup by id, so the stored style is the table position of "angled".
  brows.select_style("angled");
  w.brows[1] = brows;
  w.body_triangles = 81234;
  w.garment_triangles = 4321;
  w.cloth_particles = 96;
  w.hair_style = "pixie";
  w.hair_guides = 128;
  w.hair_root_error = 0.25f;
  w.hair_tip_offset = 0.5f;
  w.hair_status = 4;
  w.hair_tier = 2;
  w.blink = 0.75f;
  w.cloth_displacement = 0.125f;
  // JSON has no infinity, so this covers how the writer treats a height that is not finite.
  w.ground_height = std::numeric_limits<float>::infinity();
  w.root_height = 1.5f;
  w.sole_lift = 0.03125f;
  w.face = CHARACTER_PRESETS[1].face;
  w.tier = 3;
  w.scan_sex = 1;
  w.pedestrians = 2;
  w.street_poses[0] = {27.5f, 0.006f, -18.5f, 0.0f};
  w.street_poses[1] = {24.0f, 0.25f, -26.0f, 3.0f};
  w.closeup = true;
  return w;
}

TEST(CharacterStatus, wardrobe_objects_match_the_golden_files) {
  EXPECT_EQ(write_status(Wardrobe{}).dump(), golden("wardrobe_status_default.json"));
  EXPECT_EQ(write_status(filled()).dump(), golden("wardrobe_status_filled.json"));
}

TEST(CharacterStatus, unset_outfit_hair_tier_and_sex_read_as_nulls) {
  Wardrobe w;
  // With these two values the writer has to give a null tier and a null scan.
  w.tier = 255;
  w.scan_sex = 2;
  const hud::JsonValue s = write_status(w);
  const auto& o = s.as_object();
  for (const char* key : {"dyes", "equipped"}) {
    ASSERT_EQ(o.at(key).as_array().size(), 6u);
    for (const hud::JsonValue& v : o.at(key).as_array()) EXPECT_TRUE(v.is_null()) << key;
  }
  EXPECT_TRUE(o.at("hair").is_null());
  EXPECT_TRUE(o.at("tier").is_null());
  EXPECT_TRUE(o.at("scan").is_null());
  // Unlike the outfit, an unset groom and unset brows are written as values: length 100 and style
  // "original".
  EXPECT_EQ(o.at("groom").as_object().at("length").dump(), "100");
  EXPECT_EQ(o.at("brows").as_object().at("style"), hud::JsonValue("original"));
  // Both pairs follow alphabetical key order; "groom" and "groundHeight" differ only from the
  // fourth letter on.
  const std::string text = s.dump();
  EXPECT_LT(text.find("\"blink\""), text.find("\"bodyTriangles\""));
  EXPECT_LT(text.find("\"groom\""), text.find("\"groundHeight\""));
}

TEST(CharacterStatus, catalogs_match_the_golden_files) {
  EXPECT_EQ(serializable_wardrobe(), golden("garment_catalog.json"));
  EXPECT_EQ(haircut_catalog(), golden("groom_catalog.json"));
}

TEST(CharacterStatus, groom_catalog_lists_men_first_and_keeps_the_zero_width_non_joiner) {
  const std::optional<hud::JsonValue> doc = hud::parse_json(haircut_catalog());
  ASSERT_TRUE(doc);
  const auto& hair = doc->as_object().at("hair").as_array();
  ASSERT_EQ(hair.size(), 2u);
  EXPECT_EQ(hair[0].as_array().size(), 36u);
  EXPECT_EQ(hair[0].as_array().front().as_array()[0], hud::JsonValue("buzz"));
  EXPECT_EQ(hair[1].as_array().back().as_array()[0], hud::JsonValue("afro-puff"));
  EXPECT_EQ(doc->as_object().at("looks").as_array().size(), 20u);
  const auto& brows = doc->as_object().at("brows").as_array();
  ASSERT_EQ(brows.size(), 16u);
  // The escape shows a character that is invisible in print; a catalog that lost it would compare
  // unequal.
  EXPECT_EQ(brows[4].as_array()[2], hud::JsonValue("زاویه\u200cدار"));
  EXPECT_EQ(brows[14].as_array()[2], hud::JsonValue("خط\u200cدار"));
  const std::optional<hud::JsonValue> garments = hud::parse_json(serializable_wardrobe());
  ASSERT_TRUE(garments);
  ASSERT_EQ(garments->as_array().size(), 6u);
  EXPECT_EQ(garments->as_array()[2].as_object().at("slot"), hud::JsonValue("Bottoms"));
}

TEST(CharacterStatus, eyebrow_table_has_sixteen_styles_in_order) {
  const auto styles = eyebrow_styles();
  ASSERT_EQ(styles.size(), 16u);
  EXPECT_EQ(styles[0].id, "natural");
  EXPECT_EQ(styles[15].id, "none");
  // Exact equality works because parse_styles narrows each parsed double to float, the type of
  // this literal.
  EXPECT_EQ(styles[13].numbers[2], -0.0026f);
  EXPECT_EQ(eyebrow_index("slit"), 14);
  // "original" is no row of the table: select_style catches it before the lookup and clears the
  // style.
  EXPECT_FALSE(eyebrow_index("original"));
}

}  // namespace
}  // namespace kelvo::game::characters
