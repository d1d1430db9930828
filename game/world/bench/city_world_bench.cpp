// The city world over the generated assets: the whole world build, ground
// heights on a loaded 3 x 3 neighbourhood against a brute-force probe of
// every loaded triangle, loading the largest district against reading its
// bytes, and one driving frame of the player's car on that ground (an empty
// fake physics world) against the 28 ground heights the frame asks for.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/vehicle/car_collision.hpp"
#include "kelvo/game/vehicle/car_dynamics.hpp"
#include "kelvo/game/vehicle_testing/car_spec_fixture.hpp"
#include "kelvo/game/vehicle_testing/car_world_fake.hpp"
#include "kelvo/game/world/city_ground_view.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/part_entities.hpp"
#include "kelvo/game/world/world_build.hpp"

namespace kelvo::game::world {
namespace {

namespace fs = std::filesystem;

// Opened in binary so that no byte is translated. The size comes from the end position, so the
// path must name a file that opens.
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
  // The search structures are built here, so the timed queries don't pay for them on their first
  // probe.
  for (const RayPart& p : parts) p.mesh->build_search();
  return parts;
}

// The generated ground with the 3 x 3 cells around the start point placed;
// queries go to the start cell.
struct LoadedGround {
  CityGround ground;
  std::vector<fw::Vec3> points;
  LoadedGround() {
    GameCatalog c = read_game_catalog_or_stop(builtin::world_catalog_json());
    ground = build_city_ground(c, builtin::district_catalog_json(), rivers::RiverMap{});
    ground.ground_parts = parts_of("ground-v11.ksp");
    // With 48-unit cells the start point (35, -22) falls in cell (0, -1), so the loops visit x
    // from -1 to 1 and z from -2 to 0. Cells without a catalog entry are skipped.
    const WorldCellId start = ground_cell_of(START_POINT.x, START_POINT.z, ground.ground_cell_size);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dz = -1; dz <= 1; ++dz) {
        const auto it = ground.ground_catalog.find({start.x + dx, start.z + dz});
        if (it != ground.ground_catalog.end())
          ground.ground_cells[it->first] = GroundCell{parts_of(it->second.base.asset), fw::Entity(), true};
      }
    // The fixed seed gives each run the same points. Within 10 units of the start, x spans 25 to
    // 45 and z -32 to -12, which stays inside the one cell.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (int i = 0; i < 512; ++i) points.push_back({START_POINT.x + u(rng), 0.0f, START_POINT.z + u(rng)});
  }
};

// Built on the first call and then shared read-only. The benchmarks call it before their loops, so
// loading is not timed.
const LoadedGround& loaded() {
  static const LoadedGround g;
  return g;
}

void BM_HeightAt(benchmark::State& state) {
  const LoadedGround& g = loaded();
  std::size_t i = 0;
  for (auto _ : state) {
    // There are 512 points, a power of two, so the mask wraps the index without a division.
    benchmark::DoNotOptimize(g.ground.height_at(g.points[i++ & 511]));
  }
}
BENCHMARK(BM_HeightAt);

// A car rolling at 15 m/s across the start cell, restarted every 100 frames
// so it stays on loaded ground.
struct DrivingCar {
  vehicle::VehicleSpec spec = vehicle::testing::test_car();
  vehicle::DriveDynamics dynamics;
  fw::Vec3 position{};
  float yaw = 0.3f;
  int frames = 0;
  // The yaw is kept, so a restarted car sets off in the direction it last had. 100 frames at 15
  // m/s cover about 25 units, less than one cell side, so the car can't leave the 3 x 3 block.
  void restart(const CityGround& ground) {
    dynamics = {};
    dynamics.velocity = vehicle::forward_axis(yaw) * 15.0f;
    position = START_POINT;
    position.y = ground.height_at(START_POINT) + 0.61f;
    frames = 0;
  }
};

