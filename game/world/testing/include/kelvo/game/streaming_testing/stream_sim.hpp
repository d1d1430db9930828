#pragma once
// A deterministic streaming simulator for tests: a small synthetic city, a
// test asset source with per-name delays and failures, a real-time clock
// that only moves when the test says so, scripted view-focus paths, and
// upload acknowledgements sent through the render world's real channel.
//
//   StreamSim sim(SyntheticCity::grid({-2, -2, 2, 2}, {}));
//   sim.app().add_systems(fw::Update{}, fw::system("kelvo::world::stream_ground", &world::stream_ground));
//   sim.set_focus({35, 0, -22});
//   sim.run(30);                 // 30 frames of 1/60 s
//   sim.acknowledge_awaiting();  // the renderer uploaded everything placed
//
// Determinism: loads run on the calling thread and finish in the next
// frame's asset step; a delayed name's mesh is held back from the store
// until the clock reaches its request time plus the delay (the asset
// server still counts it loaded, which the streaming systems never ask:
// they look for the mesh in the store and for a failed load state).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fw/app/app.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/vec3.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/records/tile_catalog.hpp"
#include "kelvo/game/world/city_ground.hpp"
#include "kelvo/game/world/city_travel.hpp"
#include "kelvo/game/world/ground_streaming.hpp"

namespace kelvo::game::streaming_testing {

using engine::residency::WorldCellId;
using world::DistrictAsset;
using world::RawCell;
using world::TileAsset;

// Inclusive ranges of cell keys.
struct CellRange {
  int x0 = 0, z0 = 0, x1 = -1, z1 = -1;
};

struct CityOptions {
  std::uint64_t cell_bytes = 200000;      // catalog bytes of each ground cell
  std::uint64_t district_bytes = 4 << 20;  // of each district
  bool cell_details = true;                // every ground cell has a detail tile
  std::uint64_t cell_detail_bytes = 300000;
  bool district_details = true;
  std::uint64_t district_detail_bytes = 400000;
  int district_parts = 3;  // part meshes per district file
};

// A synthetic city: the ground grid, the districts, and the bytes of every
// named file. Every mesh file is a real city-mesh file: flat squares at
// height 0 over its cell (a road part first), so the ground queries hit it.
struct SyntheticCity {
  double ground_cell_size = 48.0;
  float district_cell_size = 320.0f;
  std::vector<RawCell> cells;
  std::vector<DistrictAsset> districts;
  std::string ground_asset = "ground.ksp";
  std::map<std::string, std::vector<std::byte>> files;
  // Names not in `files` are read from this folder when it is set.
  std::optional<std::filesystem::path> root;

  // The game's own catalogs, with the city files of the generated asset
  // folder `root`.
  static SyntheticCity builtin(std::filesystem::path root);

  // Ground cells over `cells` and districts over `districts` (cells of the
  // district grid), named "cell_x_z.ksp", "detail_x_z.ksp",
  // "district-x_z.ksp" and "district-detail-x_z.ksp".
  static SyntheticCity grid(CellRange cells, CellRange districts, const CityOptions& options = {});

  // The district index text the world build reads.
  std::string district_index_text() const;
};

// The ground plan restated over every catalog cell, for comparison with
// the planner: each cell is tested against every region with the ledger's
// hysteresis, scored, and the whole list sorted; none when the selection
// would exceed the index's result limit.
std::optional<std::vector<WorldCellId>> brute_force_ground_plan(const world::CityGround& ground,
                                                                 const world::GroundPlanInputs& in);

// A city-mesh file of flat squares over [x0, x1] x [z0, z1]: `parts` parts,
// the first of kind 4, the rest of kind 2; with `district` set, wrapped with
// one collision record.
std::vector<std::byte> flat_city_mesh(float x0, float z0, float x1, float z1, int parts, bool district);

// What the asset source serves. Shared with the source, so a test may
// change delays and failures while the simulation runs.
struct TestAssets {
  struct Request {
    std::string name;
    double time = 0.0;  // the simulated clock when the load was asked for
  };
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::byte>> files;
  std::map<std::string, double> delays;  // seconds from request to the mesh in the store
  std::set<std::string> failures;        // reads of these names fail
  std::optional<std::filesystem::path> root;  // other names come from here
  std::vector<Request> requests;
  double now = 0.0;

