/*
 * Tests the handlers that check values from the HUD, the player and the network and leave the
 * result in shared slots. A test calls a handler and then reads or takes the slot, comparing it
 * with an exact expected value. Slots outlive a test, so they are emptied or seeded first where
 * old contents could hide a mistake. Bad input is not treated alike: depending on the handler it
 * leaves the slot alone, clears it or writes a neutral value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kelvo/game/state/handlers.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

TEST(Handlers, set_walk_ui_table) {
  struct Case {
    float x, z;
    std::uint8_t flags;
    float want_x, want_z;
    std::array<bool, 7> want_flags;
  };
  // A direction longer than 1 is scaled to length 1, so (3, 4) becomes (0.6, 0.8), and a shorter
  // one is kept. Flag bit n goes to entry n. Bit 0 zeroes the direction and lets just entries 4
  // and 6 stay on beside it. A NaN in one coordinate zeroes both.
  const Case cases[] = {
      {3, 4, 0, 0.6f, 0.8f, {}},
      {0.3f, 0.4f, 0, 0.3f, 0.4f, {}},
      {0.3f, 0.4f, 1, 0, 0, {true, false, false, false, false, false, false}},
      {0.3f, 0.4f, 255, 0, 0, {true, false, false, false, true, false, true}},  // 300 arrives clamped to 255
      {0.3f, 0.4f, 0b1111110, 0.3f, 0.4f, {false, true, true, true, true, true, true}},
      {NaN, 0.4f, 0, 0, 0, {}},
      {3e38f, 0.0f, 0, 1.0f, 0.0f, {}},  // squared length overflows: still scaled, not zeroed
  };
  for (const Case& c : cases) {
    // Seeds fields that the handler should leave alone, so that an overwritten view would show.
    HUD_VIEW.set(HudView{.map_x = 5.0f, .walk_actions = 7, .headlight_request = 1});
    set_walk_ui(c.x, c.z, c.flags);
    const HudView v = HUD_VIEW.get();
    EXPECT_EQ(v.walk_x, c.want_x) << int(c.flags);
    EXPECT_EQ(v.walk_z, c.want_z) << int(c.flags);
    EXPECT_EQ(v.walk_ui, c.want_flags) << int(c.flags);
    // Bit 0 also drops walk actions that are already queued, but not the headlight request.
    EXPECT_EQ(v.walk_actions, (c.flags & 1) ? 0 : 7);
    EXPECT_EQ(v.map_x, 5.0f);
    EXPECT_EQ(v.headlight_request, 1);
  }
}

TEST(Handlers, add_mouse_look_table) {
  struct Case {
    float dx, dy, want_x, want_y;
  };
  // The movement is limited to a length of 400 before scaling: (300, 400) has length 500 and
  // shrinks to (240, 320). The limit holds even where the squared length overflows. One NaN or
  // infinite value drops the whole movement.
  const Case cases[] = {
      {300, 400, 240 * 0.0032f, 320 * 0.0032f},
      {30, 40, 30 * 0.0032f, 40 * 0.0032f},
      {NaN, 1, 0, 0},
      {1, Inf, 0, 0},
      {-3e38f, 0, -400 * 0.0032f, 0},
  };
  for (const Case& c : cases) {
    MOUSE_LOOK.take();
    add_mouse_look(c.dx, c.dy);
    const MouseLook m = MOUSE_LOOK.take();
    EXPECT_EQ(m[0], c.want_x) << c.dx;
    EXPECT_EQ(m[1], c.want_y) << c.dy;
  }
  EXPECT_NEAR(240 * 0.0032f, 0.768f, 1e-6f);
  add_mouse_look(30, 40);
  add_mouse_look(30, 40);
  // Movements add up until taken. The sum is written as an addition so that it rounds as the
  // handler's own does.
  EXPECT_EQ(MOUSE_LOOK.take()[0], 30 * 0.0032f + 30 * 0.0032f);
}

TEST(Handlers, set_map_camera_table) {
  struct Case {
    float zoom, x, z, height;
    HudView want;
  };
  // Position is clamped to ±28000, zoom to 0 to 1 and height to 180 to 46000. One NaN resets all
  // four map fields to their defaults instead of leaving the old ones.
  const Case cases[] = {
      {2, 30000, -5, 50, HudView{.map_x = 28000, .map_z = -5, .map_zoom = 1, .map_height = 180}},
      {0.5f, -1, -30000, 50000, HudView{.map_x = -1, .map_z = -28000, .map_zoom = 0.5f, .map_height = 46000}},
      {-1, 1, 1, 200, HudView{.map_x = 1, .map_z = 1, .map_zoom = 0, .map_height = 200}},
      {0.5f, 1, NaN, 200, HudView{}},
  };
  for (const Case& c : cases) {
    HUD_VIEW.set(HudView{.map_x = 9, .map_z = 9, .map_zoom = 0.3f, .map_height = 999, .walk_x = 0.5f});
    set_map_camera(c.zoom, c.x, c.z, c.height);
    HudView want = c.want;
    // The walk direction shares the view with the map and must survive a map update, a refused one
    // included.
    want.walk_x = 0.5f;
    EXPECT_EQ(HUD_VIEW.get(), want) << c.x;
  }
}

TEST(Handlers, queue_walk_action_table) {
  HUD_VIEW.set(HudView{});
  // Names are matched exactly, so the capital letter makes this an unknown action that changes
  // nothing.
  queue_walk_action("Jump");
  EXPECT_EQ(HUD_VIEW.get(), HudView{});
  queue_walk_action("jump");
  queue_walk_action("pace");
  // Actions gather as bits: jump and pace make 5 together, and garage and interact add the
  // remaining 10.
  EXPECT_EQ(HUD_VIEW.get().walk_actions, 5);
  queue_walk_action("garage");
  queue_walk_action("interact");
  EXPECT_EQ(HUD_VIEW.get().walk_actions, 15);

  const std::pair<const char*, std::uint8_t> headlights[] = {{"off", 0}, {"low", 1}, {"high", 2}, {"cycle", 3}};
  for (auto [name, mode] : headlights) {
    queue_walk_action(name);
    EXPECT_EQ(HUD_VIEW.get().headlight_mode, mode);
    // The request stays 1 over repeated commands, so it is a mark and not a count; the latest mode
    // wins.
    EXPECT_EQ(HUD_VIEW.get().headlight_request, 1);
  }
  queue_walk_action("right");
  EXPECT_EQ(HUD_VIEW.get().turn_signal, 1);
  queue_walk_action("left");
  EXPECT_EQ(HUD_VIEW.get().turn_signal, -1);
  EXPECT_EQ(HUD_VIEW.get().turn_signal_request, 1);
}

TEST(Handlers, set_vehicle_paint_table) {
  struct Case {
    const char* colour;
    std::optional<PaintChange> want;
  };
  // A colour needs the hash and exactly six hex digits, so #ff8000 gives 255, 128, 0. An empty
  // string is a valid change that removes the paint. The sign in the last row is refused, though a
  // lenient number parser would accept it.
  const Case cases[] = {
      {"#ff8000", PaintChange{.set = true, .colour = {255, 128, 0}}},
      {"#FfA0b1", PaintChange{.set = true, .colour = {255, 160, 177}}},
      {"", PaintChange{.set = false, .colour = {}}},
      {"ff8000", std::nullopt},
      {"#ff800", std::nullopt},
      {"#ff80zz", std::nullopt},
      {"#ff80000", std::nullopt},
      {"#+f8000", std::nullopt},
  };
  for (const Case& c : cases) {
    VEHICLE_PAINT.take();
    set_vehicle_paint("coupe", c.colour);
    const VehiclePaint pending = VEHICLE_PAINT.take();
    if (c.want) {
      ASSERT_EQ(pending.size(), 1u) << c.colour;
      EXPECT_EQ(pending.at("coupe"), *c.want) << c.colour;
    } else {
      EXPECT_TRUE(pending.empty()) << c.colour;
    }
  }
  EXPECT_EQ(parse_hex_rgb("00fF10"), (Rgb{0, 255, 16}));
  // parse_hex_rgb takes the bare digits, so here the hash itself is an error.
  EXPECT_FALSE(parse_hex_rgb("#00ff10").has_value());
  EXPECT_FALSE(parse_hex_rgb("-0ff10").has_value());
}

TEST(Handlers, queue_vehicle_replaces_a_request_not_yet_taken) {
  queue_vehicle("coupe");
  // An empty name is a request in its own right, distinct from having none, and it replaces the
  // earlier one.
  queue_vehicle("");
  EXPECT_EQ(VEHICLE_REQUEST.take(), std::optional<std::string>(""));
}

TEST(Handlers, queue_venue_frontage_checks_shape_then_selection) {
  const std::array<std::uint32_t, 2> sel{3, 9};
  // The selection must be in place first, because pictures for ids outside it are refused.
  select_venue_frontages(sel);
  const std::vector<std::uint8_t> good(FRONTAGE_PIXEL_BYTES, 5);
  const std::array<float, 4> placement{1, 2, 3, 4};
  const std::array<float, 3> short_placement{1, 2, 3};
  const std::array<float, 4> nan_placement{1, NaN, 3, 4};
  struct Case {
    std::uint32_t id;
    std::span<const float> placement;
    float heading;
    std::uint8_t variant;
    std::size_t pixels;
    bool kept;
  };
  // Each refused row differs from the first in a single respect, so a failure points to one check.
  // Variants go up to 3, and a picture one byte short is dropped.
  const Case cases[] = {
      {3, placement, 0.5f, 3, FRONTAGE_PIXEL_BYTES, true},
      {4, placement, 0.5f, 3, FRONTAGE_PIXEL_BYTES, false},  // not selected
      {3, short_placement, 0.5f, 3, FRONTAGE_PIXEL_BYTES, false},
      {3, nan_placement, 0.5f, 3, FRONTAGE_PIXEL_BYTES, false},
      {3, placement, Inf, 3, FRONTAGE_PIXEL_BYTES, false},
      {3, placement, 0.5f, 4, FRONTAGE_PIXEL_BYTES, false},
      {3, placement, 0.5f, 0, FRONTAGE_PIXEL_BYTES - 1, false},
  };
  for (const Case& c : cases) {
    // Emptied for each row, so the size below counts that row's picture alone.
    VENUE_FRONTAGE_QUEUE.take();
    queue_venue_frontage(c.id, c.placement, c.heading, c.variant, std::vector<std::uint8_t>(c.pixels, 5));
    const VenueFrontageQueue q = VENUE_FRONTAGE_QUEUE.take();
    ASSERT_EQ(q.entries.size(), c.kept ? 1u : 0u) << c.id << " " << int(c.variant);
    if (c.kept) {
      EXPECT_EQ(q.entries[0].placement, placement);
      EXPECT_EQ(q.entries[0].heading, 0.5f);
      EXPECT_EQ(q.entries[0].pixels, good);
    }
  }
}

TEST(Handlers, survival_mode_off_clears_the_survival_and_combat_slots) {
  // Fills the slots with values unlike their defaults; otherwise the checks after switching off
  // would pass without a reset.
  character_knockdown(2.0f);
  apply_network_pose(1, 2, 3, 4, true, false);
  park_survival_car(true, 1, 2, 3, 4);
  set_combat_view("cedar", 1, true, true, 1500, 300);
  set_survival_mode(true);
  EXPECT_TRUE(SURVIVAL_MODE.get());
  // Switching survival mode on must keep what is already there; just switching it off clears.
  EXPECT_EQ(KNOCKDOWN.get(), 2.0f);
  EXPECT_TRUE(COMBAT_ACTIVE.get());
  set_survival_mode(false);
  EXPECT_FALSE(SURVIVAL_MODE.get());
  EXPECT_EQ(KNOCKDOWN.get(), 0.0f);
  EXPECT_FALSE(POSE_OVERRIDE.get().has_value());
  EXPECT_FALSE(SURVIVAL_CAR_REQUEST.get().has_value());
  EXPECT_EQ(COMBAT_VIEW_MODE.get(), 0);
  EXPECT_FALSE(COMBAT_ACTIVE.get());
  EXPECT_FALSE(COMBAT_VIEW.get().has_value());
}

TEST(Handlers, pose_car_and_knockdown_need_finite_numbers) {
  POSE_OVERRIDE.take();
  apply_network_pose(1, NaN, 3, 4, true, true);
  EXPECT_FALSE(POSE_OVERRIDE.take().has_value());
  apply_network_pose(1, 2, 3, 4, true, true);
  EXPECT_EQ(POSE_OVERRIDE.take(), (Pose{1, 2, 3, 4, true, true}));

  // One infinite coordinate is enough to refuse the whole request, so a car is never parked at a
  // partly valid place.
  park_survival_car(true, 1, 2, Inf, 0);
  EXPECT_FALSE(SURVIVAL_CAR_REQUEST.take().has_value());
  park_survival_car(false, 1, 2, 3, 0.5f);
  EXPECT_EQ(SURVIVAL_CAR_REQUEST.take(), (SurvivalCar{false, 1, 2, 3, 0.5f}));

  // The duration is clamped to 0 to 3.4, so 10 becomes 3.4 and -1 becomes 0.
  const std::pair<float, float> knock[] = {{10, 3.4f}, {-1, 0}, {1.5f, 1.5f}};
  for (auto [in, want] : knock) {
    character_knockdown(in);
    EXPECT_EQ(KNOCKDOWN.get(), want);
  }
  character_knockdown(NaN);
  // NaN is ignored and not clamped, so the 1.5 from the last row is still there.
  EXPECT_EQ(KNOCKDOWN.get(), 1.5f);
}

TEST(Handlers, set_combat_view_table) {
  set_combat_view("spark", 7, true, true, 1200, 400);
  // The mode is clamped: 7 arrives as 2.
  EXPECT_EQ(COMBAT_VIEW_MODE.get(), 2);
  EXPECT_TRUE(COMBAT_ACTIVE.get());
  EXPECT_EQ(COMBAT_VIEW.get(), (CombatView{.id = "", .weapon = "spark", .pitch = 0, .reload_duration_ms = 1200,
                                           .reload_remaining_ms = 400, .armed = true}));
  // With the second flag off the view is emptied as well, but the mode is still stored.
  set_combat_view("spark", 1, true, false, 0, 0);
  EXPECT_EQ(COMBAT_VIEW_MODE.get(), 1);
  EXPECT_FALSE(COMBAT_ACTIVE.get());
  EXPECT_FALSE(COMBAT_VIEW.get().has_value());
  // With just the first flag off the view remains, so combat counts as active when both flags are
  // on.
  set_combat_view("reed", 0, false, true, 0, 0);
  EXPECT_FALSE(COMBAT_ACTIVE.get());
  EXPECT_TRUE(COMBAT_VIEW.get().has_value());
}

TEST(Handlers, update_network_peers_table) {
  const std::string one = R"([{"id":"p1","model":"walker","x":1,"y":2,"z":3,"yaw":0.5}])";
  struct Case {
    std::string text;
    bool accepted;
  };
  // White space after the list is allowed but other text is not, and a peer with missing fields
  // makes the whole list fail.
  const Case cases[] = {
      {one, true},
      {one + "\n", true},
      {one + " \t\r\n", true},
      {one + "x", false},
      {"[{\"id\":\"p1\"}]", false},
      {"not json", false},
      {"[]", true},
  };
  for (const Case& c : cases) {
    // Seeds two peers. The accepted texts hold one or none, so a list that still has two was left
    // untouched by a refused update.
    NETWORK_PEERS.set(std::vector<network::Peer>(2));
    update_network_peers(c.text);
    const NetworkPeers got = NETWORK_PEERS.take();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size() != 2u, c.accepted) << c.text;
  }
  update_network_peers(one);
  EXPECT_EQ(NETWORK_PEERS.get()->at(0).id, "p1");

  std::string big = "[" + std::string(65535, ' ') + "]";  // 65,537 bytes of a valid list
  NETWORK_PEERS.take();
  update_network_peers(big);
  EXPECT_FALSE(NETWORK_PEERS.take().has_value());
  // Removing one space brings the text to the limit, which is inclusive.
  big.erase(1, 1);  // 65,536 bytes
  update_network_peers(big);
  EXPECT_TRUE(NETWORK_PEERS.take().has_value());
}

TEST(Handlers, set_local_player_name_trims_and_cuts_to_64_scalar_values) {
  set_local_player_name(std::string(100, 'a'));
  EXPECT_EQ(LOCAL_PLAYER_NAME.get(), std::string(64, 'a'));
  set_local_player_name("  \t Ava \n");
  EXPECT_EQ(LOCAL_PLAYER_NAME.get(), "Ava");
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\xc3\xa9";  // é, two bytes each
  // Wide spaces at either end are trimmed like plain ones. The cut counts characters and not
  // bytes: 64 of the 70 two-byte letters remain, which is 128 bytes.
  set_local_player_name("\xe3\x80\x80" + wide + "\xc2\xa0");
  EXPECT_EQ(LOCAL_PLAYER_NAME.get(), wide.substr(0, 128));
}

TEST(Handlers, sky_clock_weather_profile_and_range_weapon_tables) {
  const std::pair<std::int32_t, std::optional<std::uint16_t>> clocks[] = {
      {-1, std::nullopt}, {1440, std::nullopt}, {2147483647, std::nullopt}, {0, 0}, {720, 720}, {1439, 1439}};
  for (auto [minute, want] : clocks) {
    // Seeded with a valid minute, so the table shows that a minute outside 0 to 1439 clears the
    // clock and does not keep the old time.
    SKY_CLOCK.set(5);
    set_sky_clock(minute);
    EXPECT_EQ(SKY_CLOCK.get(), want) << minute;
  }
  const std::pair<const char*, std::optional<Weather>> weathers[] = {
      {"daylight", Weather::Daylight}, {"sunrise", Weather::Sunrise},      {"sunset", Weather::Sunset},
      {"haze", Weather::Haze},         {"night", Weather::Night},          {"after-rain", Weather::AfterRain},
      {"rain", Weather::Rain},         {"Rain", std::nullopt},             {"", std::nullopt}};
  for (auto [name, want] : weathers) {
    // Emptied first, so that an unknown name is seen to leave no preset, not the one from the row
    // before.
    WEATHER_REQUEST.take();
    queue_weather(name);
    EXPECT_EQ(WEATHER_REQUEST.take().preset, want) << name;
  }
  using engine::QualityProfile;
  const std::pair<const char*, std::optional<QualityProfile>> profiles[] = {
      {"Eco", QualityProfile::Eco},     {"Balanced", QualityProfile::Balanced}, {"Power", QualityProfile::Power},
      {"Ultra", QualityProfile::Ultra}, {"Auto", QualityProfile::Auto},         {"auto", std::nullopt}};
  for (auto [name, want] : profiles) {
    GRAPHICS_PROFILE_REQUEST.take();
    queue_graphics_profile(name);
    EXPECT_EQ(GRAPHICS_PROFILE_REQUEST.take().profile, want) << name;
  }
  // The position in this list is the weapon number the handler must produce, so the order is part
  // of the check.
  const char* weapons[] = {"willow", "cedar", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"};
  for (std::uint8_t i = 0; i < 9; ++i) {
    queue_range_weapon(weapons[i]);
    EXPECT_EQ(RANGE_WEAPON_REQUEST.take().weapon, i);
  }
  queue_range_weapon("Willow");
  // An unknown name reads back as 255, well outside the numbers 0 to 8.
  EXPECT_EQ(RANGE_WEAPON_REQUEST.take().weapon, 255);
}

TEST(Handlers, weapon_trigger_fires_once_per_press) {
  // The trigger must start released, since the handler fires on the change from released to
  // pressed.
  WEAPON_TRIGGER.set(false);
  WEAPON_ACTIONS.take_bits();
  set_weapon_trigger(true);
  set_weapon_trigger(true);
  EXPECT_EQ(WEAPON_ACTIONS.take_bits(), WEAPON_FIRE);
  EXPECT_EQ(WEAPON_ACTIONS.take_bits(), 0);
  // Releasing is what lets the next press fire again.
  set_weapon_trigger(false);
  set_weapon_trigger(true);
  EXPECT_EQ(WEAPON_ACTIONS.take_bits(), WEAPON_FIRE);
  // The actions use separate bits, so several can wait in one byte; an unknown name adds none.
  const std::pair<const char*, std::uint8_t> actions[] = {{"toggle", 1}, {"swap", 2}, {"reload", 4}, {"aim", 8},
                                                          {"fire", 16},  {"inspect", 32}, {"Fire", 0}};
  for (auto [name, bit] : actions) {
    queue_weapon_action(name);
    EXPECT_EQ(WEAPON_ACTIONS.take_bits(), bit) << name;
  }
}

TEST(Handlers, combat_effect_needs_finite_points) {
  COMBAT_EFFECTS.take();
  // A single bad coordinate at either end drops the whole effect.
  queue_combat_effect(true, {1, 2, 3}, {4, 5, Inf}, "vehicle", "x");
  queue_combat_effect(true, {NaN, 2, 3}, {4, 5, 6}, "vehicle", "x");
  EXPECT_TRUE(COMBAT_EFFECTS.take().entries.empty());
  queue_combat_effect(true, {1, 2, 3}, {4, 5, 6}, "vehicle", "spark hit");
  queue_combat_effect(false, {0, 0, 0}, {0, 0, 0}, "", "");
  queue_combat_effect(false, {0, 0, 0}, {0, 0, 0}, "Vehicle", "");
  const CombatEffects e = COMBAT_EFFECTS.take();
  ASSERT_EQ(e.entries.size(), 3u);
  // The last flag is set for a target name that is not empty, whatever its case. The third entry
  // shows that "Vehicle" with a capital sets that flag alone.
  EXPECT_EQ(e.entries[0], (CombatEffect{"spark hit", {1, 2, 3}, {4, 5, 6}, true, true, true}));
  EXPECT_EQ(e.entries[1], (CombatEffect{"", {0, 0, 0}, {0, 0, 0}, false, false, false}));
  EXPECT_EQ(e.entries[2], (CombatEffect{"", {0, 0, 0}, {0, 0, 0}, false, false, true}));
}

TEST(Handlers, venue_travel_and_wardrobe_requests) {
  queue_venue_action(9, 1);
  // Action 8 is the highest accepted here, and 9 leaves the slot empty. The second number passes
  // through unchanged.
  EXPECT_FALSE(VENUE_ACTION_REQUEST.take().has_value());
  queue_venue_action(8, 77);
  EXPECT_EQ(VENUE_ACTION_REQUEST.take(), (VenueAction{8, 77}));

  struct Travel {
    float x, z, further;
    std::optional<float> height;
    std::optional<bool> flag;
    std::optional<CityTravelTarget> want;
  };
  // Without a height the target sits at 0.94; with one it sits the lift above it. A height of 10
  // is accepted and 10.5 is not. Positions too far out and numbers that are not finite leave no
  // request, and a missing flag counts as false.
  const Travel travels[] = {
      {10, 20, 1, std::nullopt, std::nullopt, CityTravelTarget{10, 0.94f, 20, 1, false}},
      // The lift is the float one step below 0.86: a height of 1 gives
      // 1.8599999, exactly the least height that counts as clear of water.
      {10, 20, 1, 2.0f, true, CityTravelTarget{10, 2.8599999f, 20, 1, true}},
      {10, 20, 1, 1.0f, std::nullopt, CityTravelTarget{10, 1.8599999f, 20, 1, false}},
      {10, 20, 1, 0.0f, std::nullopt, CityTravelTarget{10, 0.85999995f, 20, 1, false}},
      {10, 20, 1, 10.0f, std::nullopt, CityTravelTarget{10, 10.86f, 20, 1, false}},
      {16000, 20, 1, std::nullopt, std::nullopt, std::nullopt},
      {10, -22000, 1, std::nullopt, std::nullopt, std::nullopt},
      {10, 20, NaN, std::nullopt, std::nullopt, std::nullopt},
      {10, 20, 1, 10.5f, std::nullopt, std::nullopt},
      {10, 20, 1, NaN, std::nullopt, std::nullopt},
  };
  for (const Travel& t : travels) {
    CITY_TRAVEL_REQUEST.take();
    queue_city_travel(t.x, t.z, t.further, t.height, t.flag);
    EXPECT_EQ(CITY_TRAVEL_REQUEST.take(), t.want) << t.x << " " << t.z;
  }

  WARDROBE_EDITS.take();
  // A key of 16 and a value of 20 characters just fit, while one more in either is refused. The
  // empty pair is accepted, which makes two entries.
  queue_wardrobe_edit(std::string(16, 'k'), std::string(20, 'v'));
  queue_wardrobe_edit(std::string(17, 'k'), "v");
  queue_wardrobe_edit("k", std::string(21, 'v'));
  queue_wardrobe_edit("", "");
  EXPECT_EQ(WARDROBE_EDITS.take().entries.size(), 2u);

  queue_wardrobe_action(false);
  queue_wardrobe_action(true);
  // The two actions have a bit each, so both can wait at once without one replacing the other.
  EXPECT_EQ(WARDROBE_ACTIONS.take_bits(), 3);

  WARDROBE_RESTORE.take();
  queue_wardrobe_restore("nope");
  queue_wardrobe_restore("{\"preset01\":[]} x");
  // The quotes and braces bring this text to 32,783 bytes; it is valid JSON, so its size is what
  // gets it refused.
  queue_wardrobe_restore("{\"preset01\":\"" + std::string(32768, 'a') + "\"}");
  EXPECT_FALSE(WARDROBE_RESTORE.take().has_value());
  // The document names presets by id in an object; any JSON text is kept
  // for the wardrobe system to read.
  queue_wardrobe_restore("{\"preset02\":{\"equipped\":[\"TOP-01\"]},\"active\":\"preset02\"}\n");
  EXPECT_TRUE(WARDROBE_RESTORE.take().has_value());
  // Taking the slot above emptied it, so this list must be accepted by itself, though it names no
  // presets.
  queue_wardrobe_restore("[{},{},[],1,\"a\",null]\n");
  EXPECT_TRUE(WARDROBE_RESTORE.take().has_value());
}

}  // namespace
}  // namespace kelvo::game
