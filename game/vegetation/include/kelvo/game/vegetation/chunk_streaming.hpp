#pragma once
// The tree chunks around the camera and the trunk colliders around the
// player. One chunk per 48-unit cell holds two merged meshes (bark and
// leaves of all its trees) at the detail of its ring: near, mid or far.
// Planning runs every 0.12 s or on a tier change; building is bounded to
// five chunks and the tier's vertex budget a frame (the first pending chunk
// is always built). Rings get 12 units of hysteresis from a chunk's current
// ring; trunk colliders are made within 81 of the focus (or its look-ahead
// point) and kept to 110.
//
// `stream_vegetation_frame` is the whole frame's decision on plain data;
// the system applies its result through the command queue.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec2.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/view_focus.hpp"
#include "kelvo/game/vegetation/vegetation_field.hpp"
#include "kelvo/game/vegetation/vegetation_items.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/stream_quality.hpp"

namespace kelvo::game::vegetation {

struct RingTier {
  float near = 0.0f, mid = 0.0f, far = 0.0f;
  bool flag_near = false;
  std::uint64_t vertex_budget = 0;
};

// Rows for tiers 0..3, then tier 3 wide.
extern const std::array<RingTier, 5> VEGETATION_RINGS;
inline constexpr float RING_HYSTERESIS = 12.0f;
inline constexpr double PLAN_INTERVAL = 0.12;
inline constexpr std::size_t CHUNKS_PER_FRAME = 5;
inline constexpr float TRUNK_CREATE_WITHIN = 81.0f;
inline constexpr float TRUNK_KEEP_WITHIN = 110.0f;

struct VegetationTier {
  std::uint8_t tier = 0;
  bool wide = false;
  friend bool operator==(const VegetationTier&, const VegetationTier&) = default;
};

// Low-end devices take tier 0; an automatic selection under pressure
// (scale below 0.75) steps down (3 to 2, 2 to 1, else 0). Wide: selection 3
// at tier 3.
VegetationTier vegetation_tier(const world::StreamQuality& quality);
const RingTier& ring_tier(VegetationTier t);

// Centre of a cell and the distance from a point to its square (0 inside).
fw::Vec2 cell_centre(CellKey cell);
float cell_distance(CellKey cell, fw::Vec2 point);

struct ChunkStreamInputs {
  fw::Vec2 camera;        // x, z of the game camera
  fw::Vec2 focus;         // x, z of the view focus
  fw::Vec2 velocity;      // the focus velocity's x, z
  double now = 0.0;       // real-time seconds
  VegetationTier tier;
};

struct ChunkMeshes {
  MeshStreams bark, leaves;
};

struct BuiltChunk {
  ChunkRequest request;
  ChunkMeshes meshes;
};

struct TrunkBuild {
  CellKey cell;
  std::vector<TrunkCollider> parts;
};

// What a frame changes. The field's maps have already lost the despawned
// entries; the caller spawns the trunk colliders and chunks and records them.
struct ChunkFrame {
  bool planned = false;
  std::vector<fw::Entity> despawn_chunks;
  std::vector<fw::Entity> despawn_trunks;
  std::vector<TrunkBuild> trunks;
  std::vector<BuiltChunk> chunks;
};

// The two merged meshes of one request, from the field's variant meshes.
ChunkMeshes build_chunk(const VegetationField& field, const ChunkRequest& request);
// The vertex count of one request's chosen meshes.
std::uint64_t chunk_vertex_count(const VegetationField& field, const ChunkRequest& request);

ChunkFrame stream_vegetation_frame(VegetationField& field, const ChunkStreamInputs& in);

// Triangle list with positions, normals, the first uv set and colours;
// u32 indices.
fw::Mesh chunk_mesh(MeshStreams streams);

// Spawns what the frame decided and records it in the field.
void apply_chunk_frame(fw::Commands& commands, VegetationField& field, ChunkFrame frame,
                       fw::Assets<fw::Mesh>& meshes);

void stream_vegetation_chunks(fw::Commands commands, fw::Option<fw::Res<world::CityGround>> ground,
                              fw::Option<fw::ResMut<VegetationField>> field, fw::Res<ViewFocus> focus,
                              fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras,
                              fw::Res<fw::Time<fw::Real>> clock,
                              fw::Option<fw::Res<engine::DynamicQualityController>> controller,
                              fw::Option<fw::Res<engine::DeviceCapabilities>> caps,
                              fw::ResMut<fw::Assets<fw::Mesh>> meshes);

}  // namespace kelvo::game::vegetation