  void set_delay(const std::string& name, double seconds);
  void set_failing(const std::string& name, bool failing);
  // Loads asked for `name` so far.
  std::size_t request_count(const std::string& name) const;
  std::vector<Request> request_log() const;
};

// A view-focus path: key points in time, linearly joined; the velocity is
// the segment's slope (0 after the last key).
struct FocusPath {
  struct Key {
    double time = 0.0;
    fw::Vec3 position{};
  };
  std::vector<Key> keys;

  // Moves from `from` at `velocity` for `seconds`.
  static FocusPath line(fw::Vec3 from, fw::Vec3 velocity, double seconds);
  fw::Vec3 position_at(double t) const;
  fw::Vec3 velocity_at(double t) const;
};

struct SimOptions {
  engine::QualityProfile tier = engine::QualityProfile::Ultra;
  double frame_seconds = 1.0 / 60.0;
  // Starts the base ground mesh load, as the world build does.
  bool request_ground = true;
};

class StreamSim {
public:
  explicit StreamSim(SyntheticCity city, SimOptions options = {});
  ~StreamSim();
  StreamSim(const StreamSim&) = delete;
  StreamSim& operator=(const StreamSim&) = delete;

  fw::App& app() { return *app_; }
  fw::World& world();
  world::CityGround& ground();
  TestAssets& assets() { return *assets_; }
  const SyntheticCity& city() const { return city_; }

  // The simulated real-time clock, in seconds.
  double now() const;
  // One frame: the clock moves by `seconds` (default the frame time), the
  // path (when one is followed) sets the focus, then the app updates and the
  // frame checks run.
  void step(std::optional<double> seconds = std::nullopt);
  void run(int frames);
  // Runs frames until `done` holds (checked after each), at most `limit`;
  // true when it held.
  bool run_until(const std::function<bool()>& done, int limit = 2000);

  void set_focus(fw::Vec3 position, fw::Vec3 velocity = {});
  void follow(FocusPath path);  // from the current clock on
  void stop_following();

  // Quality: a fixed tier, or automatic with pressure steps.
  void set_tier(engine::QualityProfile tier);
  void set_pressure_steps(std::uint8_t steps);
  void set_automatic(engine::QualityProfile discovered);
  void set_low_end_device(bool low_end);
  void set_view_range(std::uint16_t range);
  void set_startup_stage(std::uint8_t stage);
  void set_travel(std::optional<fw::Vec3> target);
  void set_travel_job_stage(std::optional<std::uint8_t> stage);

  // Sends an acknowledgement through the render world's channel.
  void acknowledge(fw::Entity entity);
  // Acknowledges every entity that waits for its upload and was not
  // acknowledged before (what the renderer would do once it uploaded all).
  std::size_t acknowledge_awaiting();
  // Acknowledges after every frame from now on.
  void auto_acknowledge(bool on) { auto_ack_ = on; }
  std::vector<fw::Entity> awaiting() ;

  // Called after every frame (after automatic acknowledgements).
  void on_frame(std::function<void(StreamSim&)> check) { checks_.push_back(std::move(check)); }
  std::uint64_t frame() const { return frame_; }

private:
  SyntheticCity city_;
  SimOptions options_;
  std::shared_ptr<TestAssets> assets_;
  std::unique_ptr<fw::App> app_;
  std::optional<FocusPath> path_;
  double path_start_ = 0.0;
  bool auto_ack_ = false;
  std::set<fw::Entity> acknowledged_;
  std::vector<std::function<void(StreamSim&)>> checks_;
  std::uint64_t frame_ = 0;
};

}  // namespace kelvo::game::streaming_testing
