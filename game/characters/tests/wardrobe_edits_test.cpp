/*
 * Feeds text edits, key presses and saved JSON through apply_wardrobe_frame and checks what the
 * Wardrobe holds afterwards. Edits act on the active preset and run in list order, so a later one
 * can undo an earlier one. Outfits, grooms and brows are optional for each preset: an unset one
 * means that nothing was stored and the preset's default applies. Bad input is dropped and the
 * earlier value kept.
 */
#include "kelvo/game/characters/wardrobe_edits.hpp"

#include <gtest/gtest.h>

#include "kelvo/game/characters/character_status.hpp"
#include "kelvo/game/characters/roster.hpp"

namespace kelvo::game::characters {
namespace {

using apparel::GarmentSlot;

// Holds the edits next to the frame and sets them anew on each apply, so a test can reset frame to
// {} between calls and the edits are still passed.
struct Frame {
  std::vector<WardrobeEdit> edits;
  WardrobeFrame frame;
  void apply(Wardrobe& w) {
    frame.edits = edits;
    apply_wardrobe_frame(w, frame);
  }
};

// Takes the wardrobe by value and returns the changed one, so calls can be chained by passing the
// last result back in.
Wardrobe edited(std::vector<WardrobeEdit> edits, Wardrobe w = {}) {
  Frame f{std::move(edits), {}};
  f.apply(w);
  return w;
}

TEST(WardrobeEdits, hair_length_and_sheen_take_percent_texts) {
  struct Case {
    const char* key;
    const char* value;
    int length, sheen;
  };
  // Two limits act in turn. A text above 255 is refused, so "300" keeps the default 100; a
  // readable one is cut to the setting's range, so "200" becomes 145, "20" becomes 65 and a sheen
  // of "250" becomes 100.
  const Case cases[] = {
      {"hair-length", "200", 145, 55}, {"hair-length", "20", 65, 55},   {"hair-length", "300", 100, 55},
      {"hair-length", "-5", 100, 55},  {"hair-length", "+", 100, 55},   {"hair-length", "", 100, 55},
      {"hair-sheen", "+80", 100, 80},  {"hair-sheen", "250", 100, 100}, {"hair-sheen", "8a", 100, 55},
  };
  for (const Case& c : cases) {
    const Groom g = edited({{c.key, c.value}}).grooms[0].value_or(default_groom(0));
    EXPECT_EQ(g.length, c.length) << c.key << " " << c.value;
    EXPECT_EQ(g.sheen, c.sheen) << c.key << " " << c.value;
  }
}

TEST(WardrobeEdits, dyes_need_an_equipped_slot_and_six_digits) {
  Wardrobe w;
  w.active = 1;  // preset02 wears a coat
  w = edited({{"dye", "Coat:A1b2C3"}}, w);
  // Hex digits in either case: A1 is 161, b2 is 178, C3 is 195.
  EXPECT_EQ(w.outfits[1]->dyes[1], (Rgb8{161, 178, 195}));
  // Five digits, an unknown slot name and a trailing character are each refused, and the dye set
  // before stays.
  w = edited({{"dye", "Coat:A1b2C"}, {"dye", "Cot:A1b2C3"}, {"dye", "Coat:A1b2C3x"}}, w);
  EXPECT_EQ(w.outfits[1]->dyes[1], (Rgb8{161, 178, 195}));
  // Nothing after the colon removes the dye.
  w = edited({{"dye", "Coat:"}}, w);
  EXPECT_FALSE(w.outfits[1]->dyes[1]);
  // preset01 has no coat: nothing sticks.
  const Wardrobe bare = edited({{"dye", "Coat:A1b2C3"}});
  EXPECT_FALSE(bare.outfits[0]->dyes[1]);
}

TEST(WardrobeEdits, top_and_bottoms_cannot_be_emptied) {
  // An empty value takes off the shoes but is refused for the top and the trousers. TOP-01 is not
  // a coat, so the coat slot stays empty.
  const Wardrobe w = edited({{"Top", ""}, {"Bottoms", ""}, {"Shoes", ""}, {"Hat", "HAT-02"}, {"Coat", "TOP-01"}});
  const apparel::WardrobeOutfit& o = *w.outfits[0];
  EXPECT_NE(o.equipped_spec(GarmentSlot::Top), nullptr);
  EXPECT_NE(o.equipped_spec(GarmentSlot::Trousers), nullptr);
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Shoes), nullptr);
  ASSERT_NE(o.equipped_spec(GarmentSlot::Hat), nullptr);
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Hat)->identifier, "HAT-02");
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Coat), nullptr);
}

