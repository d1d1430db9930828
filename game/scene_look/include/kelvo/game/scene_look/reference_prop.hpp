#pragma once
// The weapon reference props: the roster's glTF models under the view
// models (and their close-up detail models). When a prop's scene instance
// is ready, `mount_reference_prop` checks its four attachment nodes, stops
// its meshes from casting shadows and records its measured box in
// `WeaponAssets`, the resource the weapons read to place and arm them.
//
// Main thread (an observer); queues the no-shadow inserts as commands.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/scene_spawner.hpp"
#include "fw/transform.hpp"

namespace kelvo::game {

inline constexpr std::size_t WEAPON_COUNT = 9;
// The roster's ids by index, as the prop files and the HUD name them.
inline constexpr std::array<std::string_view, WEAPON_COUNT> ROSTER_IDS = {
    "willow", "cedar", "lantern", "spark", "reed", "rain", "ripple", "caspian", "watchtower"};
// The attachment nodes every prop scene must hold.
inline constexpr std::array<std::string_view, 4> PROP_ATTACHMENTS = {"muzzle", "aim-sight", "support-hand",
                                                                     "magazine"};
// The least depth recorded for a prop (a flat prop still gets room).
inline constexpr float LEAST_PROP_DEPTH = 0.15f;

struct ModelBounds {
  fw::Vec3 center{};
  float depth = 0.0f;  // extent along z, at least LEAST_PROP_DEPTH once measured
  friend bool operator==(const ModelBounds&, const ModelBounds&) = default;
};

// Resource: what the loaded weapon models measured and which detail model
// is in place. Written by `mount_reference_prop` and the detail-model step.
struct WeaponAssets {
  std::array<ModelBounds, WEAPON_COUNT> bounds{};
  std::optional<fw::Entity> detail_entity;
  std::uint8_t shown_detail = 255;  // none
  std::array<bool, WEAPON_COUNT> ready{};
};

// Component of a prop's scene root: the plain reference model (detail
// false) or the close-up detail model of a roster weapon.
struct ReferenceProp {
  bool detail = false;
  std::uint8_t weapon = 0;
};

using PropNames = fw::Query<const fw::Name&>;
using PropParents = fw::Query<const fw::ChildOf&>;
using PropChildren = fw::Query<const fw::Children&>;
using PropBoxes = fw::Query<const fw::Aabb&>;
using PropMarkers = fw::Query<const ReferenceProp&>;
using PropTransforms = fw::Query<const fw::Transform&>;
using PropMeshes = fw::Query<fw::Entity, fw::With<fw::Mesh3d>>;

// The observer of a ready scene instance: for a root with ReferenceProp,
// every mesh below gets NotShadowCaster; with all four attachments and a
// box, a detail prop becomes `detail_entity` and a plain one records its
// box centre and depth and is marked ready ("Kelvo mounted referenced prop
// <id>"); a missing attachment logs "Kelvo reference prop <id> is missing
// its scene attachments" and records nothing.
void mount_reference_prop(fw::On<fw::SceneInstanceReady> ready, fw::Commands commands, PropNames names,
                          PropParents parents, PropChildren children, PropBoxes boxes, PropMarkers props,
                          PropTransforms transforms, PropMeshes meshes, fw::Option<fw::ResMut<WeaponAssets>> assets);

}  // namespace kelvo::game
