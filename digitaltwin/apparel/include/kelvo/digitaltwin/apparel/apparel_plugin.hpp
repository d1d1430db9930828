#pragma once
// The apparel plugin: the fabric library resource and the wardrobe systems.
//
//   app.add_plugins(fw::AssetPlugin{}, ScanCharacterPlugin{}, ApparelPlugin{});
//   WardrobeOutfit outfit;
//   outfit.equip("TOP-01");
//   commands.entity(character).insert(std::move(outfit));  // brings a WardrobeStatus
//
// Build inserts an empty FabricLibrary unless one is present, makes sure the
// mesh, image and standard-material stores exist, and adds the Update chain
// attach_wardrobe_meshes -> update_wardrobe_meshes -> release_wardrobe_meshes
// after the scanned-character set ScanMeshUpdate, and the cloth motion
// (update_cloth_motion, with its ClothMotionSummary) in PostUpdate after
// transform propagation.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_meshes.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"

namespace kelvo::apparel {

using AttachQuery = fw::Query<std::tuple<fw::Entity>, fw::With<WardrobeOutfit>,
                              fw::With<digitaltwin::scan_character::ScanCharacter>, fw::Without<WardrobeMeshes>>;

// Gives every character with an outfit and a scan body but no wardrobe
// record an empty WardrobeMeshes (one command flush later).
void attach_wardrobe_meshes(fw::Commands commands, AttachQuery characters);

using ReleaseQuery = fw::Query<std::tuple<fw::Entity, fw::Mut<WardrobeMeshes>>,
                               fw::Or<fw::Without<WardrobeOutfit>, fw::Without<digitaltwin::scan_character::ScanCharacter>>>;

// Tears down the garments of every character that lost its outfit or its
// scan body: each garment entity is despawned and its mesh removed, then
// WardrobeMeshes goes. The outfit and status stay.
void release_wardrobe_meshes(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes, ReleaseQuery characters);

// Empties one record: despawns the garment entities and removes their
// meshes; the other handles are dropped with the entries.
void release_slots(WardrobeMeshes& record, fw::Commands& commands, fw::Assets<fw::Mesh>& meshes);

class ApparelPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::apparel
