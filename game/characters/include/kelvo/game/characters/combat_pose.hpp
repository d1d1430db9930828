#pragma once
// Held weapons: the prop catalog, the per-frame combat pose system (prop
// and detailed model life cycle, walk sway, aim, recoil and reload, the
// placement in the character's space, the magazine and the hand targets),
// the attachment-point collection when a prop's scene is ready, and the
// avatar's combat view built from the HUD's record, the camera and the
// shooting range.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/bounds.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/projection.hpp"
#include "fw/scene/scene_spawner.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/characters/roster.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/vehicle/player_control.hpp"
#include "kelvo/game/weapons/combat_records.hpp"
#include "kelvo/game/weapons/reload_pose.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"

namespace kelvo::game::combat_pose {

using weapons::CombatAnimation;
using weapons::CombatPose;
using weapons::CombatProp;
using weapons::ShotList;

// The 25 prop ids, parsed from the built-in text on first use (a broken
// text stops the program with "Kelvo prop catalog").
std::span<const std::string> prop_catalog();
bool in_prop_catalog(std::string_view id);

enum class WeaponClass : std::uint8_t { Melee, Handgun, LongGun };
WeaponClass weapon_class(std::string_view id);

struct AnimationStep {
  float dt = 0.0f;          // capped at 0.1
  float walk_speed = 0.0f;  // m/s
  bool aiming = false;
  std::uint32_t shots = 0;
  float reload_time = 0.0f;       // ms
  float reload_remaining = 0.0f;  // ms
  std::optional<float> range_recoil{};  // "self" while the shooting range is open
};
// Sway phase, aim, recoil and reload progress of one frame.
void advance_animation(CombatAnimation& a, const AnimationStep& s);

struct PlacementInputs {
  WeaponClass kind = WeaponClass::LongGun;
  bool first_person = false;
  fw::Vec3 eye{};  // the eye point in the character's space (first person)
  float hip_fp = -0.119f;
  float seat = 0.0f;
  float pitch = 0.0f;
  float walk_speed = 0.0f;
  float phase = 0.0f;
  float aim = 0.0f;
  float recoil = 0.0f;
  float lowered = 0.0f;  // r0 of the reload curve
  std::optional<fw::Vec3> aim_sight{};
  std::optional<fw::Vec3> support_hand{};
};
// The held model's transform in the character's space.
fw::Transform weapon_placement(const PlacementInputs& in);

// The hand targets and finger curls for a model placed at `pose`; `magazine`
// (prop space point and direction) is where the support hand goes during a
// reload, reached by `reach` (r1 of the reload curve).
struct HandPose {
  digitaltwin::scan_character::ScanHandTargets targets;
  digitaltwin::scan_character::ScanFingerCurl curl;
};
HandPose hand_pose(WeaponClass kind, const fw::Transform& pose, std::optional<fw::Vec3> support_hand, float reach,
                   std::optional<std::pair<fw::Vec3, fw::Vec3>> magazine, fw::Entity held);

using CameraQuery = fw::Query<std::tuple<const fw::Transform&, const fw::Projection&>, fw::With<GameCamera>>;
using PoseItem = std::tuple<fw::Entity, const CombatPose&, fw::Mut<CombatAnimation>, const fw::Transform&,
                            fw::Option<const digitaltwin::scan_character::ScanLocomotion&>,
                            fw::Option<const digitaltwin::scan_character::ScanSeated&>>;
using PoseQuery = fw::Query<PoseItem, fw::Without<CombatProp>>;
using PropItem = std::tuple<const CombatProp&, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>;
using PropQuery = fw::Query<PropItem, fw::Without<CombatPose>, fw::Without<GameCamera>>;
using MagazineQuery =
    fw::Query<std::tuple<fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>, fw::Without<CombatProp>, fw::Without<CombatPose>,
              fw::Without<GameCamera>>;

void update_combat_pose(fw::Res<fw::Time<>> time, fw::Option<fw::Res<fw::AssetServer>> server,
                        fw::Option<fw::Res<engine::DynamicQualityController>> quality,
                        fw::Option<fw::Res<weapons::WeaponRange>> range, CameraQuery camera,
                        fw::Option<fw::ResMut<ShotList>> shots, fw::Commands commands, PoseQuery characters,
                        PropQuery props, MagazineQuery magazines);

// Observer of SceneInstanceReady: fills the ready prop's CombatProp.
void collect_attachment_points(fw::On<fw::SceneInstanceReady> ready, fw::Commands commands,
                               fw::Query<fw::Mut<CombatProp>> props, fw::Query<const fw::Children&> children,
                               fw::Query<const fw::ChildOf&> parents, fw::Query<const fw::Transform&> transforms,
                               fw::Query<const fw::Name&> names, fw::Query<const fw::Aabb&> boxes,
                               fw::Query<fw::Entity, fw::With<fw::Mesh3d>> meshes);

// The avatar's pose of this frame from the HUD's combat view record, the
// camera's pitch and the open shooting range; the first-person marker.
struct PlayerView {
  CombatPose pose;
  bool first_person = false;
};
PlayerView player_view(const std::optional<CombatView>& view, fw::Quat camera, const vehicle::Drive& drive,
                       const weapons::WeaponRange* range, bool survival, std::uint8_t combat_view_mode);

void update_player_view(fw::Commands commands,
                        fw::Query<std::tuple<fw::Entity, const characters::Character&,
                                             fw::Has<digitaltwin::scan_character::ScanFirstPerson>>>
                            characters,
                        fw::Query<const fw::Transform&, fw::With<GameCamera>> camera, fw::Res<vehicle::Drive> drive,
                        fw::Option<fw::Res<weapons::WeaponRange>> range);

}  // namespace kelvo::game::combat_pose
