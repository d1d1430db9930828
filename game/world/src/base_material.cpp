/*
 * Adds two StandardMaterials to the shared material store, one tinted (0.72, 0.63, 0.32) and one
 * left at its defaults, and publishes each handle as a resource for other systems.
 */
#include "kelvo/game/world/base_material.hpp"

namespace kelvo::game::world {

void create_base_material(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgba(0.72f, 0.63f, 0.32f, 1.0f);
  commands.insert_resource(BaseMaterial{materials.write().add(std::move(m))});
}

void create_start_material(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials) {
  commands.insert_resource(StartMaterial{materials.write().add(lit_renderer::StandardMaterial{})});
}

}  // namespace kelvo::game::world
