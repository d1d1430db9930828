// The read-out of a mapped screenshot: the transfer buffer's bytes copied
// out, the rows unpadded and the image built (screenshot_from_mapped)
// against a plain loop copying each row out of the padded bytes into a new
// vector, in the same run. Goal at 1920 x 1080 x 4 bytes: at most 1.2x.
// 1920 x 4 bytes is a whole number of 256-byte pitches, so there the rows
// come tight; 1180 x 800 (the game's window) has padded rows and is shown
// beside it.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_readout.hpp"

namespace kelvo::render::screenshot {
namespace {

std::vector<std::byte> padded_bytes(std::uint32_t w, std::uint32_t h) {
  std::vector<std::byte> out(padded_row_bytes(w, 4) * h);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 31u);
  return out;
}

void read_out(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::byte> mapped = padded_bytes(w, h);
  for (auto _ : state) {
    fw::Image image = screenshot_from_mapped(mapped, w, h, 4, fw::TextureFormat::Bgra8UnormSrgb);
    benchmark::DoNotOptimize(image.data->data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{w} * h * 4);
}
BENCHMARK(read_out)->Args({1920, 1080})->Args({1180, 800})->Unit(benchmark::kMicrosecond);

void plain_row_copy(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::byte> mapped = padded_bytes(w, h);
  const std::size_t row = std::size_t{w} * 4, pitch = padded_row_bytes(w, 4);
  for (auto _ : state) {
    std::vector<std::uint8_t> out(row * h);
    for (std::uint32_t y = 0; y < h; ++y) std::memcpy(out.data() + y * row, mapped.data() + y * pitch, row);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{w} * h * 4);
}
BENCHMARK(plain_row_copy)->Args({1920, 1080})->Args({1180, 800})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render::screenshot
