#pragma once
// Keeps a scanned character's skeleton and skinned parts in step with the
// body whose assets are resident. Both systems run first in the post-update
// locomotion chain, before the hair simulation and transform propagation.
//
// sync_rigs: a character with ScanLocomotion and ScanCharacter gets a Rig
// (22 joint entities, inverse bind poses) once a body is resident, rebuilt
// in place when the build changes; an entity that stops being one loses its
// rig and its joints (a joint that is also a hair contact shape only loses
// its ScanPoseJoints marker, so the hair keeps its shape).
// bind_skins: each ScanSkin child is bound to its parent's rig of the same
// build and shown, or hidden while there is none.

#include <array>
#include <cstdint>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"

namespace kelvo::digitaltwin::scan_character {

using hair::hair_physics::HairPhysicsRig;

// Queues the 22 joint entities in joint order, each at its rest position
// (identity rotation, unit scale), a child of the character and carrying
// HumanBone (its joint index, the character), so digital-human code finds
// a joint by its bone index.
std::array<fw::Entity, JOINT_COUNT> spawn_joints(fw::Commands& commands, const BodyProxies& proxies,
                                                 fw::Entity character);

// 32-bit seed of a character: (lo xor hi) x 2654435769, plus 1 when the two
// halves of the id are equal (wrapping).
std::uint32_t rig_seed(fw::Entity character) noexcept;

// A fresh rig of `sex` for `character`: rest proxies, the animation state
// from the seed, no joints or bind poses yet.
Rig new_rig(BodySex sex, fw::Entity character);

// Translation by minus each rest joint position.
fw::SkinnedMeshInverseBindposes rig_inverse_bindposes(const BodyProxies& proxies);

// Where each hair contact shape rests around the rig's head point, in
// HairPhysicsRig's slot order: head, chest, neck, upper_arm_left at
// x = +0.15 (the body's left), upper_arm_right at x = -0.15. The pose
// system carries these points with their joints; when the rig goes the
// shapes are left at them.
std::array<fw::Vec3, 5> contact_rest_points(fw::Vec3 head_point);

// The rig id and skin id a scanned rig is described with.
inline constexpr std::string_view SCANNED_RIG_ID = "mpfb-base-body-game-rig-v1";
inline constexpr std::string_view SCANNED_SKIN_ID = "mpfb-neutral-research";

// The joint names in joint order ("pelvis", "chest", "head", ...).
std::string_view joint_name(std::size_t joint);

// A scanned rig as a digital human: its 22 joints as root bones (named by
// joint_name, in joint order) at their rest positions, the rig and neutral
// skin ids, `body_file` as the only source and the part of mesh slot 0,
// hair colour 0. `description` is set.
DigitalHuman describe_digital_human(const Rig& rig, DigitalHumanSource body_file);

void sync_rigs(fw::Commands commands, fw::ResMut<fw::Assets<fw::SkinnedMeshInverseBindposes>> bindposes,
               fw::Query<std::tuple<fw::Entity, const CharacterAssetStatus&, fw::Option<const Rig&>>,
                         fw::With<ScanLocomotion>, fw::With<ScanCharacter>>
                   characters,
               fw::Query<std::tuple<fw::Entity, const Rig&, fw::Option<const HairPhysicsRig&>>,
                         fw::Or<fw::Without<ScanLocomotion>, fw::Without<ScanCharacter>>>
                   former);

void bind_skins(fw::Commands commands, fw::Query<const Rig&> rigs,
                fw::Query<std::tuple<fw::Entity, const fw::ChildOf&, const ScanSkin&, const fw::Visibility&,
                                     fw::Option<const fw::SkinnedMesh&>>>
                    skins);

}  // namespace kelvo::digitaltwin::scan_character
