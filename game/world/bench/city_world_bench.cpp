// The city world over the generated assets: the whole world build, ground
// heights on a loaded 3 x 3 neighbourhood against a brute-force probe of
// every loaded part, and loading the largest district against reading its
// bytes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/world_build.hpp"

namespace kelvo::game::world {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::vector<std::byte> out(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

RayParts parts_of(const std::string& name) {
  const auto bytes = read_file(fs::path(KELVO_CITY_ASSETS) / name);
  auto parsed = parse_city_mesh(bytes, city_mesh_file_role(name));
  if (!parsed) std::abort();
  RayParts parts = select_part_buffers(parsed->asset);
  for (const RayPart& p : parts) p.mesh->build_search();
  return parts;
}

std::string cell_name(WorldCellId c) { return "cell-v11-" + std::to_string(c.x) + "-" + std::to_string(c.z) + ".ksp"; }

// The generated ground with every catalogued cell placed; queries go to
// the start area.
struct LoadedGround {
  CityGround ground;
  std::vector<fw::Vec3> points;
  LoadedGround() {
    GameCatalog c = read_game_catalog_or_stop(builtin::world_catalog_json());
    ground = build_city_ground(c, builtin::district_catalog_json(), rivers::RiverMap{});
    ground.ground_parts = parts_of("ground-v11.ksp");
    for (const auto& [key, raw] : ground.ground_catalog)
      ground.ground_cells[key] = GroundCell{parts_of(raw.base.asset), fw::Entity(), true};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-20.0f, 20.0f);
    for (int i = 0; i < 512; ++i) points.push_back({START_POINT.x + u(rng), 0.0f, START_POINT.z + u(rng)});
  }
};

const LoadedGround& loaded() {
  static const LoadedGround g;
  return g;
}

void BM_HeightAt(benchmark::State& state) {
  const LoadedGround& g = loaded();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.ground.height_at(g.points[i++ & 511]));
  }
}
BENCHMARK(BM_HeightAt);

// The same answer without the cell lookup: every part of the base ground
// and of every placed cell is probed.
void BM_HeightBruteForce(benchmark::State& state) {
  const LoadedGround& g = loaded();
  std::size_t i = 0;
  for (auto _ : state) {
    const fw::Vec3 p = g.points[i++ & 511];
    float h = -0.041f;
    if (auto base = ground_probe(g.ground.ground_parts, p)) h = base->height;
    for (const auto& [key, cell] : g.ground.ground_cells)
      if (auto hit = ground_probe(cell.parts, p); hit && hit->height > h) h = hit->height;
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HeightBruteForce);

fs::path largest_district() {
  fs::path best;
  std::uintmax_t size = 0;
  for (const auto& e : fs::directory_iterator(KELVO_CITY_ASSETS)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("district-v22-", 0) == 0 && e.file_size() > size) {
      size = e.file_size();
      best = e.path();
    }
  }
  return best;
}

void BM_LoadLargestDistrict(benchmark::State& state) {
  const fs::path p = largest_district();
  const CityMeshFileRole role = city_mesh_file_role(p.filename().string());
  for (auto _ : state) {
    const auto bytes = read_file(p);
    auto parsed = parse_city_mesh(bytes, role);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(p.filename().string() + ", " + std::to_string(fs::file_size(p)) + " bytes");
}
BENCHMARK(BM_LoadLargestDistrict);

void BM_ReadLargestDistrict(benchmark::State& state) {
  const fs::path p = largest_district();
  for (auto _ : state) benchmark::DoNotOptimize(read_file(p));
}
BENCHMARK(BM_ReadLargestDistrict);

void BM_WorldBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      fw::App app;
      fw::AssetPlugin plugin;
      plugin.file_path = KELVO_CITY_ASSETS;
      app.add_plugins(std::move(plugin));
      fw::init_asset<fw::Image>(app);
      fw::init_asset<fw::Mesh>(app);
      fw::init_asset<CityMesh>(app);
      fw::register_asset_loader(app, CityMeshLoader{});
      state.ResumeTiming();
      fw::run_system_once(app.world(), fw::system("build", &build_world));
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetLabel("goal: within 80 ms");
}
BENCHMARK(BM_WorldBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::game::world
