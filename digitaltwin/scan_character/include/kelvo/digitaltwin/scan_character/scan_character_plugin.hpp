#pragma once
// The scanned-character plugin: the ScanGeometry asset and its loader, the
// five Update systems of ScanMeshUpdate (chained) and the post-update rig
// chain (rig set-up, skin binding, the pose system).
//
//   app.add_plugins(fw::AssetPlugin{}, fw::ImageIoPlugin{}, ScanCharacterPlugin{});
//   commands.spawn(ScanCharacter{.sex = BodySex::Female, .tier = QualityTier::Power},
//                  fw::Transform::from_xyz(0, 0, 5), ScanLocomotion{});
//
// Needs AssetPlugin before it (fatal otherwise). It registers the mesh,
// inverse-bind-pose, standard-material and image stores when they are
// missing; a JPEG loader (ImageIoPlugin) must be present for the textures
// to load, otherwise every character reports `failed`.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/schedule.hpp"

namespace kelvo::digitaltwin::scan_character {

// The Update set of the five character systems; the garment systems run
// after it.
struct ScanMeshUpdate {};

// The five Update systems, chained: residency set-up, the character system,
// occluders, blink, orphan clean-up (the plugin puts them in ScanMeshUpdate).
fw::SystemConfigs scan_mesh_update_systems();
// sync_rigs -> bind_skins -> pose_scan_characters, chained.
fw::SystemConfigs scan_rig_systems();

// Adds the rig chain to PostUpdate, before the hair simulation and
// transform propagation.
void add_locomotion_systems(fw::App& app);

class ScanCharacterPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::digitaltwin::scan_character
