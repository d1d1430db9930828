#pragma once
// The wardrobe-hair plugin: gives every character with a WardrobeHair and a
// HairPhysicsRig its haircut.
//
//   app.add_plugins(fw::AssetPlugin{}, fw::ScenePlugin{}, WardrobeHairPlugin{});
//   commands.entity(character).insert(WardrobeHair{.haircut = "bixie", .female = true},
//                                     HairPhysicsRig{.head = head_entity});
//
// Start-up makes the hair texture; Update runs release_orphans ->
// build_haircuts -> update_levels; PostUpdate runs refresh_cards after the
// hair simulation set and before transform propagation.
//
// Adds the hair-physics plugin and HumanHairPlugin (the hair material's
// plugin) unless one of that name is already added. Needs AssetPlugin before
// it, the image and mesh stores (ScenePlugin or init_asset) before the
// first update.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"

namespace kelvo::digitaltwin::hair {

class WardrobeHairPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

}  // namespace kelvo::digitaltwin::hair
