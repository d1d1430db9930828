/*
 * Answers point queries about the city from the game's own CityGround, which this class fills with
 * ray-test parts. The constructor parses the ground mesh and the catalogued ground cells; a
 * district is parsed when a query first lands in it. is_green and height_at therefore go through
 * covering_parts before they ask ground_ anything. A mesh that is absent or fails to parse ends in
 * fw::fatal rather than in a wrong answer.
 */
#include "city_green_ground.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "city_assets.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/world_build.hpp"

namespace kelvo::tools::vegetation {

namespace {

using game::world::RayPart;
using game::world::RayParts;

// Anything standing higher than this over a point is not ground: the city's
// ground sheets, roads and paving lie below 0.1, a building's trim starts
// at 0.3.
constexpr float ABOVE_GROUND = 0.25f;
// Height the downward rays start from. They are 2 * LOOK_FROM long, so they cover heights 1000
// down to -1000.
constexpr float LOOK_FROM = 1000.0f;

// The ray-test parts of one generated mesh file, parsed by the game's loader.
RayParts parts_of(const std::string& name) {
  const auto file = city_assets::mesh_file(name);
  if (!file) fw::fatal("vegetation_gen: no generated city mesh named " + name);
  auto parsed = game::world::parse_city_mesh(std::as_bytes(std::span(file->data(), file->size())),
                                             game::world::city_mesh_file_role(name));
  if (!parsed) fw::fatal("vegetation_gen: generated city mesh " + name + ": " + parsed.error().message);
  const game::world::CityMesh& mesh = parsed->asset;
  RayParts parts;
  // part_surfaces may be shorter than part_infos. The missing entries become null meshes, so each
  // part keeps its index and its kind; anything_above skips them.
  for (std::size_t i = 0; i < mesh.part_infos.size(); ++i)
    parts.push_back(RayPart{mesh.part_infos[i].kind, i < mesh.part_surfaces.size() ? mesh.part_surfaces[i] : nullptr});
  return parts;
}

bool anything_above(const RayParts& parts, float x, float z) {
  for (const RayPart& part : parts) {
    if (!part.mesh) continue;
    // The ray points straight down with unit length, so the height of a hit is LOOK_FROM minus its
    // distance: 999.9 is paving at 0.1 and passes, 999.7 is trim at 0.3 and counts as standing
    // above.
    const auto hit = part.mesh->cast_ray({x, LOOK_FROM, z}, {0.0f, -1.0f, 0.0f}, 2.0f * LOOK_FROM);
    if (hit && LOOK_FROM - hit->distance > ABOVE_GROUND) return true;
  }
  return false;
}

}  // namespace

CityGreenGround::CityGreenGround() {
  game::world::GameCatalog catalog = game::world::read_game_catalog_or_stop(game::builtin::world_catalog_json());
  const std::string ground_mesh = catalog.ground;
  ground_ = game::world::build_city_ground(catalog, game::builtin::district_catalog_json(), {});
  ground_.ground_parts = parts_of(ground_mesh);
  // Every catalogued ground cell gets an entry under the same key, which is what lets
  // covering_parts use at() without a check.
  for (const auto& [key, raw] : ground_.ground_catalog) {
    game::world::GroundCell cell;
    cell.parts = parts_of(raw.base.asset);
    ground_.ground_cells.emplace(key, std::move(cell));
  }
}

// Reads the catalogs only and parses nothing, so it stays const.
bool CityGreenGround::in_city(float x, float z) const {
  return ground_.ground_catalog.contains(game::world::ground_cell_of(x, z, ground_.ground_cell_size)) ||
         ground_.district_catalog.contains(game::world::district_cell_of(x, z, ground_.district_cell_size));
}

bool CityGreenGround::load_district(float x, float z) {
  const game::world::WorldCellId key = game::world::district_cell_of(x, z, ground_.district_cell_size);
  const auto entry = ground_.district_catalog.find(key);
  if (entry == ground_.district_catalog.end()) return false;
  // Parse once: a district already in the map is reused by later points.
  if (!ground_.districts.contains(key)) {
    game::world::DistrictCell cell;
    cell.parts = parts_of(entry->second.asset);
    cell.rays_ready = true;
    ground_.districts.emplace(key, std::move(cell));
  }
  return true;
}

// A ground cell takes precedence over a district at the same point. Null means the point lies in
// neither, the same test as in_city.
const RayParts* CityGreenGround::covering_parts(float x, float z) {
  const game::world::WorldCellId cell = game::world::ground_cell_of(x, z, ground_.ground_cell_size);
  if (ground_.ground_catalog.contains(cell)) return &ground_.ground_cells.at(cell).parts;
  if (!load_district(x, z)) return nullptr;
  return &ground_.districts.at(game::world::district_cell_of(x, z, ground_.district_cell_size)).parts;
}

bool CityGreenGround::is_green(float x, float z) {
  const RayParts* parts = covering_parts(x, z);
  if (!parts) return false;
  // Must follow covering_parts, which may just have loaded the district that this lookup needs.
  if (ground_.surface_at({x, 0.0f, z}) != "grass") return false;
  // The ground mesh is not among the covering parts, so it is looked at separately.
  return !anything_above(*parts, x, z) && !anything_above(ground_.ground_parts, x, z);
}

// Called for its side effect: the district under the point has to be loaded before its height is
// read.
float CityGreenGround::height_at(float x, float z) {
  (void)covering_parts(x, z);
  return ground_.height_at({x, 0.0f, z});
}

}  // namespace kelvo::tools::vegetation
