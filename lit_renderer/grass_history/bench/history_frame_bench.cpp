// What the committed grass history adds to a frame with 64 legacy sources,
// on this run's GPU device (KELVO_GPU_TEST_BACKEND=vulkan: lavapipe, where
// the gathers execute). Both frames sway the 64 meshes of 64 blades each
// (their vertices rewritten in place, as the game's fixture does), submit
// and wait for the device; BM_GrassHistoryFrame/1 also prepares the history
// (admission, this frame's own copy, the prior-frame binding, the
// interleaved-copy gather, its submission and retention). The frame here
// is the grass part of a frame only, so the ratio is an upper bound of the
// whole frame's. Goal: /1 at most 1.5 times /0. The counter
// "prepare_cpu_us" is the render thread's time in prepare_grass_history_frame
// per frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "../tests/grass_meshes.hpp"
#include "kelvo/gpu_api/gpu_api.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"
#include "kelvo/lit_renderer/grass_history/prepare.hpp"
#include "kelvo/render/mesh/render_mesh.hpp"

namespace kelvo::lit_renderer::grass_history {
namespace {

constexpr std::uint32_t SOURCES = 64;
constexpr std::uint32_t BLADES = 64;

struct Gpu {
  gpu_api::Instance instance = gpu_api::Instance::from_core(gpu_core::testing::make_test_core());
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> pair = std::move(
      *adapter.request_device(gpu_core::DeviceDescriptor{"grass history bench device", adapter.features(), adapter.limits()})
           .poll());
  render::RenderDevice device{pair.first};
  render::RenderQueue queue{pair.second};

  void wait() {
    (void)queue.queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)device.device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }
};

struct GrassFrames {
  Gpu gpu;
  render::MeshAllocator allocator{true, gpu_core::buffer_usage::STORAGE};
  render::MeshLayouts layouts;
  std::unordered_map<render::MeshId, render::RenderMesh> meshes;
  HistoryState state;
  ExtractedHistory extracted;
  render::ExtractedView view;
  render_passes::PreviousViewData previous{};
  FrameSwitches switches;
  std::uint32_t frame = 0;

  GrassFrames() {
    view.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, 0.1f);
    view.world_from_view = fw::GlobalTransform::from_xyz(0.0f, 1.0f, 5.0f);
    view.viewport = render::ViewRect{0, 0, 256, 256};
    switches.write_receipts = false;
    std::vector<std::pair<render::MeshId, fw::Mesh>> pending;
    for (std::uint32_t slot = 1; slot <= SOURCES; ++slot) {
      const render::MeshId id(fw::AssetIndex{slot, 0});
      fw::Mesh mesh = testing::blade_mesh(BLADES, static_cast<float>(slot));
      meshes.emplace(id, render::RenderMesh::prepare(mesh, *layouts.interned));
      extracted.sources.push_back(ExtractedGrassSource{
          fw::Entity::from_raw(slot, 0), std::make_shared<const std::vector<std::uint32_t>>(*mesh.indices()->as_u32()), 0,
          slot, id, fw::Mat4::IDENTITY});
      pending.emplace_back(id, std::move(mesh));
    }
    allocator.allocate_meshes(pending, render::MeshAllocatorSettings{}, gpu.device, gpu.queue, layouts);
  }

  // The fixture's sway: every source's blades rewritten in place.
  void sway() {
    const float sway = 0.05f * std::sin(0.1f * static_cast<float>(frame));
    for (const ExtractedGrassSource& s : extracted.sources) {
      const std::vector<std::byte> bytes =
          testing::blade_mesh(BLADES, static_cast<float>(s.slot), sway).get_vertex_buffer_data();
      const render::SlabSlice slice = *allocator.mesh_vertex_slice(s.mesh);
      gpu.queue.queue.write_buffer(slice.buffer->object, std::uint64_t{slice.start} * meshes.at(s.mesh).layout->array_stride,
                                   bytes);
    }
  }

  // Returns the time spent preparing the history (0 without it).
  double run(bool history) {
    ++frame;
    sway();
    double prepare_s = 0.0;
    if (history) {
      extracted.frame = frame;
      HistoryViewInput input;
      input.view = fw::Entity::from_raw(900, 0);
      input.main_entity = fw::Entity::from_raw(901, 0);
      input.extracted = &view;
      input.previous = frame > 1 ? &previous : nullptr;
      const HistoryViewInput views[] = {input};
      auto lookup = [this](render::MeshId id) {
        GrassMeshLookup l;
        l.mesh = &meshes.at(id);
        l.vertex = allocator.mesh_vertex_slice(id);
        l.index = allocator.mesh_index_slice(id);
        return l;
      };
      const auto start = std::chrono::steady_clock::now();
      prepare_grass_history_frame(state, PrepareInputs{gpu.device, gpu.queue, extracted, lookup, views, nullptr, switches});
      prepare_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      previous.clip_from_world = view_clip_from_world(view.world_from_view.to_matrix(), view.clip_from_view);
    }
    gpu.wait();
    return prepare_s;
  }
};

void BM_GrassHistoryFrame(benchmark::State& state) {
  const bool history = state.range(0) != 0;
  GrassFrames g;
  for (int i = 0; i < 4; ++i) (void)g.run(history);  // the binding is in steady state from the second frame
  double prepare_s = 0.0;
  for (auto _ : state) prepare_s += g.run(history);
  state.counters["prepare_cpu_us"] = 1e6 * prepare_s / static_cast<double>(state.iterations());
  if (history) state.counters["bound_frames"] = static_cast<double>(g.state.bound_frames);
}
BENCHMARK(BM_GrassHistoryFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::lit_renderer::grass_history
