#pragma once
// The stores and services a district streaming run and a detail-district
// run work with, and the one way both systems (and the benchmarks that
// replay their runs) fill them.
//
//   DistrictStores stores = district_stores(commands, ground, *server, city_meshes, meshes, upload_budget,
//                                           surfaces, materials, StoreMarks::Marked);
//
// Threads: main world only; the record holds references and is good for
// one run (or one benchmark) while the resources it names stay in place.

#include <cstdint>

#include "fw/asset/asset_server.hpp"
#include "fw/asset/assets.hpp"
#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/uploads/stream_budget.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_mesh.hpp"
#include "kelvo/game/world/city_surfaces.hpp"
#include "kelvo/lit_renderer/standard_material.hpp"

namespace kelvo::game::districts {

struct DistrictStores {
  fw::Commands& commands;
  world::CityGround& ground;
  const fw::AssetServer& server;
  fw::Assets<world::CityMesh>& city_meshes;
  fw::Assets<fw::Mesh>& meshes;
  uploads::StreamMeshBudget& upload_budget;
  world::CitySurfaces& surfaces;
  fw::Assets<lit_renderer::StandardMaterial>& materials;
};

// Whether filling marks the stores a run may write as changed: the systems
// do (`Marked`); a benchmark replaying runs leaves the change ticks alone
// (`Unmarked`). The city-mesh store is never marked: the admission cursor
// a run moves is bookkeeping, not a change of the meshes.
enum class StoreMarks : std::uint8_t { Marked, Unmarked };

DistrictStores district_stores(fw::Commands& commands, fw::Mut<world::CityGround> ground, const fw::AssetServer& server,
                               fw::Mut<fw::Assets<world::CityMesh>> city_meshes, fw::Mut<fw::Assets<fw::Mesh>> meshes,
                               fw::Mut<uploads::StreamMeshBudget> upload_budget, fw::Mut<world::CitySurfaces> surfaces,
                               fw::Mut<fw::Assets<lit_renderer::StandardMaterial>> materials, StoreMarks marks);

}  // namespace kelvo::game::districts
