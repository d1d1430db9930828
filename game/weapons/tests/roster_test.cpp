// Roster look-ups, model placement groups and the built-in roster check.

#include "kelvo/game/weapons/roster.hpp"

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"

namespace kelvo::game::weapons {
namespace {

TEST(Roster, weapon_index_matches_whole_ids_exactly) {
  EXPECT_EQ(weapon_index("willow"), 0);
  EXPECT_EQ(weapon_index("watchtower"), 8);
  // Each entry breaks exact matching in its own way: letter case, a trailing space, an empty id, a
  // mere prefix, and a word that is not in the roster. All give NO_WEAPON, not a nearby index.
  for (const char* other : {"Willow", "willow ", "", "will", "mist"}) EXPECT_EQ(weapon_index(other), NO_WEAPON) << other;
}

TEST(Roster, model_groups_place_long_guns_and_the_others_apart) {
  const fw::Transform a = model_group_transform(0);
  const fw::Transform b = model_group_transform(1);
  EXPECT_EQ(a.translation, fw::Vec3(0.0f, 0.008f, -0.035f));
  EXPECT_EQ(a.scale, fw::Vec3(1.16f, 1.16f, 1.16f));
  EXPECT_EQ(b.translation, fw::Vec3(0.0f, -0.028f, -0.014f));
  EXPECT_EQ(b.scale, fw::Vec3(0.93f, 0.93f, 0.93f));
  // A y component of 1 in a unit quaternion is a half turn about the y axis.
  EXPECT_EQ(a.rotation.y, 1.0f);
  EXPECT_EQ(model_file("rain"), "weapon-rain.glb");
  EXPECT_EQ(detail_model_file("rain"), "weapon-rain-detail.glb");
}

TEST(Roster, the_roster_text_check_stops_on_bad_text_and_on_a_different_list) {
  check_roster_text(ROSTER_TEXT);
  // The first text is cut off and the second is complete but holds a number; both stop with the
  // parse message. The texts after them are valid lists of strings that differ from the roster,
  // and get the mismatch message.
  EXPECT_FATAL(check_roster_text("[\"willow\", 3"), "Drovan weapon roster");
  EXPECT_FATAL(check_roster_text("[\"willow\", 3]"), "Drovan weapon roster");
  // Order counts as well as content. The nine-entry list starts with "cedar", whereas "willow" has
  // index 0, and indices are positions in the list.
  EXPECT_FATAL(check_roster_text("[\"willow\"]"), "Drovan weapon assets must match the playable roster");
  EXPECT_FATAL(check_roster_text(R"(["cedar", "willow", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"])"),
               "Drovan weapon assets must match the playable roster");
}

}  // namespace
}  // namespace kelvo::game::weapons