TEST(WardrobeEdits, while_driving_only_view_applies) {
  // The edits before and after "view" are both dropped, so the filter works on each edit and does
  // not stop at the first refused one.
  Frame f{{{"Top", "TOP-09"}, {"view", "near"}, {"hair-color", "A1B2C3"}}, {}};
  f.frame.driving = true;
  Wardrobe w;
  f.apply(w);
  EXPECT_EQ(w.view, 1);
  EXPECT_FALSE(w.outfits[0]);
  EXPECT_FALSE(w.grooms[0]);
}

TEST(WardrobeEdits, next_view_and_next_preset_actions) {
  Wardrobe w;
  w.active = 19;
  Frame f{{}, {}};
  // The action and the key press arrive in the same frame and count as one step: 19 wraps to 0,
  // not on to 1.
  f.frame.actions = ACTION_NEXT_PRESET;
  f.frame.style_press = true;
  f.apply(w);
  EXPECT_EQ(w.active, 0u);
  // chase -> near -> first -> chase; inspect -> chase.
  f.frame = {};
  f.frame.view_press = true;
  const std::uint8_t views[] = {1, 3, 0};
  for (std::uint8_t v : views) {
    f.apply(w);
    EXPECT_EQ(w.view, v);
  }
  w.view = 2;
  f.apply(w);
  EXPECT_EQ(w.view, 0);
  // In survival the press is ignored, so the view stays at 0; an active range does the same to
  // both actions below.
  f.frame.survival = true;
  f.apply(w);
  EXPECT_EQ(w.view, 0);
  f.frame = {};
  f.frame.actions = ACTION_NEXT_VIEW | ACTION_NEXT_PRESET;
  f.frame.range_active = true;
  f.apply(w);
  EXPECT_EQ(w.view, 0);
  EXPECT_EQ(w.active, 0u);
}

TEST(WardrobeEdits, restore_of_one_preset_leaves_the_others_and_applies_active) {
  Wardrobe w;
  w.grooms[2] = Groom{"crew", {1, 1, 1}, 90, 10};
  w.grooms[3] = Groom{"buzz", {2, 2, 2}, 80, 20};
  const std::optional<hud::JsonValue> doc = hud::parse_json(
      R"({"preset03":{"equipped":["TOP-09",null,null,null,"HAT-01"],"dyes":[[1,2,3],null,"x"]},"active":"preset05"})");
  ASSERT_TRUE(doc);
  Frame f{{}, {}};
  // The frame holds a pointer into doc, so doc must live until apply is done.
  f.frame.restore = &*doc;
  f.apply(w);
  EXPECT_EQ(w.active, 4u);
  // The entry without a groom stores the default groom.
  EXPECT_EQ(w.grooms[2], default_groom(2));
  EXPECT_EQ(w.grooms[3], (Groom{"buzz", {2, 2, 2}, 80, 20}));
  for (std::size_t p = 0; p < PRESET_COUNT; ++p) {
    if (p != 2) { EXPECT_FALSE(w.outfits[p]) << p; }
  }
  const apparel::WardrobeOutfit& o = *w.outfits[2];
  // In "equipped", null empties a slot where that is allowed (the shoes), while an element past
  // the end of the list leaves the preset's own garment (the backpack).
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Top)->identifier, "TOP-09");
  EXPECT_EQ(o.dyes[0], (Rgb8{1, 2, 3}));
  EXPECT_NE(o.equipped_spec(GarmentSlot::Trousers), nullptr);  // null cannot empty Bottoms
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Shoes), nullptr);
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Hat)->identifier, "HAT-01");
  EXPECT_EQ(o.equipped_spec(GarmentSlot::Backpack)->identifier, "BPK-01");  // no element 5
  EXPECT_EQ(w.brows[2], default_brows(2));
}

