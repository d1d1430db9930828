/*
 * Registers the scenery's resources, material type and systems with the app. The river material is
 * created at startup and then relit by an update system, next to those for window lights, street
 * lights and street colliders. No order is declared here between the update systems, so none may
 * rely on another having run first.
 */
#include "kelvo/game/scenery/scenery_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/game/scenery/venue_room.hpp"
#include "kelvo/game/scenery/window_lights.hpp"
#include "kelvo/game/state/view_focus.hpp"

namespace kelvo::game {
namespace {

// Fixes parse_layout's second argument, so the scheduler has only the commands to supply.
void lay_out_default_streets(fw::Commands commands) { street_lights::parse_layout(commands, {}); }

}  // namespace

void SceneryPlugin::build(fw::App& app) {
  app.init_resource<ViewFocus>();
  app.init_resource<VenueRoom>();
  fw::init_asset<rivers::RiverMaterial>(app);
  app.add_systems(fw::Startup{}, fw::system("kelvo::rivers::create_river_material", &rivers::create_river_material));
  if (lay_out_streets)
    app.add_systems(fw::Startup{}, fw::system("kelvo::street_lights::parse_layout", &lay_out_default_streets));
  app.add_systems(fw::Update{}, fw::system("kelvo::rivers::light_river_material", &rivers::light_river_material));
  app.add_systems(fw::Update{}, fw::system("kelvo::windows::place_window_lights", &windows::place_window_lights));
  app.add_systems(fw::Update{},
                  fw::system("kelvo::street_lights::update_street_lights", &street_lights::update_street_lights));
  app.add_systems(fw::Update{},
                  fw::system("kelvo::street_lights::stream_street_colliders", &street_lights::stream_street_colliders));
}

}  // namespace kelvo::game
