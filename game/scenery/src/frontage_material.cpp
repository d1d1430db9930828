/*
 * Adds one opaque material to the store and returns its handle; each call adds a new entry, so a
 * caller that wants to share it must keep the handle.
 */
#include "kelvo/game/scenery/frontage_material.hpp"

namespace kelvo::game::scenery {

fw::Handle<lit_renderer::StandardMaterial> add_frontage_material(fw::Assets<lit_renderer::StandardMaterial>& materials,
                                                                  fw::Vec3 srgb, float roughness) {
  lit_renderer::StandardMaterial m;
  m.base_color = fw::Color::srgba(srgb.x, srgb.y, srgb.z, 1.0f);
  m.perceptual_roughness = roughness;
  return materials.add(std::move(m));
}

}  // namespace kelvo::game::scenery