TEST(WardrobeEdits, restore_reads_groom_and_brows) {
  Wardrobe w;
  const std::optional<hud::JsonValue> doc = hud::parse_json(
      R"({"preset01":{"groom":{"style":"pixie","color":[9,8,7],"length":500,"sheen":-3},"brows":{"style":"full","color":[4,5,6]}}})");
  Frame f{{}, {}};
  f.frame.restore = &*doc;
  f.apply(w);
  // A length of 500 is cut to 145, but the negative sheen is refused and falls back to the default
  // 55 instead of being cut to 0.
  EXPECT_EQ(w.grooms[0], (Groom{"pixie", {9, 8, 7}, 145, 55}));
  EXPECT_EQ(w.brows[0]->style, eyebrow_index("full"));
  EXPECT_EQ(w.brows[0]->color, (Rgb8{4, 5, 6}));
}

TEST(WardrobeEdits, brows_edits) {
  Wardrobe w = edited({{"brow-color", "102030"}});
  EXPECT_EQ(w.brows[0]->style, eyebrow_index("natural"));
  w = edited({{"brow-style", "slit"}, {"brow-style", "nonsense"}}, w);
  EXPECT_EQ(w.brows[0]->style, eyebrow_index("slit"));
  w = edited({{"brow-style", "original"}}, w);
  // "original" keeps the brows entry but clears its style; a reset stores the default entry again.
  EXPECT_FALSE(w.brows[0]->style);
  w = edited({{"brow-reset", ""}}, w);
  EXPECT_EQ(w.brows[0], default_brows(0));
}

TEST(WardrobeEdits, view_inspect_orbit_and_reset) {
  // The unknown orbit and body values are skipped. "inspect" takes its yaw from the frame's view,
  // the edits after "body" act on preset07, and "reset" drops the haircut stored just before it.
  Frame f{{{"orbit", "left"}, {"orbit", "x"}, {"orbit", "left"}, {"inspect", "face"}, {"body", "preset07"},
           {"body", "preset7"}, {"hair-style", "afro-puff"}, {"reset", ""}},
          {}};
  f.frame.view_yaw = 0.7f;
  Wardrobe w;
  f.apply(w);
  EXPECT_EQ(w.view, 2);
  EXPECT_EQ(w.inspect_yaw, 0.7f);
  EXPECT_EQ(w.orbit, 0.0f);
  EXPECT_TRUE(w.closeup);
  EXPECT_EQ(w.active, 6u);
  EXPECT_FALSE(w.grooms[6]);
  EXPECT_EQ(w.outfits[6], preset_outfit(6));
  w = edited({{"closeup", "x"}}, w);
  EXPECT_FALSE(w.closeup);
}

TEST(WardrobeEdits, colour_and_percent_texts) {
  EXPECT_EQ(parse_colour("A1b2C3"), (Rgb8{161, 178, 195}));
  for (const char* bad : {"", "A1b2C", "#A1b2C3", "A1b2CG", "A1b2C3 "}) EXPECT_FALSE(parse_colour(bad)) << bad;
  // parse_percent takes an optional plus and whole numbers up to 255, and leaves the cut to a
  // setting's own range to the edit that uses it.
  EXPECT_EQ(parse_percent("+0"), 0u);
  EXPECT_EQ(parse_percent("255"), 255u);
  for (const char* bad : {"", "+", "-1", "256", "1000", " 1", "1.5"}) EXPECT_FALSE(parse_percent(bad)) << bad;
}

}  // namespace
}  // namespace kelvo::game::characters
