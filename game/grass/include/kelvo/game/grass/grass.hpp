#pragma once
// Grass blades on the city's lawns. The built-in table ("KGR1") holds one
// record per 16-unit ground cell (rarely two): the cell, its ground height
// and an 8 x 8 mask of 2-unit squares. `update_grass` keeps the cells
// within a quality-dependent radius of the camera populated: it plans when
// the camera moved more than 3 units or the tier changed, despawns cells out
// of range and builds at most one cell mesh a frame, nearest first. Blades
// come from hashes of the cell and square, so a rebuilt cell looks the same.
//
//   app.add_systems(fw::Startup{}, fw::system("kelvo::grass::setup", &grass::setup));
//   app.add_systems(fw::Update{}, fw::system("kelvo::grass::update_grass", &grass::update_grass));
//
// `grass_frame` is the frame's decision on plain data; the systems apply it.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/hud/json_value.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/stream_quality.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::grass {

inline constexpr float GRASS_CELL = 16.0f;
inline constexpr std::size_t GRASS_RECORD_SIZE = 14;

struct GrassRecord {
  std::int16_t x = 0, z = 0;
  std::int16_t height = 0;  // hundredths of a unit
  std::uint64_t mask = 0;
  friend bool operator==(const GrassRecord&, const GrassRecord&) = default;
};

// "KGR1" then whole records; anything else stops the program with
// "Invalid Kelvo grass table".
std::vector<GrassRecord> decode_grass_table(std::span<const std::uint8_t> bytes);
std::span<const std::uint8_t> grass_table_bytes() noexcept;
// The built-in table, decoded once.
const std::vector<GrassRecord>& grass_records();

struct GrassLevel {
  bool five_vertex = false;
  std::uint8_t clumps = 0, blades = 0;
  friend bool operator==(const GrassLevel&, const GrassLevel&) = default;
};

inline constexpr GrassLevel FAR_LEVEL{false, 1, 3};

struct GrassTier {
  float radius = 0.0f, near_radius = 0.0f;
  GrassLevel near;
};
// Tiers 0..3, then tier 3 with the manual selection 3.
extern const std::array<GrassTier, 5> GRASS_TIERS;

struct GrassCell {
  fw::Entity entity;
  GrassLevel level;
  std::uint64_t blades = 0;
};

struct PendingGrassCell {
  std::int32_t z = 0, x = 0;
  GrassLevel level;
  std::uint64_t first = 0, end = 0;  // the cell's records in the table
  friend bool operator==(const PendingGrassCell&, const PendingGrassCell&) = default;
};

using GrassKey = std::pair<std::int32_t, std::int32_t>;  // (z, x)

// Resource, inserted by `setup`.
struct GrassField {
  std::vector<PendingGrassCell> pending;  // the next one last
  fw::Handle<lit_renderer::StandardMaterial> material;
  std::map<GrassKey, GrassCell> cells;
  float last_x = 0.0f, last_z = 0.0f;
  std::uint8_t tier = 0;
  std::uint8_t wide = 2;  // 2: plan on the next frame
};

struct GrassChoice {
  std::uint8_t tier = 0;
  std::uint8_t wide = 0;
  friend bool operator==(const GrassChoice&, const GrassChoice&) = default;
};
// Low-end devices: tier 0. An automatic selection under pressure (scale
// below 0.75) steps down one tier; otherwise wide when selection 3 at tier 3.
GrassChoice grass_choice(const world::StreamQuality& quality);

struct GrassMesh {
  std::vector<fw::Vec3> positions;  // relative to the cell corner
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec4> colours;
  std::vector<std::uint16_t> indices;  // five-vertex levels only
  std::uint64_t blades = 0;
};
GrassMesh build_grass_cell(std::span<const GrassRecord> records, std::int32_t x, std::int32_t z, GrassLevel level);

struct BuiltGrassCell {
  PendingGrassCell cell;
  GrassMesh mesh;
};

struct GrassFrame {
  bool planned = false;
  std::vector<fw::Entity> despawn;
  std::optional<BuiltGrassCell> built;
};

// One frame at the camera's position; the field's maps have already lost
// the despawned cells.
GrassFrame grass_frame(GrassField& field, std::span<const GrassRecord> records, fw::Vec3 camera, GrassChoice choice);

fw::Mesh grass_mesh(GrassMesh mesh);
void apply_grass_frame(fw::Commands& commands, GrassField& field, GrassFrame frame, fw::Assets<fw::Mesh>& meshes);

// {"patches": cells, "blades": the cells' blade counts summed}.
hud::JsonValue grass_status(const GrassField& field);

// One line for the program's run summary: cells, blades, pending cells.
std::string summary_text(const GrassField& field);

lit_renderer::StandardMaterial grass_material();
// Start-up: adds the grass material and inserts the field.
void setup(fw::Commands commands, fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

void update_grass(fw::Commands commands, fw::Option<fw::ResMut<GrassField>> field,
                  fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras,
                  fw::Option<fw::Res<world::CityGround>> ground,
                  fw::Option<fw::Res<engine::DeviceCapabilities>> caps,
                  fw::Option<fw::Res<engine::DynamicQualityController>> controller);

}  // namespace kelvo::game::grass
