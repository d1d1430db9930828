/*
 * Registers the hair material with the renderer and schedules the three hair systems as one
 * ordered chain.
 */
#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/human_hair/hair_cards.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material_type.hpp"
#include "kelvo/lit_renderer/plugin/material_plugin.hpp"

namespace kelvo::digitaltwin::hair {

void HumanHairPlugin::build(fw::App& app) {
  app.add_plugins(lit_renderer::MaterialPlugin<HairMaterial>{});
  // Detaching comes first, so old hair is released before new hair is built, and updating comes
  // last, so fresh cards get their visibility in the same run.
  app.add_systems(fw::PostUpdate{},
                  fw::chain(fw::sys<&detach_hair>, fw::sys<&attach_hair>, fw::sys<&update_hair_cards>)
                      .after(fw::label<hair_physics::Simulate>())
                      .before(fw::TransformSystems::Propagate));
}

}  // namespace kelvo::digitaltwin::hair
