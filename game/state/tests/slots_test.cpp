/*
 * Exercises the global slots that carry requests and state between writers and readers. The queue,
 * set and select functions write; take returns the value and puts the starting value back, while
 * get reads without clearing. Slots outlive each test, so several tests first empty or reset the
 * one they use. The cases cover starting values, last-value and bit-union slots, list limits,
 * paint merging, re-entry and concurrent use.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

TEST(SharedSlots, a_take_on_a_slot_never_written_returns_its_starting_value) {
  // These slots belong to the whole process, so the expectations hold only if nothing has written
  // to them earlier in the same run.
  EXPECT_EQ(WEATHER_REQUEST.take().preset, std::nullopt);
  EXPECT_EQ(GRAPHICS_PROFILE_REQUEST.take().profile, std::nullopt);
  EXPECT_EQ(RANGE_WEAPON_REQUEST.take().weapon, 255);
  EXPECT_FALSE(SKY_CLOCK.take().has_value());
  EXPECT_TRUE(COMBAT_EFFECTS.take().entries.empty());
  EXPECT_EQ(WARDROBE_ACTIONS.take_bits(), 0);
  EXPECT_FALSE(VEHICLE_REQUEST.take().has_value());
  EXPECT_EQ(MOUSE_LOOK.take(), (MouseLook{0.0f, 0.0f}));
  EXPECT_EQ(HUD_VIEW.get(), HudView{});
  EXPECT_EQ(DRIVE_STATUS.get(), DriveStatus{});
}

TEST(SharedSlots, set_slots_keep_the_last_value_and_bit_slots_the_union) {
  queue_weather("sunset");
  queue_weather("rain");
  EXPECT_EQ(WEATHER_REQUEST.take().preset, Weather::Rain);
  EXPECT_EQ(WEATHER_REQUEST.take().preset, std::nullopt);

  queue_weapon_action("aim");
  queue_weapon_action("fire");
  // 24 is 8 + 16: both requests are present, where a last-value slot would hold just one bit.
  EXPECT_EQ(WEAPON_ACTIONS.take_bits(), 24);
  EXPECT_EQ(WEAPON_ACTIONS.take_bits(), 0);
}

TEST(SharedSlots, full_lists_drop_further_entries) {
  COMBAT_EFFECTS.take();
  // The x values run from 0 to 64 and the list holds 64 entries, so the last one kept has x = 63:
  // a full list refuses the newest entry.
  for (int i = 0; i < 65; ++i) queue_combat_effect(false, {float(i), 0, 0}, {0, 0, 0}, "", "");
  CombatEffects effects = COMBAT_EFFECTS.take();
  ASSERT_EQ(effects.entries.size(), 64u);
  EXPECT_EQ(effects.entries.back().from[0], 63.0f);

  std::vector<std::uint32_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  select_venue_frontages(ids);
  EXPECT_EQ(VENUE_FRONTAGE_SELECTION.get(), (VenueFrontageSelection{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  const std::array<float, 4> placement{1, 2, 3, 4};
  for (int i = 0; i < 13; ++i) {
    // Ids run 1 to 12 and then 1 again, all of them selected above, so the thirteenth call meets a
    // full queue.
    queue_venue_frontage(1 + static_cast<std::uint32_t>(i % 12), placement, 0.5f, 1,
                         std::vector<std::uint8_t>(FRONTAGE_PIXEL_BYTES, static_cast<std::uint8_t>(i)));
  }
  EXPECT_EQ(VENUE_FRONTAGE_QUEUE.get().entries.size(), 12u);
  VENUE_FRONTAGE_QUEUE.take();
}

TEST(SharedSlots, drain_keeps_the_last_picture_for_one_id) {
  VENUE_FRONTAGE_QUEUE.take();
  const std::array<std::uint32_t, 1> sel{7};
  select_venue_frontages(sel);
  const std::array<float, 4> placement{1, 2, 3, 4};
  queue_venue_frontage(7, placement, 0.0f, 0, std::vector<std::uint8_t>(FRONTAGE_PIXEL_BYTES, 1));
  queue_venue_frontage(7, placement, 0.0f, 2, std::vector<std::uint8_t>(FRONTAGE_PIXEL_BYTES, 2));
  std::map<std::uint32_t, FrontagePicture> table;
  EXPECT_TRUE(drain(VENUE_FRONTAGE_QUEUE, table));
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(7).variant, 2);
  EXPECT_EQ(table.at(7).pixels[0], 2);
  EXPECT_FALSE(drain(VENUE_FRONTAGE_QUEUE, table));
}

TEST(SharedSlots, paint_apply_merges_known_models_and_reports_the_current_change) {
  const std::vector<std::string> ids{"coupe", "van"};
  std::map<std::string, Rgb> table{{"coupe", Rgb{1, 2, 3}}};
  PaintTarget target{.model_ids = ids, .selected = 0, .presented = true, .paints = &table};

  EXPECT_EQ(apply_vehicle_paint(VEHICLE_PAINT, target), PaintOutcome{});  // nothing pending

  set_vehicle_paint("ghost", "#102030");
  EXPECT_EQ(apply_vehicle_paint(VEHICLE_PAINT, target).result, PaintResult::NoChange);
  EXPECT_FALSE(table.contains("ghost"));

  set_vehicle_paint("coupe", "#010203");  // the colour it already has
  EXPECT_EQ(apply_vehicle_paint(VEHICLE_PAINT, target).result, PaintResult::NoChange);

  set_vehicle_paint("coupe", "#FF8000");
  // The van is merged too, but target.selected is 0, so the outcome describes the coupe: #FF8000
  // becomes 255, 128, 0.
  set_vehicle_paint("van", "#000001");
  const PaintOutcome set = apply_vehicle_paint(VEHICLE_PAINT, target);
  EXPECT_EQ(set.result, PaintResult::Set);
  EXPECT_EQ(set.colour, (Rgb{255, 128, 0}));
  EXPECT_EQ(table.at("van"), (Rgb{0, 0, 1}));

  set_vehicle_paint("coupe", "");
  EXPECT_EQ(apply_vehicle_paint(VEHICLE_PAINT, target).result, PaintResult::Cleared);
  EXPECT_FALSE(table.contains("coupe"));

  // With presented off, the colour still reaches the table and the pending paint is used up; the
  // result just reports no change.
  target.presented = false;
  set_vehicle_paint("coupe", "#ffffff");
  EXPECT_EQ(apply_vehicle_paint(VEHICLE_PAINT, target).result, PaintResult::NoChange);
  EXPECT_EQ(table.at("coupe"), (Rgb{255, 255, 255}));
  EXPECT_TRUE(VEHICLE_PAINT.get().empty());
}

TEST(SharedSlots, reentering_a_slot_from_its_own_step_is_fatal) {
  // visit keeps the slot borrowed while its step runs, so the contains call inside the step asks
  // for a second borrow of the same slot.
  EXPECT_FATAL(visit(VENUE_FRONTAGE_SELECTION, [](const VenueFrontageSelection&) { (void)contains(VENUE_FRONTAGE_SELECTION, 1); }),
               "shared slot already borrowed");
}

TEST(SharedSlots, count_down_stops_at_zero) {
  KNOCKDOWN.set(1.0f);
  KNOCKDOWN.count_down(0.25f);
  EXPECT_EQ(KNOCKDOWN.get(), 0.75f);
  KNOCKDOWN.count_down(5.0f);
  EXPECT_EQ(KNOCKDOWN.get(), 0.0f);
}

TEST(SharedSlots, concurrent_adds_and_takes_lose_no_look_change) {
  MOUSE_LOOK.take();
  float taken = 0.0f;
  std::thread writer([] {
    for (int i = 0; i < 20000; ++i) add(MOUSE_LOOK, 1.0f, 0.0f);
  });
  // replace reads and resets in one step; a separate read and write could wipe out an add that
  // landed between them.
  for (int i = 0; i < 2000; ++i) taken += MOUSE_LOOK.replace({0.0f, 0.0f})[0];
  writer.join();
  // Collects what the last replace left, once the writer has finished. Whole numbers up to 20000
  // are exact in a float, so strict equality works.
  taken += MOUSE_LOOK.take()[0];
  EXPECT_EQ(taken, 20000.0f);
}

TEST(SharedSlots, take_walk_actions_clears_only_the_one_shot_fields) {
  HUD_VIEW.set(HudView{});
  set_walk_ui(0.3f, 0.4f, 0);
  queue_walk_action("jump");
  queue_walk_action("high");
  queue_walk_action("left");
  const HudView before = take_walk_actions(HUD_VIEW);
  EXPECT_EQ(before.walk_actions, WALK_JUMP);
  EXPECT_EQ(before.headlight_request, 1);
  EXPECT_EQ(before.turn_signal, -1);
  // The returned copy shows the requests as they were; the slot itself keeps lasting state such as
  // headlight_mode and the stick position.
  const HudView after = HUD_VIEW.get();
  EXPECT_EQ(after.walk_actions, 0);
  EXPECT_EQ(after.headlight_request, 0);
  EXPECT_EQ(after.turn_signal_request, 0);
  EXPECT_EQ(after.headlight_mode, 2);
  EXPECT_EQ(after.walk_x, 0.3f);
}

}  // namespace
}  // namespace kelvo::game
