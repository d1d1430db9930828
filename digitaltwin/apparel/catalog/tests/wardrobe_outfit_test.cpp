/*
 * Checks the worn-state rules of an outfit through its public fields and queries, with no app or
 * meshes involved. Each test puts on catalog garments by id, then reads back row indices, dyes, or
 * the values derived from the worn rows. Index 0 of the equipped and dyes arrays is the top's
 * slot, and a row index counts from zero within its slot, so TOP-05 is stored as 4. The last test
 * writes bad indices straight into the array to show that every query treats them as an empty
 * slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"

namespace {

namespace ap = kelvo::apparel;
using ap::GarmentSlot;
using ap::WardrobeOutfit;

// Equips in list order. A refused id fails the test but does not stop it, so the later checks
// still run on a partly dressed outfit.
WardrobeOutfit wearing(std::initializer_list<const char*> ids) {
  WardrobeOutfit outfit;
  for (const char* id : ids) EXPECT_TRUE(outfit.equip(id)) << id;
  return outfit;
}

TEST(WardrobeOutfit, equip_takes_exact_ids_and_keeps_the_dye_of_the_row_already_worn) {
  WardrobeOutfit outfit;
  EXPECT_EQ(outfit, WardrobeOutfit{});
  EXPECT_TRUE(outfit.equip("TOP-05"));
  EXPECT_EQ(outfit.equipped[0], 4u);
  EXPECT_FALSE(outfit.dyes[0].has_value());
  const WardrobeOutfit before = outfit;
  // Ids are not parsed as numbers: without the zero padding nothing matches, and the refusal must
  // leave the whole outfit unchanged.
  EXPECT_FALSE(outfit.equip("TOP-5"));
  EXPECT_EQ(outfit, before);

  outfit.set_dye(GarmentSlot::Top, ap::GarmentDye{200, 10, 30});
  EXPECT_TRUE(outfit.equip("TOP-05"));
  EXPECT_EQ(outfit.dyes[0], (ap::GarmentDye{200, 10, 30}));
  // The fourth byte is 1 when a dye is set, which keeps a black dye distinct from the all-zero
  // word of an undyed slot.
  EXPECT_EQ(outfit.dye_word(GarmentSlot::Top), (std::array<std::uint8_t, 4>{200, 10, 30, 1}));
  EXPECT_TRUE(outfit.equip("TOP-06"));
  EXPECT_EQ(outfit.equipped[0], 5u);
  EXPECT_FALSE(outfit.dyes[0].has_value());

  const WardrobeOutfit no_hat = outfit;
  // Dyeing an empty slot is ignored, so no dye waits there for the next garment.
  outfit.set_dye(GarmentSlot::Hat, ap::GarmentDye{1, 2, 3});
  EXPECT_EQ(outfit, no_hat);
  EXPECT_EQ(outfit.equipped_spec(GarmentSlot::Top)->identifier, "TOP-06");
  EXPECT_EQ(outfit.equipped_spec(GarmentSlot::Hat), nullptr);
}

TEST(WardrobeOutfit, soles_and_hats_follow_the_worn_rows) {
  EXPECT_FLOAT_EQ(wearing({"SHO-33"}).sole_height(), 0.024f);
  EXPECT_EQ(WardrobeOutfit{}.sole_height(), 0.0f);
  const struct {
    const char* hat;
    bool covers;
  } hats[] = {{"HAT-34", false}, {"HAT-09", false}, {"HAT-16", true}, {"HAT-13", true}, {"HAT-43", false}};
  for (const auto& h : hats) EXPECT_EQ(wearing({h.hat}).hat_covers_hair(), h.covers) << h.hat;
  EXPECT_FALSE(WardrobeOutfit{}.hat_covers_hair());
}

TEST(WardrobeOutfit, upper_clearance_fades_out_below_the_hem) {
  const WardrobeOutfit tee = wearing({"TOP-01"});
  EXPECT_NEAR(tee.upper_clearance(0.86f), 0.0368f, 1e-5f);
  EXPECT_NEAR(tee.upper_clearance(1.4f), 0.0368f, 1e-5f);
  // Halfway between 0.86 and 0.77 the clearance is half of 0.0368.
  EXPECT_NEAR(tee.upper_clearance(0.815f), 0.0184f, 1e-5f);
  EXPECT_EQ(tee.upper_clearance(0.77f), 0.0f);
  EXPECT_EQ(tee.upper_clearance(0.2f), 0.0f);
  EXPECT_NEAR(wearing({"COA-16"}).upper_clearance(1.0f), 0.1094f, 1e-5f);
  // The larger clearance wins; a sum would give 0.1462.
  EXPECT_NEAR(wearing({"TOP-01", "COA-16"}).upper_clearance(1.0f), 0.1094f, 1e-5f);
  for (float h : {0.0f, 0.9f, 1.7f}) EXPECT_EQ(wearing({"TRS-01", "SHO-01"}).upper_clearance(h), 0.0f);
  // A height that is no number clamps to no room rather than spreading NaN.
  EXPECT_EQ(tee.upper_clearance(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(WardrobeOutfit, covers_arm_asks_the_top_then_the_coat) {
  const WardrobeOutfit tee = wearing({"TOP-01"});
  for (float f : {0.2f, 0.3f, 0.43f}) EXPECT_TRUE(tee.covers_arm(f)) << f;
  EXPECT_FALSE(tee.covers_arm(0.5f));
  EXPECT_TRUE(wearing({"TOP-12"}).covers_arm(0.43f));
  EXPECT_FALSE(wearing({"TOP-23"}).covers_arm(0.2f));
  EXPECT_FALSE(wearing({"TOP-24"}).covers_arm(0.43f));
  // The coat covers a point that this top alone leaves bare.
  EXPECT_TRUE(wearing({"TOP-24", "COA-04"}).covers_arm(0.43f));
  EXPECT_FALSE(WardrobeOutfit{}.covers_arm(0.2f));
  EXPECT_FALSE(tee.covers_arm(std::numeric_limits<float>::quiet_NaN()));
}

// The game writes `equipped` directly; an index past the slot's rows must
// read as an empty slot, not past the catalog.
TEST(WardrobeOutfit, a_row_index_past_the_slot_counts_as_an_empty_slot) {
  WardrobeOutfit outfit = wearing({"TOP-01", "SHO-33", "HAT-16", "COA-16"});
  for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s) outfit.equipped[s] = 50;
  // Adding any nonzero offset to this index before the range check would wrap round to a small,
  // valid-looking one.
  outfit.equipped[4] = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t s = 0; s < ap::SLOT_COUNT; ++s)
    EXPECT_EQ(outfit.equipped_spec(static_cast<GarmentSlot>(s)), nullptr) << s;
  EXPECT_EQ(outfit.sole_height(), 0.0f);
  EXPECT_FALSE(outfit.hat_covers_hair());
  EXPECT_EQ(outfit.upper_clearance(1.0f), 0.0f);
  EXPECT_FALSE(outfit.covers_arm(0.2f));
  outfit.set_dye(GarmentSlot::Top, ap::GarmentDye{9, 9, 9});
  EXPECT_FALSE(outfit.dyes[0].has_value());
  EXPECT_EQ(outfit.dye_word(GarmentSlot::Top), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // Equipping over a bad index puts on the row and clears the dye.
  outfit.dyes[0] = ap::GarmentDye{1, 1, 1};
  EXPECT_TRUE(outfit.equip("TOP-01"));
  EXPECT_EQ(outfit.equipped[0], 0u);
  EXPECT_FALSE(outfit.dyes[0].has_value());
}

}  // namespace
