/*
 * Sets up the weather, quality selection and sunlight resources and schedules, in Update, the
 * preset system that changes the first two.
 */
#include "kelvo/game/scene_look/scene_look_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"

namespace kelvo::game {

void SceneLookPlugin::build(fw::App& app) {
  app.init_resource<Weather>();
  app.init_resource<QualitySelection>();
  app.init_resource<SceneSunlight>();
  app.add_systems(fw::Update{}, fw::system("kelvo::scene_look::apply_scene_presets", &apply_scene_presets));
}

}  // namespace kelvo::game
