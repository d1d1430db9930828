/*
 * Ties the wardrobe to the app's schedule. One ordered chain in Update gives characters an empty
 * mesh record, builds or swaps their garments, and takes the garments away again for characters
 * the release query matches. The chain runs after the scan mesh update, and its middle step reads
 * the character's resident sex and tier. Cloth motion runs later, in PostUpdate, on the records
 * the chain has left.
 */
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/apparel/cloth_motion_system.hpp"
#include "kelvo/digitaltwin/apparel/material/fabric_library.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"
#include "kelvo/digitaltwin/scan_character/scan_character_plugin.hpp"

namespace kelvo::apparel {

void attach_wardrobe_meshes(fw::Commands commands, AttachQuery characters) {
  characters.for_each([&](fw::Entity character) { commands.entity(character).insert(WardrobeMeshes{}); });
}

// Leaves the slots empty, so a second call on the same record does nothing.
void release_slots(WardrobeMeshes& record, fw::Commands& commands, fw::Assets<fw::Mesh>& meshes) {
  for (std::optional<WardrobeSlotMesh>& slot : record.slots) remove_slot_entry(slot, commands, meshes);
}

void release_wardrobe_meshes(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes, ReleaseQuery characters) {
  characters.for_each([&](fw::Entity character, fw::Mut<WardrobeMeshes> record) {
    // Only an entry that holds a garment marks the record (or the meshes)
    // as changed.
    bool any = false;
    for (const auto& slot : record->slots) any = any || slot.has_value();
    if (any) release_slots(record.write(), commands, meshes.write());
    // Reached for an empty record too; only the release of the slots depends on a garment being
    // there.
    commands.entity(character).try_remove<WardrobeMeshes>();
  });
}

void ApparelPlugin::build(fw::App& app) {
  // A library inserted before this plugin is kept; an unconditional insert would replace it.
  if (!app.world().contains_resource<material::FabricLibrary>()) app.world().insert_resource(material::FabricLibrary{});
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<fw::Image>(app);
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  app.add_systems(fw::Update{}, fw::chain(fw::sys<&attach_wardrobe_meshes>, fw::sys<&update_wardrobe_meshes>,
                                          fw::sys<&release_wardrobe_meshes>)
                                    .after(fw::label<digitaltwin::scan_character::ScanMeshUpdate>()));
  // After propagation: the character transforms the step carries the cloth
  // across are this frame's.
  app.init_resource<ClothMotionSummary>();
  app.add_systems(fw::PostUpdate{},
                  fw::SystemConfigs(fw::sys<&update_cloth_motion>).after(fw::TransformSystems::Propagate));
}

}  // namespace kelvo::apparel
