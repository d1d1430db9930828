#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"

namespace kelvo::digitaltwin::hair {

void WardrobeInstance::release(fw::Commands& commands, fw::Assets<fw::Mesh>& meshes,
                               fw::Assets<HairMaterial>& materials) const {
  // The root may already be gone with its anchor (a despawned head takes its
  // children along); that is not an error.
  commands.entity(root).try_despawn();
  meshes.remove(fibre_mesh.id());
  meshes.remove(scalp_mesh.id());
  materials.remove(scalp_material.id());
  materials.remove(fibre_material.id());
}

}  // namespace kelvo::digitaltwin::hair