void BM_DrivingFrame(benchmark::State& state) {
  const LoadedGround& g = loaded();
  const CityGroundView view(g.ground);
  const vehicle::testing::FakeCarWorld world;
  DrivingCar car;
  car.restart(g.ground);
  const float dt = 1.0f / 60.0f;
  for (auto _ : state) {
    // The restart is timed as well, but adds just one height query per 100 frames.
    if (++car.frames == 100) car.restart(g.ground);
    const vehicle::DriveStepResult step =
        vehicle::drive_step(car.dynamics, car.spec, car.yaw, 0.05f, vehicle::DriveControls{0.5f}, dt);
    fw::Vec3 velocity = step.velocity;
    const vehicle::MoveResult moved = vehicle::move_and_collide(&world, car.spec, view, car.dynamics, car.position,
                                                                car.yaw, step.yaw, velocity, dt);
    // The yaw comes from the move and not from the drive step, as the collision has the last word
    // on it; the slip and suspension steps below need this final value.
    car.yaw = moved.yaw;
    fw::Vec3 v = moved.velocity;
    benchmark::DoNotOptimize(vehicle::slip_state(car.dynamics, car.yaw, v, car.spec.wheelbase));
    car.position += moved.moved;
    vehicle::update_suspension(car.dynamics, car.spec, view, car.position, car.yaw, 0.05f, 0.0f, 0.0f, dt);
    // The suspension has just set the body height for the new x and z. Writing it back gives the
    // next frame's move its starting height, with the same 0.61 offset as in restart().
    car.position.y = car.dynamics.body.body_height + 0.61f;
  }
}
BENCHMARK(BM_DrivingFrame);

// The reference: the 28 ground heights of one frame (seven per wheel) at the
// same places.
void BM_DrivingFrameHeights(benchmark::State& state) {
  const LoadedGround& g = loaded();
  DrivingCar car;
  car.restart(g.ground);
  const float radius = car.spec.radius;
  for (auto _ : state) {
    if (++car.frames == 100) car.restart(g.ground);
    // 15 m/s over 1/60 s is 0.25 units, the step of the driving frame without its physics.
    car.position += vehicle::forward_axis(car.yaw) * 0.25f;
    for (const auto& w : car.spec.wheels) {
      const fw::Vec3 c = car.position + fw::Quat::from_rotation_y(car.yaw) * fw::Vec3{w.at[0], 0.0f, w.at[2]};
      const fw::Vec3 f = vehicle::forward_axis(car.yaw);
      const fw::Vec3 r = vehicle::side_axis(car.yaw) * (0.29f * car.spec.tuning.tire_width);
      // Seven points per wheel: the centre, one to each side, and two pairs fore and aft at 0.34
      // and 0.61 of the radius.
      for (const fw::Vec3 p : {c, c + r, c - r, c + f * (0.34f * radius), c - f * (0.34f * radius),
                               c + f * (0.61f * radius), c - f * (0.61f * radius)}) {
        benchmark::DoNotOptimize(g.ground.height_at(p));
      }
    }
  }
}
BENCHMARK(BM_DrivingFrameHeights);

// The nearest crossing of the downward probe with any triangle of a part,
// tested one triangle at a time (no bounds, no tree): its height and
// normal y, turned up.
std::optional<std::pair<float, float>> brute_part(const impact_surfaces::PartSurfaceMesh& m, fw::Vec3 o, float reach) {
  std::optional<std::pair<float, float>> best;
  const auto& pos = m.positions();
  for (const auto& t : m.triangles()) {
    const fw::Vec3 a = pos[t[0]], b = pos[t[1]], c = pos[t[2]];
    // Vertical ray: barycentric test in x-z, then the plane's height.
    const float d = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
    // d is twice the signed area of the triangle seen from above. Zero means it stands upright or
    // is degenerate, and the divisions below would fail.
    if (d == 0.0f) continue;
    // u and v are the weights of b and c; dividing by the signed d makes either winding work. With
    // a (0, 0), b (2, 0), c (0, 2) in x-z and the probe at (0.5, 1), d is 4, u 0.25 and v 0.5:
    // inside, as the sum is 0.75. Points on an edge count.
    const float u = ((o.x - a.x) * (c.z - a.z) - (c.x - a.x) * (o.z - a.z)) / d;
    const float v = ((b.x - a.x) * (o.z - a.z) - (o.x - a.x) * (b.z - a.z)) / d;
    if (u < 0.0f || v < 0.0f || u + v > 1.0f) continue;
    const float y = a.y + u * (b.y - a.y) + v * (c.y - a.y);
    const float dist = o.y - y;
    // Crossings above the origin or beyond the reach are dropped, and at equal distance the
    // earlier triangle stays.
    if (dist < 0.0f || dist > reach || (best && dist >= o.y - best->first)) continue;
    const fw::Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
    const fw::Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    // The absolute value turns the normal up whatever the winding: 1 is level ground, near 0 a
    // wall. The slope limit is left to the caller, so a steep nearest triangle hides a flatter one
    // below it in the same part.
    best = std::pair{y, std::fabs(n.y) / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z)};
  }
  return best;
}

