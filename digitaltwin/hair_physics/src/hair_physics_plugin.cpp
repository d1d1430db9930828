#include "kelvo/digitaltwin/hair_physics/hair_physics_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair_physics/simulation.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {

void HairPhysicsPlugin::build(fw::App& app) {
  app.add_systems(fw::PostUpdate{},
                  fw::SystemConfigs(fw::system("drovan_digitaltwin::hair_physics::simulate_hair_guides",
                                               &simulate_hair_guides))
                      .in_set(fw::label<Simulate>())
                      .before(fw::TransformSystems::Propagate));
}

}  // namespace kelvo::digitaltwin::hair::hair_physics
