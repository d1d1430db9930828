// Decode throughput of the loaders against the plain library calls on the
// same 2048 x 2048 files, in the same run. Report the ratio
// loader / plain; the loader's checks should cost at most 10%.

#include <benchmark/benchmark.h>

#include <png.h>

#include "../tests/fixtures.hpp"
#include "fw/image_io/decode.hpp"
#include "fw/image_io/ktx2.hpp"

namespace {

// At four channels a decoded picture is 2048 * 2048 * 4 = 16,777,216 bytes, well inside the
// default max_decoded_bytes and max_dimension used below.
constexpr std::uint32_t SIDE = 2048;

// A picture-like texture: smooth gradients with some fine detail, so
// neither codec sees only flat areas.
std::vector<std::uint8_t> picture(int channels) {
  std::vector<std::uint8_t> px(std::size_t(SIDE) * SIDE * channels);
  // A fixed seed gives the same texels on each run, so timings of separate runs stay comparable.
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < SIDE; ++y)
    for (std::uint32_t x = 0; x < SIDE; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top three bits give noise of 0 to 7, shared by all channels of a texel.
      const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 29);
      // Each channel has its own slope along x, and the cast wraps at 256. For c = 1, x = 800, y =
      // 160 the sum is 200 + 20 + noise, so 220 to 227.
      for (int c = 0; c < channels; ++c)
        px[(std::size_t(y) * SIDE + x) * channels + c] =
            static_cast<std::uint8_t>(((x * (c + 1)) >> 3) + ((y * (3 - c % 3)) >> 4) + noise);
    }
  return px;
}

const std::vector<std::uint8_t>& png_file() {
  // Built on the first call and kept; the benchmarks call this before their loop, so encoding is
  // not timed.
  static const std::vector<std::uint8_t> file = [] {
    const auto px = picture(4);
    std::vector<std::vector<std::uint8_t>> rows(SIDE);
    for (std::uint32_t y = 0; y < SIDE; ++y)
      rows[y].assign(px.begin() + std::ptrdiff_t(y) * SIDE * 4, px.begin() + std::ptrdiff_t(y + 1) * SIDE * 4);
    fixtures::PngSpec s;
    s.width = SIDE;
    s.height = SIDE;
    return fixtures::encode_png(s, rows);
  }();
  return file;
}

const std::vector<std::uint8_t>& jpeg_file() {
  static const std::vector<std::uint8_t> file =
      fixtures::encode_jpeg({.width = SIDE, .height = SIDE, .components = 3, .quality = 90}, picture(3));
  return file;
}

const std::vector<std::uint8_t>& ktx2_file() {
  static const std::vector<std::uint8_t> file = [] {
    fw::Image img;
    img.texture_descriptor.format = fw::TextureFormat::Rgba8Unorm;
    img.texture_descriptor.size = {SIDE, SIDE, 1};
    img.data = picture(4);
    return fw::encode_ktx2(img, {.zstd_level = 9}).value();
  }();
  return file;
}

void BM_PngLoader(benchmark::State& state) {
  const auto& f = png_file();
  // Freeing the returned image falls inside the timed loop, as freeing the output vector does in
  // the plain version.
  for (auto _ : state) benchmark::DoNotOptimize(fw::decode_png(f, {}));
  state.SetBytesProcessed(state.iterations() * std::int64_t(SIDE) * SIDE * 4);
}

// libpng's simplified API straight to RGBA: the least any caller does.
void BM_PngPlainLibpng(benchmark::State& state) {
  const auto& f = png_file();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, f.data(), f.size());
    // Set after the header is read, because begin_read fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which derives the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    // A stride of 0 means tightly packed rows; the call also releases what begin_read allocated.
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(SIDE) * SIDE * 4);
}

void BM_JpegLoader(benchmark::State& state) {
  const auto& f = jpeg_file();
  for (auto _ : state) benchmark::DoNotOptimize(fw::decode_jpeg(f, {}));
  // Counts four bytes a texel though the file has three components, because the loader writes
  // RGBA.
  state.SetBytesProcessed(state.iterations() * std::int64_t(SIDE) * SIDE * 4);
}

void BM_JpegPlainLibjpeg(benchmark::State& state) {
  const auto& f = jpeg_file();
  for (auto _ : state) benchmark::DoNotOptimize(fixtures::reference_jpeg_rgba(f));
  state.SetBytesProcessed(state.iterations() * std::int64_t(SIDE) * SIDE * 4);
}

// Decoded bytes per second of a Zstandard-supercompressed level.
void BM_Ktx2ZstdLevel(benchmark::State& state) {
  const auto& f = ktx2_file();
  for (auto _ : state) benchmark::DoNotOptimize(fw::decode_ktx2(f, {}));
  // Counts the decoded level, not the bytes of the compressed file.
  state.SetBytesProcessed(state.iterations() * std::int64_t(SIDE) * SIDE * 4);
}

BENCHMARK(BM_PngLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngPlainLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLoader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegPlainLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ktx2ZstdLevel)->Unit(benchmark::kMillisecond);

}  // namespace
