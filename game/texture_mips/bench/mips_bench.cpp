// A full chain for the largest baked-pack image (1024 x 1024, alpha
// weighted) and a pattern texture (64 x 64, plain).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kelvo/game/texture_mips/mips.hpp"

namespace {

using kelvo::game::texture_mips::generate_mips;

// The byte pattern varies from texel to texel, so both the table lookups and the alpha weights see
// mixed values.
void run(benchmark::State& state, std::uint32_t size, bool weighted) {
  std::vector<std::uint8_t> level0(static_cast<std::size_t>(size) * size * 4);
  for (std::size_t i = 0; i < level0.size(); ++i) level0[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  std::vector<std::uint8_t> buf;
  for (auto _ : state) {
    // generate_mips appends to its buffer, so each pass must start again from a bare level 0. This
    // copy is inside the timed loop and counts towards the result.
    buf = level0;
    benchmark::DoNotOptimize(generate_mips(buf, size, size, weighted));
  }
  // Counts level 0 texels alone, 1048576 per pass for the large image.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * size * size);
}

void BM_Mips1024AlphaWeighted(benchmark::State& state) { run(state, 1024, true); }
void BM_Mips64Plain(benchmark::State& state) { run(state, 64, false); }
BENCHMARK(BM_Mips1024AlphaWeighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mips64Plain)->Unit(benchmark::kMicrosecond);

}  // namespace
