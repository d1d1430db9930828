#pragma once
// The town hall's fixed furniture: four clock faces on the tower (dial,
// tick marks, centre cap and three hands each), the spark cloud the firework
// show draws into and the show's three point lights. Everything is spawned
// once at start-up and never rebuilt; the clock and the show find their
// entities through the marker components below and only move, light and
// refill them.
//
// The four faces share one dial-face material, so the clock lights all four
// dials by writing one material. Cost: a few hundred vertices and one
// 32 x 32 texture, made once.

#include <cstdint>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/quat.hpp"
#include "fw/scene/image.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/records/firework_score.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::shahrdari {

// The dial disc of one clock face.
struct ClockDial {};

enum class HandKind : std::uint8_t { Hour = 0, Minute = 1, Second = 2 };

// The pivot of one hand; the clock turns it about its local Z axis. At
// rotation zero the hand points to twelve o'clock.
struct ClockHand {
  HandKind kind = HandKind::Hour;
};

// The one entity that draws every spark of the show.
struct FireworkSparks {};

// One of the show's three point lights (index 0, 1, 2).
struct FireworkLight {
  std::uint32_t index = 0;
};

// The tower: root translation (tower x, 0, tower z), turned 16.6158 degrees
// about +Y and squashed to 0.92 in height.
inline constexpr fw::Quat TOWER_ROTATION{0.0f, 0.14449243f, 0.0f, 0.98950589f};
inline constexpr fw::Vec3 TOWER_SCALE{1.0f, 0.92f, 1.0f};
inline constexpr float FACE_HEIGHT = 23.4f;  // in the tower's frame, before its vertical scale

inline constexpr std::uint32_t SPARK_TEXTURE_SIZE = 32;
inline constexpr std::uint32_t TICK_MARK_COUNT = 60;

// The 360 vertices of the 60 tick marks (positions and normals only).
fw::Mesh tick_marks_mesh();

// Level 0 of the spark texture: white RGBA, rows top to bottom, alpha a
// soft vertical streak.
std::vector<std::uint8_t> spark_texture_pixels();
// The texture with its full mip chain and its sampler: linear, mip-mapped,
// anisotropy 8, clamped to the edge (a streak must not bleed into the
// opposite edge when filtered).
fw::Image spark_texture();

// Replaces the mesh's position, colour and first texture-coordinate
// attributes with three zero vertices each: one degenerate triangle, a
// valid mesh that draws nothing. Fatal when the mesh's data has already
// gone to the render world.
void fill_empty_spark_mesh(fw::Mesh& mesh);

// The show's light as spawned: white, dark, range 190, radius 5, no shadows.
fw::PointLight firework_point_light();

// Start-up system.
void spawn_clock_fixtures(fw::Commands commands, fw::Res<Score> score, fw::ResMut<fw::Assets<fw::Mesh>> meshes,
                          fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials,
                          fw::ResMut<fw::Assets<fw::Image>> images);

}  // namespace kelvo::game::shahrdari
