#pragma once
// The vegetation field: every plant variant mesh (built once at start-up),
// the bark and leaf materials over the leaf atlas, the per-cell plant lists
// and the streaming state (chunks, trunk colliders, pending requests).
//
//   app.add_plugins(VegetationPlugin{});   // set-up at start-up, streaming every frame
//
// The meshes stay in main memory as plain arrays: the chunk streaming copies
// placed plants out of them and never generates geometry itself.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/image.hpp"
#include "kelvo/game/vegetation/plant_mesh.hpp"
#include "kelvo/game/vegetation/plant_table.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::vegetation {

// A wanted chunk; ring 0 near, 1 mid, 2 far (also the meshes' detail level).
struct ChunkRequest {
  std::int32_t x = 0, z = 0;
  std::uint8_t near = 0, dense = 0, ring = 0;
  friend bool operator==(const ChunkRequest&, const ChunkRequest&) = default;
};

// A built chunk and the request it was built from.
struct ChunkEntry {
  fw::Entity root;
  std::uint8_t near = 0, dense = 0, ring = 0;
};

using PlainLods = std::array<PlantMesh, LODS>;
using DenseLods = std::array<PlantMesh, DENSE_LODS>;

// Resource, inserted by the set-up.
struct VegetationField {
  std::vector<PlainLods> plant_meshes;        // species * VARIANTS + variant
  std::vector<ChunkRequest> chunk_requests;   // nearest first
  std::vector<DenseLods> dense_plant_meshes;  // species * VARIANTS + variant
  fw::Handle<lit_renderer::StandardMaterial> bark_material;
  fw::Handle<lit_renderer::StandardMaterial> leaf_material;
  InstanceMap instances;
  std::map<CellKey, ChunkEntry> chunks;
  std::map<CellKey, fw::Entity> trunk_colliders;
  double next_refresh_at = 0.0;
  std::uint8_t ring_tier = 4;  // no tier yet: the first frame plans
  bool wide_rings = false;

  const PlantMesh& plain_mesh(std::uint64_t species, std::uint32_t variant, std::uint8_t lod) const {
    return plant_meshes[species * VARIANTS + variant][lod];
  }
  const PlantMesh& dense_mesh(std::uint64_t species, std::uint32_t variant, std::uint8_t lod) const {
    return dense_plant_meshes[species * VARIANTS + variant][lod];
  }
};

// All 8 x 6 variants at lod 0..2, then the dense ones at lod 0..1.
std::vector<PlainLods> build_plain_meshes();
std::vector<DenseLods> build_dense_meshes();

lit_renderer::StandardMaterial bark_material(const fw::Handle<fw::Image>& atlas);
lit_renderer::StandardMaterial leaf_material(const fw::Handle<fw::Image>& atlas);

// The set-up on given table and atlas bytes (the system passes the
// built-in ones). A corrupt atlas stops the program with "Invalid Kelvo
// vegetation atlas"; a corrupt record with the table's assertion text.
VegetationField make_vegetation_field(std::span<const std::uint8_t> table, std::span<const std::uint8_t> atlas,
                                      fw::Assets<fw::Image>& images,
                                      fw::Assets<lit_renderer::StandardMaterial>& materials);

// Start-up system: queues the insertion of the field.
void setup_vegetation(fw::Commands commands, fw::ResMut<fw::Assets<fw::Image>> images,
                      fw::ResMut<fw::Assets<lit_renderer::StandardMaterial>> materials);

// The set-up at start-up and the chunk streaming every frame (after the
// scene look's camera quality, the district streaming and the car's motion
// and camera).
struct VegetationPlugin : fw::Plugin {
  void build(fw::App& app) override;
};

}  // namespace kelvo::game::vegetation
