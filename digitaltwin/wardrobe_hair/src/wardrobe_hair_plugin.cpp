/*
 * Wires the wardrobe hair systems into the app: a texture is made at startup, haircuts are
 * released, built and given their levels in the update, and the cards are refreshed after it. The
 * two plugins it builds on are added only when the app does not have them yet.
 */
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_hair_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair_texture.hpp"
#include "kelvo/digitaltwin/hair_physics/hair_physics_plugin.hpp"
#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/card_refresh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/hair_levels.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/haircut_build.hpp"

namespace kelvo::digitaltwin::hair {

void WardrobeHairPlugin::build(fw::App& app) {
  if (!app.is_plugin_added(hair_physics::HAIR_PHYSICS_PLUGIN_NAME)) app.add_plugins(hair_physics::HairPhysicsPlugin{});
  if (!app.is_plugin_added(HUMAN_HAIR_PLUGIN_NAME)) app.add_plugins(HumanHairPlugin{});
  app.add_systems(fw::Startup{}, fw::sys<&wardrobe_hair::make_hair_texture>);
  // Chained to fix the order: orphans go before new haircuts are built, and levels are updated
  // last.
  app.add_systems(fw::Update{}, fw::chain(fw::sys<&wardrobe_hair::release_orphans>,
                                          fw::sys<&wardrobe_hair::build_haircuts>,
                                          fw::sys<&wardrobe_hair::update_levels>));
  // Placed so that the cards are refreshed after the guides have been simulated and before
  // transforms are propagated.
  app.add_systems(fw::PostUpdate{}, fw::SystemConfigs(fw::sys<&wardrobe_hair::refresh_cards>)
                                        .after(fw::label<hair_physics::Simulate>())
                                        .before(fw::TransformSystems::Propagate));
}

}  // namespace kelvo::digitaltwin::hair
