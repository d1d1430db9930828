/*
 * Sets up the town hall's clock and fireworks. A score or wall clock already in the world is kept,
 * so a replacement must be inserted before this plugin builds; the built-in score is loaded only
 * when none is present. Fixtures are spawned at startup, ahead of the update systems.
 */
#include "kelvo/game/scenery/town_hall_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scenery/clock_fixtures.hpp"
#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/show_score.hpp"
#include "kelvo/game/scenery/town_hall_clock.hpp"
#include "kelvo/game/scenery/town_hall_time.hpp"

namespace kelvo::game {

void TownHallPlugin::build(fw::App& app) {
  if (!app.world().contains_resource<shahrdari::Score>()) app.insert_resource(shahrdari::default_score());
  if (!app.world().contains_resource<shahrdari::WallClock>()) app.insert_resource(shahrdari::WallClock{});
  app.add_systems(fw::Startup{},
                  fw::system("kelvo::shahrdari::spawn_clock_fixtures", &shahrdari::spawn_clock_fixtures));
  app.add_systems(fw::Update{}, fw::system("kelvo::shahrdari::update_clock", &shahrdari::update_clock));
  app.add_systems(fw::Update{}, fw::system("kelvo::shahrdari::update_fireworks", &shahrdari::update_fireworks));
}

}  // namespace kelvo::game
