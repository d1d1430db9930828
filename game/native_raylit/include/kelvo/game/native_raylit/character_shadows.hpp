#pragma once
// Shadow proxies of scanned characters on the ray-traced path: skinned
// meshes are not traced, so each rigged character gets thirteen spheres,
// stretched along its body segments, that carry only the ray-tracing mesh
// (never drawn by raster passes) while traced lighting and shadows are on
// and the character is visible. Character materials are switched to
// forward rendering, once and for good.
//
//   character_shadows::install(app);   // from native_raylit::install
//
// Threads: main world, post-update between the physics step and transform
// propagation. Cost: 13 transform compares per character a frame; a
// transform is written only when it differs. Failure: a sphere that cannot
// be made into a ray mesh stops the program ("ray-traced unit sphere").

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fw/app/app.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/character.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::character_shadows {

inline constexpr std::size_t PROXY_COUNT = 13;
inline constexpr std::string_view SPHERE_FAILURE = "ray-traced unit sphere";

// Marks a shadow proxy.
struct CharacterShadow {};

// On the character: its proxies (all set once made) and whether they carry
// the ray-tracing mesh now.
struct ShadowPose {
  std::array<std::optional<fw::Entity>, PROXY_COUNT> proxies{};
  bool shown = false;
};

struct ShadowProxyAssets {
  fw::Handle<fw::Mesh> mesh;
  fw::Handle<lit_renderer::StandardMaterial> material;
};

// The eighteen joint slots in five chains: trunk 0-3, right arm 4-6, left
// arm 7-9, right leg 10-13, left leg 14-17, each taken from the rig.
using digitaltwin::scan_character::BodyJoint;
inline constexpr std::array<BodyJoint, 18> JOINT_SLOTS = {
    BodyJoint::pelvis,         BodyJoint::chest,       BodyJoint::neck,        BodyJoint::head,
    BodyJoint::shoulder_right, BodyJoint::elbow_right, BodyJoint::wrist_right, BodyJoint::shoulder_left,
    BodyJoint::elbow_left,     BodyJoint::wrist_left,  BodyJoint::hip_right,   BodyJoint::knee_right,
    BodyJoint::ankle_right,    BodyJoint::toe_right,   BodyJoint::hip_left,    BodyJoint::knee_left,
    BodyJoint::ankle_left,     BodyJoint::toe_left};

struct ProxySegment {
  std::uint8_t first = 0, second = 0;  // joint slots
  float radius = 0.0f;
};
inline constexpr std::array<ProxySegment, PROXY_COUNT> PROXY_SEGMENTS = {{
    {0, 1, 0.137f}, {1, 2, 0.109f}, {2, 3, 0.082f},                   // trunk
    {4, 5, 0.045f}, {5, 6, 0.035f}, {7, 8, 0.045f}, {8, 9, 0.035f},   // arms
    {10, 11, 0.078f}, {11, 12, 0.056f}, {12, 13, 0.042f},             // right leg
    {14, 15, 0.078f}, {15, 16, 0.056f}, {16, 17, 0.042f},             // left leg
}};

// The joint entity of a slot.
fw::Entity slot_joint(const digitaltwin::scan_character::Rig& rig, std::size_t slot);

// A proxy's transform over the segment from a to b: midpoint, +Y turned onto
// the segment, scale (r, 0.64 r + 0.5 L, r).
fw::Transform proxy_transform(fw::Vec3 a, fw::Vec3 b, float radius);
// A NaN anywhere counts as a difference.
bool transform_differs(const fw::Transform& current, const fw::Transform& next);

// The unit sphere (12 sectors, 8 stacks) as a ray mesh; stops the program
// with SPHERE_FAILURE when the conversion gives nothing.
fw::Mesh proxy_sphere();
lit_renderer::StandardMaterial proxy_material();

void create_proxy_assets(fw::Commands commands, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                         fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

void force_forward_materials(
    fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
    fw::Query<std::tuple<fw::Entity, const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>,
              std::tuple<fw::With<fw::Mesh3d>, fw::Or<fw::Changed<lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>>,
                                                      fw::Added<fw::ChildOf>>>>
        fresh,
    fw::Query<std::tuple<fw::Entity, const fw::ChildOf&>> parents,
    fw::Query<fw::Entity, fw::With<digitaltwin::scan_character::ScanCharacter>> characters);

void spawn_proxies(fw::Commands commands, fw::Option<fw::Res<ShadowProxyAssets>> assets,
                   fw::Query<fw::Entity, std::tuple<fw::With<digitaltwin::scan_character::Rig>,
                                                    fw::With<digitaltwin::scan_character::ScanPoseJoints>,
                                                    fw::Without<ShadowPose>>>
                       characters);

void update_proxies(
    fw::Commands commands, fw::Res<graphics::SceneGraphics> scene, fw::Option<fw::Res<ShadowProxyAssets>> assets,
    fw::Query<std::tuple<const digitaltwin::scan_character::Rig&, fw::Option<const fw::InheritedVisibility&>,
                         fw::Mut<ShadowPose>>,
              fw::With<digitaltwin::scan_character::ScanPoseJoints>>
        characters,
    fw::Query<fw::Mut<fw::Transform>> transforms);

void remove_orphan_proxies(
    fw::Commands commands,
    fw::Query<std::tuple<fw::Entity, const ShadowPose&>, fw::Without<digitaltwin::scan_character::ScanPoseJoints>> orphans);

void install(fw::App& app);

}  // namespace kelvo::game::character_shadows
