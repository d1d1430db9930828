// A frame's worth of bind groups (300 groups of five buffer bindings, as the
// game's mesh preprocessing asks for) made again every frame, the previous
// frame's released, against the same descriptors answered by a
// BindGroupReuse. Reports the thread's allocations per frame of each.

#include <benchmark/benchmark.h>

#include <vector>

#include "fw/testing/counting_allocator.hpp"
#include "kelvo/render/render_resource/bind_group_reuse.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"

namespace kelvo::render {
namespace {

constexpr int GROUPS = 300;
constexpr std::uint32_t BINDINGS = 5;

// Members initialise in declaration order and each uses earlier ones, so the order must stay. The
// descriptors point into this object, which therefore must not be copied or moved once built.
struct GroupsGpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  // Polled once and unwrapped directly, so setup relies on the request being complete at the first
  // poll.
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> dq = std::move(
      *adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  RenderDevice device{dq.first};
  gpu_api::BindGroupLayout layout = [this] {
    gpu_core::BindGroupLayoutDescriptor d{"five_storage", {}};
    for (std::uint32_t b = 0; b < BINDINGS; ++b)
      d.entries.push_back({b, shader_stage::COMPUTE, gpu_core::BindingKind::ReadOnlyStorageBuffer, false, std::nullopt});
    return dq.first.create_bind_group_layout(d);
  }();
  std::vector<Buffer> buffers;
  std::vector<gpu_api::BindGroupDescriptor> descriptors;

  GroupsGpu() {
    instance.core().set_call_log_limit(0);
    // Group g uses buffers g to g + 4, so the last group, 299, reaches buffer 303 and 304 are
    // needed.
    for (int i = 0; i < GROUPS + 4; ++i)
      buffers.push_back(device.create_buffer({"b", 4096, gpu_core::buffer_usage::STORAGE, false}));
    for (int g = 0; g < GROUPS; ++g) {
      gpu_api::BindGroupDescriptor d;
      d.label = "bin unpacking indexed bind group";
      d.layout = &layout;
      // Binding b covers 256 bytes from 256 * b, so binding 4 ends at byte 1280 of 4096. The
      // stored addresses stay valid because the buffer vector is already full and does not grow
      // again.
      for (std::uint32_t b = 0; b < BINDINGS; ++b)
        d.entries.push_back({b, {gpu_api::BufferBinding{&buffers[std::size_t(g) + b].object, 256 * b, 256}}});
      descriptors.push_back(std::move(d));
    }
  }
};

void made_every_frame(benchmark::State& state) {
  GroupsGpu gpu;
  std::vector<BindGroup> frame;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = fw::testing::thread_allocation_count;
    // Built while the previous frame's groups are still held, so two sets are alive until the move
    // below. The vector's own allocation is counted too.
    std::vector<BindGroup> next;
    next.reserve(GROUPS);
    for (const auto& d : gpu.descriptors) next.push_back(gpu.device.create_bind_group(d));
    frame = std::move(next);  // the previous frame's groups go here
    allocations += fw::testing::thread_allocation_count - before;
  }
  state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(made_every_frame)->Unit(benchmark::kMicrosecond);

void answered_by_the_reuse(benchmark::State& state) {
  GroupsGpu gpu;
  BindGroupReuse reuse;
  std::vector<BindGroup> frame;
  frame.reserve(GROUPS);
  // Two untimed frames let the reuse see each descriptor before measuring, so first-time creation
  // stays out of the allocation count.
  for (int warm = 0; warm < 2; ++warm) {
    for (const auto& d : gpu.descriptors) (void)reuse.get(gpu.device, d);
    reuse.end_frame();
  }
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = fw::testing::thread_allocation_count;
    // Drops the last frame's groups but keeps the reserved capacity, so the 300 pushes do not
    // allocate for the vector itself.
    frame.clear();
    for (const auto& d : gpu.descriptors) frame.push_back(reuse.get(gpu.device, d));
    // Closes the frame after its last request, inside the counted region, so the reuse's
    // bookkeeping is part of the reported cost.
    reuse.end_frame();
    allocations += fw::testing::thread_allocation_count - before;
  }
  state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
  state.counters["made"] = double(reuse.made());
}
BENCHMARK(answered_by_the_reuse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render
