#pragma once
// The character system: per frame and character, the tier to show (distance
// with hysteresis, capped by the engine's quality), the four scan assets of
// that tier requested and resident, and the "Scan body" / "Scan eyes"
// children built for the character's garments, view and face.
//
// Runs second in ScanMeshUpdate. All structural changes go through the
// command queue; new parts are spawned before the old ones are despawned in
// the same batch, so a character never shows nothing in between.

#include <cstdint>
#include <optional>
#include <string>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/camera.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/scan_character/character_residency.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/digitaltwin/scan_character/view_point.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::digitaltwin::scan_character {

// "scan-game/{sex}-{tier}.drscan" and the three others of a set.
std::string body_geometry_path(BodySex sex, QualityTier tier);
std::string eyes_geometry_path(BodySex sex);
std::string skin_texture_path(BodySex sex, QualityTier tier);  // 512, 1024, 1024, 2048
std::string eye_texture_path();

// The engine's cap for its active quality tier (0..4 -> 0, 1, 2, 3, 1); eco
// without a controller.
QualityTier engine_tier_cap(const engine::DynamicQualityController* controller);

// `previous_target` is the status byte (255 before the first choice);
// `distance_m` from the reference camera to one metre above the character.
QualityTier choose_tier(QualityTier requested, QualityTier cap, float distance_m, std::uint8_t previous_target);

// The garment- and view-dependent flags from the worn top, coat and
// lower-body rows (null for an empty slot) and the first-person marker.
// The character system passes the outfit's TOP, COA and TRS rows.
VariantFlags variant_flags(const garments::GarmentSpec* top, const garments::GarmentSpec* coat,
                           const garments::GarmentSpec* trousers, bool first_person);

enum class ScanPartKind : std::uint8_t { Body, Eyes };

// One part as spawned: its mesh, texture and surface values.
struct ScanPart {
  ScanPartKind kind = ScanPartKind::Body;
  fw::Handle<fw::Mesh> mesh;
  fw::Handle<fw::Image> texture;
  float perceptual_roughness = 0.67f;  // body 0.67, eyes 0.24
  float reflectance = 0.26f;           // body 0.26, eyes 0.38
  const char* name = "Scan body";      // "Scan body" / "Scan eyes"
};
ScanPart body_part(fw::Handle<fw::Mesh> mesh, fw::Handle<fw::Image> texture);
ScanPart eyes_part(fw::Handle<fw::Mesh> mesh, fw::Handle<fw::Image> texture);

// Adds the part's material and queues its child entity; returns the entity.
fw::Entity spawn_scan_part(fw::Commands& commands, fw::Assets<lit_renderer::StandardMaterial>& materials,
                           const ScanPart& part, fw::Entity character, bool skinned, BodySex sex);

using CharacterQuery =
    fw::Query<std::tuple<fw::Entity, const ScanCharacter&, const fw::Visibility&, const fw::GlobalTransform&,
                         fw::Mut<CharacterResidency>, fw::Mut<CharacterAssetStatus>, fw::Has<ScanLocomotion>,
                         fw::Option<const ScanFace&>, fw::Has<ScanFirstPerson>,
                         fw::Option<const apparel::WardrobeOutfit&>>>;
using CameraQuery = ViewCameraQuery;

void update_characters(fw::Commands commands, fw::Res<fw::AssetServer> server,
                       fw::ResMut<fw::Assets<ScanGeometry>> geometries, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                       fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                       fw::Option<fw::Res<engine::DynamicQualityController>> controller, CharacterQuery characters,
                       CameraQuery cameras);

}  // namespace kelvo::digitaltwin::scan_character
