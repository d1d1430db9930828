// The town hall inside an application: fixtures at start-up, the clock
// and the show every frame, the show waiting for a game camera.

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/town_hall_clock.hpp"
#include "kelvo/game/scenery/town_hall_plugin.hpp"
#include "world_query.hpp"

namespace kelvo::game::shahrdari {
namespace {

// 22:59:50 town-hall time on day 20439: two seconds into the quiet lead.
constexpr std::uint64_t UNIX_MS = 20440ull * 86'400'000ull - 12'600'000ull + 82'790'000ull;

TEST(TownHallPlugin, spawns_the_fixtures_and_runs_the_clock_and_the_show) {
  fw::App app;
  app.init_resource<fw::Assets<fw::Mesh>>();
  app.init_resource<fw::Assets<fw::Image>>();
  app.init_resource<fw::Assets<lit_renderer::StandardMaterial>>();
  app.insert_resource(Weather::Night);
  app.insert_resource(graphics::SceneGraphics{});
  app.insert_resource(WallClock{.now = [] { return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(UNIX_MS); }});
  app.add_plugins(TownHallPlugin{});
  ASSERT_NE(app.world().get_resource<Score>(), nullptr);
  EXPECT_EQ(app.world().resource<Score>().cues.size(), 77u);
  app.update();

  const fw::Quat hour = hand_rotation(HandKind::Hour, 82'790'000.0);
  std::size_t hands = 0;
  testing::each<std::tuple<const ClockHand&, const fw::Transform&>>(app.world(), [&](auto item) {
    auto [hand, transform] = item;
    ++hands;
    if (hand.kind == HandKind::Hour) {
      EXPECT_EQ(transform.rotation, hour);
    }
  });
  EXPECT_EQ(hands, 12u);
  EXPECT_NEAR(clockwise_degrees(hour), 329.916667, 1e-3);  // 22:59:50 reads 10:59:50 on the dial
  auto sparks = [&] {
    fw::Visibility v{};
    testing::each<const fw::Visibility&, fw::With<FireworkSparks>>(app.world(), [&](const auto& x) { v = x; });
    return v;
  };
  // No game camera: the show leaves the sparks as spawned.
  EXPECT_EQ(sparks(), fw::Visibility::Hidden);
  app.world().commands().spawn(GameCamera{}, fw::Transform::from_xyz(0.0f, 1.7f, 30.0f));
  app.world().flush_commands();
  app.update();
  EXPECT_EQ(sparks(), fw::Visibility::Visible);
}

}  // namespace
}  // namespace kelvo::game::shahrdari
