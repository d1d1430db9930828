// Start-up cost of the built-in tonemapping tables: decoding the three KTX2
// files into images (setup_tonemapping_lut_image) against plain libzstd
// decompression of the same level data into a buffer of the decoded size,
// in the same run. Report the ratio tables / plain; the container parsing,
// checks and image set-up should cost at most 20% over the decompression.

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "fw/image_io/ktx2.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"

namespace {

using kelvo::render_passes::BuiltinLut;

constexpr BuiltinLut TABLES[] = {BuiltinLut::BlenderFilmic, BuiltinLut::Agx, BuiltinLut::TonyMcMapface};

std::uint64_t read64(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

void BM_tonemapping_tables_decode(benchmark::State& state) {
  for (auto _ : state) {
    for (BuiltinLut t : TABLES) {
      fw::Image image = kelvo::render_passes::setup_tonemapping_lut_image(kelvo::render_passes::builtin_lut_bytes(t),
                                                                          fw::ImageFormat::Ktx2);
      benchmark::DoNotOptimize(image.data->data());
    }
  }
}
BENCHMARK(BM_tonemapping_tables_decode)->Unit(benchmark::kMicrosecond);

// The same level data through ZSTD_decompress alone, into a fresh buffer of
// the level's size each time (the image allocates its data too).
void BM_tonemapping_tables_plain_zstd(benchmark::State& state) {
  struct Level {
    std::span<const std::uint8_t> frame;
    std::size_t raw = 0;
  };
  std::vector<Level> levels;
  for (BuiltinLut t : TABLES) {
    const auto bytes = kelvo::render_passes::builtin_lut_bytes(t);
    const std::uint64_t offset = read64(bytes, 80), length = read64(bytes, 88), raw = read64(bytes, 96);
    levels.push_back({bytes.subspan(offset, length), static_cast<std::size_t>(raw)});
  }
  for (auto _ : state) {
    for (const Level& l : levels) {
      std::vector<std::uint8_t> out(l.raw);
      const std::size_t n = ZSTD_decompress(out.data(), out.size(), l.frame.data(), l.frame.size());
      if (ZSTD_isError(n) || n != l.raw) state.SkipWithError("decompression failed");
      benchmark::DoNotOptimize(out.data());
    }
  }
}
BENCHMARK(BM_tonemapping_tables_plain_zstd)->Unit(benchmark::kMicrosecond);

}  // namespace
