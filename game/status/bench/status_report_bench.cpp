// The status report over a city-sized fixture world: building and writing
// a whole report, the writer against nlohmann-json's dump of the same tree,
// and the cost of a frame between reports.

#include <benchmark/benchmark.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "../tests/status_fixtures.hpp"

namespace {

using kelvo::game::hud::JsonValue;
using namespace kelvo::game::status;

// 118 cells, 3,301 districts, 5 car centres, 200 lights, 64 probes.
StatusInputs city_world(const kelvo::game::vehicle::VehicleChoices& choices) {
  // DriveInputs refers to the vehicle choices by raw pointer, so the caller keeps choices alive
  // for as long as the inputs are used.
  StatusInputs in = testing::empty_world(choices);
  in.startup.start_ready = true;
  in.startup.cells_ready = 100;
  in.startup.cell_entries = 118;
  in.startup.total_cells = 118;
  in.startup.detail_cells = 117;
  in.startup.districts_ready = 3000;
  in.startup.total_districts = 3301;
  in.startup.district_cells = 1081;
  in.startup.district_bytes = 812345678;
  in.camera.translation = {35.0f, 1.69f, -22.0f};
  // A unit quaternion for a turn about the y axis: 0.6631² + 0.7485² is about 1.
  in.camera.rotation = {0.0f, 0.6631355f, 0.0f, 0.7484994f};
  // 1.029744 rad is 59 degrees.
  in.camera.perspective = PerspectiveRead{.vertical_fov_rad = 1.029744f, .far = 580.0f};
  in.quality.adapter = "Software Rasterizer Adapter";
  in.quality.reason = "pressure_step";
  in.quality.frame_ms = 16.6f;
  const char* ids[] = {"squareGarage", "northYard", "riversideWorks", "eastDepot", "bazaarCorner"};
  for (int i = 0; i < 5; ++i) {
    in.drive.car_centres.push_back({.id = ids[i],
                                    .at = {100.0f * static_cast<float>(i), -20.0f},
                                    .translation = {100.0f * static_cast<float>(i), 0.0f, -20.0f}});
  }
  for (int i = 0; i < 100; ++i) {
    // Intensities cycle through 0, 9000 and 18000, so the list mixes dark and lit lights; the
    // window lights alternate 0 and 120.
    in.scene.street_lights.push_back(static_cast<float>(i % 3) * 9000.0f);
    in.scene.window_lights.push_back(static_cast<float>(i % 2) * 120.0f);
  }
  in.scene.probes.assign(64, {0.2f, 0.7f, 0.1f, 0.9f});
  in.scene.probe_intensity = 1.0f;
  in.scene.clock = kelvo::game::SkyClock(1110);
  in.character.roster.assign(20, "character");
  return in;
}

// Rebuilds the report tree node by node, recursing into arrays and objects, so both writers are
// timed on the same content. A default nlohmann object sorts its keys, so the order in the text
// can differ while the values match.
nlohmann::json to_nlohmann(const JsonValue& v) {
  return v.visit([](const auto& x) -> nlohmann::json {
    using T = std::decay_t<decltype(x)>;
    // if constexpr compiles just the branch that fits each alternative; the last branch relies on
    // json's converting constructors for the remaining types.
    if constexpr (std::is_same_v<T, std::monostate>) {
      return nullptr;
    } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : x) a.push_back(to_nlohmann(e));
      return a;
    } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : x) o[k] = to_nlohmann(e);
      return o;
    } else {
      return x;
    }
  });
}

void BM_BuildAndWriteFullReport(benchmark::State& state) {
  const auto choices = testing::two_models();
  const StatusInputs in = city_world(choices);
  std::string out;
  for (auto _ : state) {
    // Inside the loop, so building the tree counts along with writing it; the inputs are made once
    // beforehand.
    const JsonValue report = build_status(in, {}, true);
    // clear normally keeps the string's capacity, so later rounds reuse memory already allocated.
    out.clear();
    report.dump_to(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BuildAndWriteFullReport);

void BM_WriteReport(benchmark::State& state) {
  const auto choices = testing::two_models();
  // Built before the loop, so just the writing is timed.
  const JsonValue report = build_status(city_world(choices), {}, true);
  std::string out;
  for (auto _ : state) {
    out.clear();
    report.dump_to(out);
    benchmark::DoNotOptimize(out.data());
  }
  // The tree does not change, so the length of the last output stands for each iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteReport);

// Reference: nlohmann-json writing the same tree.
void BM_NlohmannDumpSameTree(benchmark::State& state) {
  const auto choices = testing::two_models();
  const nlohmann::json tree = to_nlohmann(build_status(city_world(choices), {}, true));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // dump returns a new string each round, so its allocation is part of the time, unlike the
    // reused buffer in BM_WriteReport.
    const std::string out = tree.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NlohmannDumpSameTree);

// A frame between reports: gate read, ground probe, clock comparison.
void BM_FrameBetweenReports(benchmark::State& state) {
  std::atomic<std::uint8_t> gate{1};
  StartupInputs startup;
  // startup holds just the address, so gate has to outlive it.
  startup.gate = &gate;
  startup.start_ready = true;
  startup.clear_around = [](const fw::Vec3& p) { return p.x > 0.0f; };
  WardrobeRead wardrobe;
  // now starts at 0 and gains 1/60 a round, so reaching 1.0e9 would take about 6e10 rounds: the
  // next report stays out of reach while the loop runs.
  ReportClock clock{.next_secs = 1.0e9};
  bool first = false;
  double now = 0.0;
  for (auto _ : state) {
    const StartupReadiness r = advance_startup_gate(startup, wardrobe);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(take_report_slot(clock, now, first));
    now += 1.0 / 60.0;
  }
}
BENCHMARK(BM_FrameBetweenReports);

}  // namespace
