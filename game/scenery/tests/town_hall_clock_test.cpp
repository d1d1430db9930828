// The tower clock: hand angles from the town-hall time, and the dial glow
// from the scene's sky, written only when it changes.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scenery/town_hall_clock.hpp"
#include "kelvo/game/state/slots.hpp"
#include "world_query.hpp"

namespace kelvo::game::shahrdari {
namespace {

using lit_renderer::MeshMaterial3d;
using lit_renderer::StandardMaterial;

// Checks the hand angles and dial glow first as plain functions, then through update_clock in a
// small app. ClockWorld pins the wall clock to the epoch, so hands in the app stand at 03:30,
// while the glow follows the weather or, when set, the global SKY_CLOCK. That global outlives a
// test, so tests that build a ClockWorld set it before the first update. Material events are
// counted to show that an unchanged glow is not written again.
constexpr double HOUR_MS = 3'600'000.0;

// All hands move smoothly rather than in steps. At 18:45:15 the hour hand has 180 degrees for six
// hours past twelve, 22.5 for the 45 minutes and 0.125 for the 15 seconds, and the minute hand has
// 270 plus 1.5.
TEST(TownHallClock, hands_turn_clockwise_from_twelve) {
  struct Case {
    const char* what;
    double tod_ms;
    double hour, minute, second;  // degrees clockwise
  } cases[] = {
      {"noon: every hand at rest", 12 * HOUR_MS, 0.0, 0.0, 0.0},
      {"midnight: every hand at rest", 0.0, 0.0, 0.0, 0.0},
      {"03:30 (1970-01-01 00:00 UTC)", 3.5 * HOUR_MS, 105.0, 180.0, 0.0},
      {"18:45:15", 18.75 * HOUR_MS + 15'000.0, 180.0 + 22.5 + 15.0 / 3600.0 * 30.0, 270.0 + 1.5, 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(clockwise_degrees(hand_rotation(HandKind::Hour, c.tod_ms)), c.hour, 1e-4);
    EXPECT_NEAR(clockwise_degrees(hand_rotation(HandKind::Minute, c.tod_ms)), c.minute, 1e-4);
    EXPECT_NEAR(clockwise_degrees(hand_rotation(HandKind::Second, c.tod_ms)), c.second, 1e-4);
  }
  for (HandKind k : {HandKind::Hour, HandKind::Minute, HandKind::Second}) {
    // Exact on purpose: noon must fold back to a turn of zero. A full turn of 360 degrees looks
    // the same but its quaternion has w = -1, which is not equal to IDENTITY.
    EXPECT_EQ(hand_rotation(k, 12 * HOUR_MS), fw::Quat::IDENTITY);
    EXPECT_EQ(hand_rotation(k, 12 * HOUR_MS).z, 0.0f);
  }
  // At 03:30 the hour hand's tip, straight up at rest, points 105 degrees clockwise.
  const fw::Vec3 tip = hand_rotation(HandKind::Hour, 3.5 * HOUR_MS).mul_vec3({0.0f, 1.0f, 0.0f});
  // Clockwise from straight up means x = sin and y = cos: about 0.97 and -0.26, to the right and a
  // little below the centre.
  EXPECT_NEAR(tip.x, std::sin(105.0 * std::numbers::pi / 180.0), 1e-6);
  EXPECT_NEAR(tip.y, std::cos(105.0 * std::numbers::pi / 180.0), 1e-6);
}

TEST(TownHallClock, dial_glows_warm_at_night_and_stays_dark_by_day) {
  EXPECT_EQ(dial_emissive(0.0f), (fw::LinearRgba{3.1f, 2.45f, 1.48f, 1.0f}));
  EXPECT_EQ(dial_emissive(1.0f), (fw::LinearRgba{0.0f, 0.0f, 0.0f, 1.0f}));
  // The glow scales with 1 - daylight, so red is 3.1 * 0.5 = 1.55, while alpha stays 1.
  const fw::LinearRgba half = dial_emissive(0.5f);
  EXPECT_FLOAT_EQ(half.red, 1.55f);
  EXPECT_EQ(half.alpha, 1.0f);
}

// The smallest world update_clock runs in: two faces, each with a dial and three hands. Both dials
// share one material, so a change of glow should raise one event, not two.
struct ClockWorld {
  fw::App app;
  fw::Handle<StandardMaterial> dial;
  std::chrono::system_clock::time_point at;

  explicit ClockWorld(Weather weather) {
    app.insert_resource(weather);
    app.init_resource<fw::Assets<StandardMaterial>>();
    // 03:30 town-hall time.
    app.insert_resource(WallClock{.now = [] { return std::chrono::system_clock::time_point{}; }});
    dial = app.world().resource_mut<fw::Assets<StandardMaterial>>().write().add(StandardMaterial{});
    app.add_systems(fw::Update{}, fw::system("update_clock", &update_clock));
    {
      fw::Commands commands = app.world().commands();
      for (int face = 0; face < 2; ++face) {
        commands.spawn(ClockDial{}, MeshMaterial3d<StandardMaterial>{dial});
        for (HandKind k : {HandKind::Hour, HandKind::Minute, HandKind::Second})
          commands.spawn(ClockHand{k}, fw::Transform::from_xyz(0.0f, 23.4f, 2.2f));
      }
    }
    // Spawns are only queued by Commands; without this flush the entities would not yet be in the
    // world.
    app.world().flush_commands();
  }
  // Counts the modified events for the dial since the last call, then empties the queue, so each
  // call covers only the updates in between. Change detection is bypassed so that counting does
  // not itself mark the store as changed.
  std::size_t modified_events() {
    auto& store = app.world().resource_mut<fw::Assets<StandardMaterial>>().bypass_change_detection();
    std::size_t n = 0;
    for (const auto& e : store.queued_events()) n += e.is_modified(dial.id());
    store.queued_events().clear();
    return n;
  }
  fw::LinearRgba emissive() { return app.world().resource<fw::Assets<StandardMaterial>>().get(dial)->emissive; }
};

TEST(TownHallClock, system_turns_every_hand_and_writes_the_dial_only_on_change) {
  // Without a sky clock the weather preset alone decides the daylight.
  SKY_CLOCK.set(std::nullopt);
  ClockWorld w(Weather::Night);
  // Throws away whatever building the world queued, so the count below belongs to the update.
  w.modified_events();
  w.app.update();
  EXPECT_EQ(w.emissive(), (fw::LinearRgba{3.1f, 2.45f, 1.48f, 1.0f}));
  EXPECT_EQ(w.modified_events(), 1u);
  std::size_t hands = 0;
  testing::each<std::tuple<const ClockHand&, const fw::Transform&>>(w.app.world(), [&](auto item) {
    auto [hand, transform] = item;
    ++hands;
    EXPECT_EQ(transform.rotation, hand_rotation(hand.kind, 3.5 * HOUR_MS));
    EXPECT_EQ(transform.translation, fw::Vec3(0.0f, 23.4f, 2.2f));  // translation is left alone
  });
  EXPECT_EQ(hands, 6u);
  // Unchanged daylight: no write, no event.
  w.app.update();
  w.app.update();
  EXPECT_EQ(w.modified_events(), 0u);
  // Daylight: dark dial, one write.
  w.app.world().resource_mut<Weather>().write() = Weather::Daylight;
  w.app.update();
  EXPECT_EQ(w.emissive(), (fw::LinearRgba{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(w.modified_events(), 1u);
}

// The weather stays Night throughout, so both the dark dial and the later glow come from the sky
// clock.
TEST(TownHallClock, a_noon_sky_clock_overrides_the_night_preset) {
  SKY_CLOCK.set(std::uint16_t{12 * 60});
  ClockWorld w(Weather::Night);
  w.app.update();
  EXPECT_EQ(w.emissive(), (fw::LinearRgba{0.0f, 0.0f, 0.0f, 1.0f}));
  // Midnight on the sky clock: the sun is far below the horizon.
  SKY_CLOCK.set(std::uint16_t{0});
  w.app.update();
  EXPECT_EQ(w.emissive(), (fw::LinearRgba{3.1f, 2.45f, 1.48f, 1.0f}));
  // Clears the global again for tests that run later in the same process.
  SKY_CLOCK.set(std::nullopt);
}

TEST(TownHallClock, a_dial_whose_material_is_missing_is_left_alone) {
  fw::Assets<StandardMaterial> store;
  // A default handle was never added to this store, so nothing is written and the result is false.
  // The result is true only when the stored colour really changes, hence true and then false for
  // the same colour below.
  EXPECT_FALSE(write_dial_emissive(store, fw::Handle<StandardMaterial>{}, dial_emissive(0.0f)));
  const auto h = store.add(StandardMaterial{});
  EXPECT_TRUE(write_dial_emissive(store, h, dial_emissive(0.0f)));
  EXPECT_FALSE(write_dial_emissive(store, h, dial_emissive(0.0f)));
}

}  // namespace
}  // namespace kelvo::game::shahrdari
