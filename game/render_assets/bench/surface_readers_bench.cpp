// Per-call cost of the surface readers over a million prepared inputs,
// against a plain loop that only loads the same inputs (the floor any
// reader pays).

#include <benchmark/benchmark.h>

#include <bit>
#include <random>
#include <vector>

#include "kelvo/game/render_assets/surface_frame.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::render_assets {
namespace {

constexpr std::size_t COUNT = 1'000'000;

// Builds `COUNT` records of five little-endian words, 20 bytes each. The fixed seed gives both
// benchmarks that use them the same bytes.
std::vector<std::uint8_t> records() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::uint8_t> out;
  out.reserve(COUNT * 20);
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::size_t i = 0; i < COUNT; ++i) {
    put(std::bit_cast<std::uint32_t>(unit(rng)));
    put(std::bit_cast<std::uint32_t>(unit(rng)));
    put(std::bit_cast<std::uint32_t>(unit(rng) * 0.99f));
    put(std::bit_cast<std::uint32_t>(1.0f + 2.0f * unit(rng)));
    // The three parts share no bits: 0..16 from bit 8 up, 0..9 in bits 1 to 4, and random bits 0
    // and 7. For example 16, 9 and 0x81 give 0x1093.
    put((rng() % 17) << 8 | (rng() % 10) << 1 | (rng() & 0x81));
  }
  return out;
}

void BM_read_surface_response(benchmark::State& state) {
  const auto bytes = records();
  for (auto _ : state) {
    ByteCursor cursor(bytes.data(), bytes.size());
    std::size_t accepted = 0;
    // Counting the accepted records uses every result, so the calls cannot be dropped as dead
    // code.
    for (std::size_t i = 0; i < COUNT; ++i) accepted += read_surface_response(cursor, 0.5f, 0.25f, true).has_value();
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * COUNT));
}
BENCHMARK(BM_read_surface_response)->Unit(benchmark::kMillisecond);

void BM_reference_sum_of_records(benchmark::State& state) {
  const auto bytes = records();
  for (auto _ : state) {
    ByteCursor cursor(bytes.data(), bytes.size());
    std::uint32_t sum = 0;
    // Five words make one record. The reads are dereferenced unchecked, which relies on `records`
    // having written exactly `COUNT * 20` bytes; the unsigned sum may wrap.
    for (std::size_t i = 0; i < COUNT * 5; ++i) sum += *cursor.read_u32();
    benchmark::DoNotOptimize(sum);
  }
  // Counted in records, not words, so the rate compares directly with the reader's.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * COUNT));
}
BENCHMARK(BM_reference_sum_of_records)->Unit(benchmark::kMillisecond);

// One prepared call: the arguments of `procedural_surface_frame`, drawn before timing starts.
struct FrameInput {
  std::uint32_t kind;
  fw::Vec3 position;
  fw::Vec3 normal;
};

std::vector<FrameInput> frame_inputs() {
  static constexpr std::uint32_t kinds[] = {1, 2, 4, 6, 7, 8, 9, 10, 11, 19, 21, 22};
  std::mt19937 rng(5);
  std::normal_distribution<float> gauss;
  // The decoder calls part by part, so one kind runs over many points; the
  // normals stay random (the worst case for the steep/flat branch).
  std::vector<FrameInput> out(COUNT);
  for (std::size_t i = 0; i < COUNT; ++i) {
    // The kind changes every 4096 inputs: 0 to 4095 use kind 1, the next block kind 2, and the
    // twelve start again at input 49,152. The normals are not unit length.
    out[i] = {kinds[(i / 4096) % std::size(kinds)], {100 * gauss(rng), 10 * gauss(rng), 100 * gauss(rng)},
              {gauss(rng), gauss(rng), gauss(rng)}};
  }
  return out;
}

void BM_procedural_surface_frame(benchmark::State& state) {
  const auto inputs = frame_inputs();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const FrameInput& in : inputs) {
      const auto f = procedural_surface_frame(in.kind, in.position, in.normal);
      // The result is read without a check, so the table of kinds may hold only those for which a
      // frame comes back. Adding both figures to the sum keeps the work from being optimised away.
      sum += f->uv.x + f->tangent.w;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * COUNT));
}
BENCHMARK(BM_procedural_surface_frame)->Unit(benchmark::kMillisecond);

// Reference: normalising the normal and one dot product per input, the
// least a projection does.
void BM_reference_normalise_and_project(benchmark::State& state) {
  const auto inputs = frame_inputs();
  for (auto _ : state) {
    float sum = 0.0f;
    // Uses the same inputs as the frame benchmark, so the difference between the two is the cost
    // beyond this minimum.
    for (const FrameInput& in : inputs) sum += in.normal.normalize().dot(in.position);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * COUNT));
}
BENCHMARK(BM_reference_normalise_and_project)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::game::render_assets
