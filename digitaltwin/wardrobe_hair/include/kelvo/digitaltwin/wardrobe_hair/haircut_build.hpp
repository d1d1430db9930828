#pragma once
// Haircut build and release: the first two systems of the wardrobe-hair
// update chain. A character with a WardrobeHair and a HairPhysicsRig whose
// head entity exists gets a groom, a fibre mesh and a scalp-coverage mesh,
// two hair materials and three entities under its head:
//
//   root (the row's label, ChildOf the head)
//   +- "Hair fibers"                  fibre mesh, never casts shadows
//   +- "Scalp coverage and hairline"  scalp mesh, casts shadows from level 2
//
// A change of colour or sheen only rewrites the two materials; any other
// change (haircut, clamped length, sex, head entity) rebuilds everything
// with the next generation. Nothing is changed in place structurally: all
// entity changes are deferred commands.

#include <array>
#include <cstdint>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair_texture.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_instance.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::digitaltwin::hair::wardrobe_hair {

// Level 0..3 from the quality sources, each 3 when absent: the attachment's
// quality code (0..4 -> 3, 0, 1, 2, 3), the engine's active tier (0..4 ->
// 0, 1, 2, 3, 1) and the scanned character's tier.
std::uint8_t hair_level(const hair_physics::HairAttachment* attachment,
                        const engine::DynamicQualityController* controller,
                        const scan_character::ScanCharacter* character);

// The fibre material's sheen uniform: full at levels 2 and 3, the highlight
// lobes off below (`full` false).
fw::Vec4 fibre_sheen(float sheen, bool full = true);

// The two hair materials for a clamped colour and sheen.
HairMaterial fibre_material(const std::array<float, 3>& color, float sheen, const fw::Handle<fw::Image>& texture);
HairMaterial scalp_material(const std::array<float, 3>& color, const fw::Handle<fw::Image>& texture);

using OrphanQuery = fw::Query<std::tuple<fw::Entity, const WardrobeInstance&>,
                              fw::Or<fw::Without<WardrobeHair>, fw::Without<hair_physics::HairPhysicsRig>>>;

// Releases the haircut of every character that lost its WardrobeHair or its
// HairPhysicsRig and removes the five haircut components.
void release_orphans(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                     fw::ResMut<fw::Assets<HairMaterial>> materials, OrphanQuery orphans);

using HaircutQuery =
    fw::Query<std::tuple<fw::Entity, const WardrobeHair&, const hair_physics::HairPhysicsRig&,
                         fw::Option<const hair_physics::HairAttachment&>,
                         fw::Option<const scan_character::ScanCharacter&>, fw::Option<const WardrobeInstance&>>,
              fw::Or<fw::Changed<WardrobeHair>, fw::Changed<hair_physics::HairPhysicsRig>>>;

// Builds, rebuilds or recolours the haircut of every character whose
// WardrobeHair or HairPhysicsRig was added or changed. An unknown haircut
// logs the warning "Unknown wardrobe haircut" and changes nothing.
void build_haircuts(fw::Commands commands, fw::Query<const fw::Transform&> transforms,
                    fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                    fw::Res<WardrobeHairTexture> texture, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                    fw::ResMut<fw::Assets<HairMaterial>> materials, HaircutQuery characters);

}  // namespace kelvo::digitaltwin::hair::wardrobe_hair
