// Bindless material allocation: 10,000 materials over 64 shared textures,
// samplers and buffers into slabs of 2048 resources, against a plain
// reference that only pushes the same bindings into a list; and an in-place
// plain-data update against a bare copy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kelvo/render/material_bind_groups/material_bind_group_allocator.hpp"

namespace kelvo::render {
namespace {

using K = BindlessResourceKind;

// Members are initialised in declaration order and each is built from the one before: instance,
// adapter, device and queue, then the RenderDevice. Reordering them would read an unbuilt member.
// Each request is polled once and dereferenced, so it must be ready at once.
struct BenchGpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> dq = std::move(
      *adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  RenderDevice device{dq.first};
  std::vector<TextureView> textures;
  std::vector<Sampler> samplers;
  BenchGpu() {
    for (int i = 0; i < 64; ++i) {
      gpu_api::TextureDescriptor d;
      d.size = {1, 1, 1};
      d.format = gpu_core::TextureFormat::Rgba8Unorm;
      d.usage = gpu_core::texture_usage::TEXTURE_BINDING;
      textures.push_back(create_view(device.create_texture(d)));
      samplers.push_back(device.create_sampler({}));
    }
  }
};

// The positions in resources, 0 for data, 1 for the texture and 2 for the sampler, are the binding
// numbers that material() uses. Change both together.
MaterialBindlessDescriptor descriptor() {
  MaterialBindlessDescriptor d;
  d.resources = {K::DataBuffer, K::Texture2d, K::SamplerFiltering};
  d.buffers = {BindlessBufferSpec{64, 10, 0}};
  d.index_tables = {BindlessIndexTableSpec{0, 3, 0}};
  return d;
}

// Contents depend on i alone. The fill byte keeps the low eight bits and the views wrap at 64, so
// material 200 holds bytes of 200 and uses texture and sampler 8.
UnpreparedBindGroup material(const BenchGpu& g, int i) {
  UnpreparedBindGroup m;
  m.data.assign(64, std::byte(i));
  m.bindings.push_back({0, binding::Data{0, 64, {}}});
  m.bindings.push_back({1, binding::TextureViewResource{gpu_core::TextureViewDimension::D2, g.textures[i % 64]}});
  m.bindings.push_back({2, binding::SamplerResource{SamplerBindingType::Filtering, g.samplers[i % 64]}});
  return m;
}

constexpr int MATERIALS = 10000;

void BM_Allocate10000Materials(benchmark::State& state) {
  BenchGpu g;
  for (auto _ : state) {
    // Allocation moves the materials away, so each iteration needs a new set and an empty
    // allocator. Both are made with the clock stopped.
    state.PauseTiming();
    std::vector<UnpreparedBindGroup> ms;
    for (int i = 0; i < MATERIALS; ++i) ms.push_back(material(g, i));
    auto a = std::make_unique<MaterialBindlessAllocator>(g.device, "bench", descriptor(), BindGroupLayoutDescriptor{}, 2048);
    state.ResumeTiming();
    for (auto& m : ms) benchmark::DoNotOptimize(a->allocate_unprepared(std::move(m)));
    state.PauseTiming();
    // Destroys the allocator with the clock stopped, so releasing its slabs is not measured.
    a.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Allocate10000Materials)->Unit(benchmark::kMillisecond);

void BM_Allocate10000Reference(benchmark::State& state) {
  BenchGpu g;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<UnpreparedBindGroup> ms;
    for (int i = 0; i < MATERIALS; ++i) ms.push_back(material(g, i));
    // Left without a reserve, so the growth of the list is part of the reference time.
    std::vector<UnpreparedBindGroup> kept;
    state.ResumeTiming();
    for (auto& m : ms) kept.push_back(std::move(m));
    benchmark::DoNotOptimize(kept.data());
  }
}
BENCHMARK(BM_Allocate10000Reference)->Unit(benchmark::kMillisecond);

void BM_InPlaceUpdate(benchmark::State& state) {
  BenchGpu g;
  MaterialBindlessAllocator a(g.device, "bench", descriptor(), BindGroupLayoutDescriptor{}, 2048);
  std::vector<MaterialBindingId> ids;
  for (int i = 0; i < 256; ++i) ids.push_back(*a.allocate_unprepared(material(g, i)));
  std::vector<UnpreparedBindGroup> updates;
  // Update k is built from the same index as material k, so it has the same texture, sampler and
  // data size as the binding it is applied to.
  for (int i = 0; i < 256; ++i) updates.push_back(material(g, i));
  std::size_t i = 0;
  for (auto _ : state) {
    // Wraps at 256, the number of ids, so iteration 256 starts again at 0. The mask works only
    // while that number is a power of two.
    const std::size_t k = (i++) & 255;
    benchmark::DoNotOptimize(a.try_update_in_place(ids[k], updates[k]));
  }
}
BENCHMARK(BM_InPlaceUpdate);

void BM_InPlaceReferenceCopy(benchmark::State& state) {
  // Room for 256 blocks of 64 bytes, visited in the same wrapping order as the updates above:
  // iteration 257 writes at offset 64.
  std::vector<std::byte> dst(256 * 64), src(64, std::byte{3});
  std::size_t i = 0;
  for (auto _ : state) {
    std::memcpy(dst.data() + ((i++) & 255) * 64, src.data(), 64);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_InPlaceReferenceCopy);

}  // namespace
}  // namespace kelvo::render
