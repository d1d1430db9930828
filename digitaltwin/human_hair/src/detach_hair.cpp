/*
 * Releases what attach_hair built once a character loses its HairAttachment: the root entity, the
 * recorded meshes, both materials and the components on the character.
 */
#include "fw/asset/assets.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "kelvo/digitaltwin/human_hair/hair_cards.hpp"

namespace kelvo::digitaltwin::hair {

void detach_hair(fw::World& world, fw::RemovedComponents<hair_physics::HairAttachment> removed) {
  for (fw::Entity character : removed.read()) {
    // Gone, asked again before this run (the hair stays), or never built.
    if (!world.is_alive(character) || world.contains<hair_physics::HairAttachment>(character)) continue;
    const HairAttached* found = world.get<HairAttached>(character);
    if (found == nullptr) continue;
    // Copied, because the component itself is removed below and the settings flag is still read
    // after that.
    const HairAttached attached = *found;
    if (world.is_alive(attached.root)) world.despawn(attached.root);
    {
      auto meshes = world.resource_mut<fw::Assets<fw::Mesh>>();
      for (const fw::Handle<fw::Mesh>& mesh : attached.meshes) meshes.write().remove(mesh.id());
    }
    {
      auto materials = world.resource_mut<fw::Assets<HairMaterial>>();
      materials.write().remove(attached.shell_material.id());
      materials.write().remove(attached.card_material.id());
    }
    // With HairAttached gone, a later request matches attach_hair again and builds new hair.
    world.remove<HairAttached, HairStatus, hair_physics::HairGuideRest>(character);
    if (attached.added_physics_settings) world.remove<hair_physics::HairPhysicsSettings>(character);
  }
}

}  // namespace kelvo::digitaltwin::hair
