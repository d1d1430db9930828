// The GPU batching's build jobs: one 256-byte record and one dispatch per
// indexed batch range. prepare_indirect_parameters_build_jobs over 10,000
// ranges of one phase and one view against a plain loop filling the same
// records into a vector (goal: at most 1.5x). The dispatch list it also
// keeps per view and phase is the difference the goal allows for.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fw/ecs/world.hpp"
#include "kelvo/render/core/gpu_preprocessing.hpp"
#include "kelvo/render/render_resource/indirect_parameters.hpp"

namespace kelvo::render {
namespace {

constexpr std::uint32_t RANGES = 10'000;

struct PhaseMarker {};

std::vector<IndirectBatchRange> ranges() {
  std::vector<IndirectBatchRange> out;
  out.reserve(RANGES);
  for (std::uint32_t i = 0; i < RANGES; ++i) out.push_back({i * 4, i * 4 + 1 + i % 4});
  return out;
}

void build_jobs_for_10000_ranges(benchmark::State& state) {
  fw::World render;
  render.insert_resource(IndirectParametersBuildJobs{});
  render.insert_resource(IndirectParametersBuildDispatches{});
  IndirectParametersBufferMap map;
  const RetainedViewEntity view{fw::Entity::from_raw(7, 1), std::nullopt, 0};
  map.phases.emplace(fw::TypeId::of<PhaseMarker>(), PhaseIndirectParametersBuffers{})
      .first->second.indexed.ranges[view] = ranges();
  render.insert_resource(std::move(map));
  for (auto _ : state) {
    prepare_indirect_parameters_build_jobs(render);
    benchmark::DoNotOptimize(render.resource<IndirectParametersBuildJobs>().jobs.size());
  }
}
BENCHMARK(build_jobs_for_10000_ranges)->Unit(benchmark::kMicrosecond);

void plain_loop_of_10000_records(benchmark::State& state) {
  const std::vector<IndirectBatchRange> input = ranges();
  std::vector<IndirectParametersBuildJob> jobs;
  for (auto _ : state) {
    jobs.clear();
    for (const IndirectBatchRange& range : input) {
      IndirectParametersBuildJob job;
      job.first_batch_index = range.first;
      job.last_batch_index = range.last;
      jobs.push_back(job);
    }
    benchmark::DoNotOptimize(jobs.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(plain_loop_of_10000_records)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render
