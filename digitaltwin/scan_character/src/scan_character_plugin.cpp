/*
 * Registers the scan geometry loader and the asset types the scan characters use, then schedules
 * their systems. Residency, occluder and blink work runs in Update, and rig building, skin binding
 * and posing run in PostUpdate.
 */
#include "kelvo/digitaltwin/scan_character/scan_character_plugin.hpp"

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/transform/propagation.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/scan_character/character_system.hpp"
#include "kelvo/digitaltwin/scan_character/pose_system.hpp"
#include "kelvo/digitaltwin/scan_character/residency_systems.hpp"
#include "kelvo/digitaltwin/scan_character/rig_setup.hpp"
#include "kelvo/digitaltwin/scan_character/scan_geometry.hpp"

namespace kelvo::digitaltwin::scan_character {

// The order matters: animate_blink visits only entities that have a CharacterResidency, so
// attaching comes first, and the release of orphans closes the chain.
fw::SystemConfigs scan_mesh_update_systems() {
  return fw::chain(fw::sys<&attach_residency>, fw::sys<&update_characters>, fw::sys<&update_view_occluders>,
                   fw::sys<&animate_blink>, fw::sys<&release_orphaned_residency>);
}

// Rigs have to be current before skins compare against them, and posing comes last.
fw::SystemConfigs scan_rig_systems() {
  return fw::chain(fw::sys<&sync_rigs>, fw::sys<&bind_skins>, fw::sys<&pose_scan_characters>);
}

void add_locomotion_systems(fw::App& app) {
  // Joint transforms have to be written before the hair simulation and before propagation;
  // otherwise both would work from the previous frame's pose.
  app.add_systems(fw::PostUpdate{}, scan_rig_systems()
                                        .before(fw::label<hair::hair_physics::Simulate>())
                                        .before(fw::TransformSystems::Propagate));
}

void ScanCharacterPlugin::build(fw::App& app) {
  fw::init_asset<ScanGeometry>(app);
  fw::register_asset_loader(app, ScanGeometryLoader{});
  fw::init_asset<fw::Mesh>(app);
  fw::init_asset<fw::SkinnedMeshInverseBindposes>(app);
  fw::init_asset<fw::Image>(app);
  fw::init_asset<lit_renderer::StandardMaterial>(app);
  app.add_systems(fw::Update{}, scan_mesh_update_systems().in_set(fw::label<ScanMeshUpdate>()));
  add_locomotion_systems(app);
}

}  // namespace kelvo::digitaltwin::scan_character
