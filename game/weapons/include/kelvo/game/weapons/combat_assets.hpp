#pragma once
// The shared meshes and materials of every combat visual (`CombatMeshes`),
// the impact-mark assets, the nine hidden view models under the game camera
// with their reference models loading, and the three range targets: all
// made once by the start-up system `weapon_models::setup_weapons`.

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/impact_marks/impact_marks.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/weapons/roster.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::weapons {

using MaterialHandle = fw::Handle<lit_renderer::StandardMaterial>;

struct CombatMeshes {
  fw::Handle<fw::Mesh> cube;
  fw::Handle<fw::Mesh> cylinder;
  fw::Handle<fw::Mesh> sphere;
  fw::Handle<fw::Mesh> ring;
  MaterialHandle dark;
  MaterialHandle pale;
  MaterialHandle teal_glow;
  MaterialHandle amber_glow;
  MaterialHandle slate;
  MaterialHandle white_hot;

  const MaterialHandle& tracer(std::uint8_t weapon) const {
    return weapon < WEAPON_COUNT && TEAL_TRACER[weapon] ? teal_glow : amber_glow;
  }
};

// Component of a range target: the elapsed time before which another hit
// on it does not count.
struct RangeTarget {
  float rearm_at = 0.0f;
};

inline constexpr std::array<fw::Vec3, 3> RANGE_TARGET_POSITIONS = {
    fw::Vec3{25.0f, 1.67f, -23.22f}, fw::Vec3{22.5f, 2.1f, -26.4f}, fw::Vec3{21.5f, 1.23f, -20.6f}};

// The six materials, by the roster's recipe: "283846" dark, "c0d0cc" pale,
// "52efbf" and "ffae5d" glowing at 5.5 times their linear colour, "315b55"
// slate, "fff6e2" white hot at 8.
lit_renderer::StandardMaterial combat_material(std::string_view hex, float roughness, float metallic, float glow);

namespace weapon_models {

void setup_weapons(fw::Commands commands, fw::Query<fw::Entity, fw::With<GameCamera>> cameras,
                   fw::Option<fw::Res<fw::AssetServer>> server, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                   fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                   fw::ResMut<fw::Assets<fw::Image>> images);

}  // namespace weapon_models
}  // namespace kelvo::game::weapons