// The same answer by brute force: every triangle of the base ground and of
// every placed cell.
void BM_HeightBruteForce(benchmark::State& state) {
  const LoadedGround& g = loaded();
  std::size_t i = 0;
  auto probe = [](const RayParts& parts, fw::Vec3 p) {
    std::optional<float> best;
    // The same ray as ground_probe. For the stored points y is 0, so it starts at 0.35 and ends at
    // -0.80.
    const fw::Vec3 o{p.x, std::fmax(p.y + 0.28f, 0.35f), p.z};
    for (const RayPart& part : parts)
      if (auto hit = brute_part(*part.mesh, o, 1.15f); hit && hit->second > 0.4f && !(best && *best > hit->first))
        best = hit->first;
    return best;
  };
  for (auto _ : state) {
    const fw::Vec3 p = g.points[i++ & 511];
    // The height when nothing is hit. A base hit replaces it even if lower, while a cell hit
    // counts only if it is higher than what is there.
    float h = -0.041f;
    if (auto base = probe(g.ground.ground_parts, p)) h = *base;
    for (const auto& [key, cell] : g.ground.ground_cells)
      if (auto hit = probe(cell.parts, p); hit && *hit > h) h = *hit;
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_HeightBruteForce);

fs::path largest_district() {
  fs::path best;
  // Starting from zero passes over empty files, and among equal sizes the first one listed stays.
  // With no match the returned path is empty.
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
    // Read anew in each pass, so the time holds reading, parsing and freeing both results. After
    // the first pass the system's file cache usually supplies the bytes.
    const auto bytes = read_file(p);
    auto parsed = parse_city_mesh(bytes, role);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetLabel(p.filename().string() + ", " + std::to_string(fs::file_size(p)) + " bytes");
}
BENCHMARK(BM_LoadLargestDistrict);

// Parsing alone, the bytes read once before.
void BM_ParseLargestDistrict(benchmark::State& state) {
  const fs::path p = largest_district();
  const CityMeshFileRole role = city_mesh_file_role(p.filename().string());
  // Kept outside the loop, so the gap between this benchmark and the loading one is roughly the
  // cost of the read.
  const auto bytes = read_file(p);
  for (auto _ : state) {
    auto parsed = parse_city_mesh(bytes, role);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseLargestDistrict);

void BM_ReadLargestDistrict(benchmark::State& state) {
  const fs::path p = largest_district();
  for (auto _ : state) benchmark::DoNotOptimize(read_file(p));
}
BENCHMARK(BM_ReadLargestDistrict);

void BM_WorldBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The inner scope destroys the app while the timer is paused, so neither set-up nor teardown
      // counts.
      fw::App app;
      app.add_plugins(fw::TaskPoolPlugin{});
      fw::AssetPlugin plugin;
      plugin.file_path = KELVO_CITY_ASSETS;
      app.add_plugins(std::move(plugin));
      fw::init_asset<fw::Image>(app);
      fw::init_asset<fw::Mesh>(app);
      fw::init_asset<CityMesh>(app);
      // The asset types and the loader have to be registered before the build runs, as it works
      // with city-mesh handles.
      fw::register_asset_loader(app, CityMeshLoader{});
      state.ResumeTiming();
      fw::run_system_once(app.world(), fw::system("build", &build_world));
      state.PauseTiming();
    }
    // The timer must be running again when the iteration ends, because the next one begins by
    // pausing it.
    state.ResumeTiming();
  }
  state.SetLabel("goal: within 80 ms");
}
// Shown in milliseconds, to be read directly against the goal in the label.
BENCHMARK(BM_WorldBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::game::world
