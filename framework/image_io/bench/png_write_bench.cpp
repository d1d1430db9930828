// PNG output: write_png of a 1920 x 1080 sRGB RGBA picture (a screenshot's
// size) against libpng called directly with the same settings (zlib level
// 6, the sRGB chunk, default filters) writing the same file through stdio,
// in the same run. Goal: write_png at most 1.1x the direct call; what the
// goal allows for is the writer's checks, its in-memory output and the
// atomic file write (temporary file, rename).

#include <benchmark/benchmark.h>

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "fw/image_io/png_writer.hpp"

namespace {

constexpr std::uint32_t W = 1920, H = 1080;

// Gradients with some fine noise, so deflate sees neither flat areas only
// nor pure noise.
std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> px(std::size_t(W) * H * 4);
  std::uint32_t seed = 777;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint8_t noise = static_cast<std::uint8_t>(seed >> 29);
      std::uint8_t* p = &px[(std::size_t(y) * W + x) * 4];
      p[0] = static_cast<std::uint8_t>((x >> 3) + noise);
      p[1] = static_cast<std::uint8_t>((y >> 2) + noise);
      p[2] = static_cast<std::uint8_t>(((x + y) >> 4) + noise);
      p[3] = 255;
    }
  return px;
}

std::filesystem::path out_path(const char* name) { return std::filesystem::temp_directory_path() / name; }

void write_png_1920x1080(benchmark::State& state) {
  const fw::Image image = fw::Image::create({W, H, 1}, fw::TextureDimension::D2, picture(),
                                            fw::TextureFormat::Rgba8UnormSrgb, fw::RenderAssetUsages::all());
  const std::filesystem::path path = out_path("kelvo_png_write_bench_writer.png");
  for (auto _ : state) {
    auto r = fw::write_png(image, path);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  std::filesystem::remove(path);
}
BENCHMARK(write_png_1920x1080)->Unit(benchmark::kMillisecond);

// No object with a destructor below the setjmp.
bool direct_write(std::FILE* file, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void libpng_directly_1920x1080(benchmark::State& state) {
  std::vector<std::uint8_t> px = picture();
  std::vector<png_bytep> rows(H);
  for (std::uint32_t y = 0; y < H; ++y) rows[y] = px.data() + std::size_t(y) * W * 4;
  const std::filesystem::path path = out_path("kelvo_png_write_bench_direct.png");
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      state.SkipWithError("cannot open the output file");
      break;
    }
    const bool ok = direct_write(file, rows.data());
    std::fclose(file);
    if (!ok) state.SkipWithError("libpng stopped");
  }
  std::filesystem::remove(path);
}
BENCHMARK(libpng_directly_1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace
