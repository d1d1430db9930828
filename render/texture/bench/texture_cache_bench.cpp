// A texture cache hit against creating the texture and its view, as a miss
// does. Both drop nothing inside the timed loop except the created objects.

#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <optional>

#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::render {
namespace {

struct Gpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> dq = std::move(
      *adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  RenderDevice device{dq.first};
  gpu_api::TextureDescriptor descriptor{.label = "main_texture_a",
                                        .size = {64, 64, 1},
                                        .format = gpu_core::TextureFormat::Rgba16Float,
                                        .usage = gpu_core::texture_usage::RENDER_ATTACHMENT |
                                                 gpu_core::texture_usage::TEXTURE_BINDING};
};

void BM_TextureCacheHit(benchmark::State& state) {
  Gpu g;
  TextureCache cache;
  (void)cache.get(g.device, g.descriptor);
  for (auto _ : state) {
    cache.update();  // frees the entry for this frame's request
    benchmark::DoNotOptimize(cache.get(g.device, g.descriptor));
  }
}

void BM_TextureCreate(benchmark::State& state) {
  Gpu g;
  for (auto _ : state) {
    Texture texture = g.device.create_texture(g.descriptor);
    benchmark::DoNotOptimize(CachedTexture{texture, create_view(texture)});
  }
}

BENCHMARK(BM_TextureCacheHit);
BENCHMARK(BM_TextureCreate);

}  // namespace
}  // namespace kelvo::render
