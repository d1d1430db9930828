// The cost of going through the core on the Vulkan back end, against the
// same work recorded with raw Vulkan calls on the same device objects:
// N draws (one pipeline, one vertex buffer)
// or N dispatches in one pass, recorded, submitted and waited for. Both
// sides run the same device work, so the ratio is the core's recording and
// submission overhead. Also: a 1920x1080 clear, copy to a buffer and mapped
// read-back through the core. The core runs with its call log on (its
// default) and off: a log line per draw is most of what the log costs.

#include <benchmark/benchmark.h>

#include <cstring>

#include "device.hpp"
#include "executor.hpp"
#include "instance.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"
#include "native_objects.hpp"
#include "resources.hpp"

namespace kelvo::gpu_core::vulkan {
namespace {

// SPIR-V of a WGSL source through the core's translator.
std::vector<std::uint32_t> spirv_of(const char* wgsl) {
  // The source must translate under the default DeviceCaps and lower to SPIR-V, as both results
  // are used straight away.
  auto module = wgsl::translate(wgsl, wgsl::DeviceCaps{});
  return *wgsl::to_spirv(*module, {});
}

// Passes the position through as clip coordinates, so vertex values run from -1 to 1 and no
// uniform is needed.
constexpr const char* FLAT_VS = "@vertex fn vs_flat(@location(0) p: vec2<f32>) -> @builtin(position) vec4<f32> { return vec4<f32>(p, 0.0, 1.0); }";
constexpr const char* FLAT_FS = "@fragment fn fs_flat() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }";
// A plain read, add and write of one shared word, not an atomic. One workgroup is one invocation,
// so the count is right only if each dispatch sees the write of the one before.
constexpr const char* TICK_CS = "@group(0) @binding(0) var<storage, read_write> counter: u32;\n@compute @workgroup_size(1) fn tick() { counter = counter + 1u; }";
constexpr std::uint32_t SIZE = 64;

// A core on the Vulkan back end with a flat-colour render pipeline and a
// one-invocation compute pipeline.
struct CoreSide {
  std::shared_ptr<Core> core;
  DeviceId device;
  QueueId queue;
  TextureId target;
  TextureViewId view;
  BufferId vertices, counter;
  RenderPipelineId draw_pipeline;
  ComputePipelineId tick_pipeline;
  BindGroupId tick_group;

  // `call_log`: the core's call log on (its default) or off.
  explicit CoreSide(bool call_log = true) {
    core = create_vulkan_core();
    // A limit of 0 turns the log off. It is set ahead of the set-up calls, so those are not logged
    // either.
    if (!call_log) core->set_call_log_limit(0);
    AdapterId a = core->request_adapter({}).value();
    auto dq = core->adapter_request_device(a, DeviceDescriptor{"bench", core->adapter_features(a), core->adapter_limits(a)});
    device = dq->first;
    queue = dq->second;
    TextureDescriptor td;
    td.size = {SIZE, SIZE, 1};
    td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    target = core->device_create_texture(device, td).id;
    view = core->texture_create_view(target, {}).id;
    // Corners (-1, -1), (1, -1) and (0, 1): a triangle over half the target's area. The raw side
    // draws the same one, so both rasterise the same pixels.
    const float tri[6] = {-1, -1, 1, -1, 0, 1};
    // 3 vertices * 2 floats * 4 bytes = 24. COPY_DST is needed for the queue write that fills the
    // buffer; that write runs with the first submission, which is the warm-up's.
    vertices = core->device_create_buffer(device, BufferDescriptor{"v", 24, buffer_usage::VERTEX | buffer_usage::COPY_DST, false}).id;
    (void)core->queue_write_buffer(queue, vertices, 0, std::as_bytes(std::span(tri)));
    PipelineLayoutId pl = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"flat", {}, 0}).id;
    RenderPipelineDescriptor rp;
    rp.layout = pl;
    rp.vertex = ProgrammableStage{core->device_create_shader_module(device, {"", FLAT_VS}).id};
    rp.fragment = ProgrammableStage{core->device_create_shader_module(device, {"", FLAT_FS}).id};
    // Stride 8 is one Float32x2, read from offset 0 into @location(0) of vs_flat.
    rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
    rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
    draw_pipeline = core->device_create_render_pipeline(device, rp).id;

    // The shader uses 4 of the 256 bytes; the raw side makes its counter the same size.
    counter = core->device_create_buffer(device, BufferDescriptor{"c", 256, buffer_usage::STORAGE, false}).id;
    BindGroupLayoutId bgl = core->device_create_bind_group_layout(device, {"tick", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer}}}).id;
    BindGroupDescriptor bd{"tick", bgl, {}};
    bd.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{counter}}}});
    tick_group = core->device_create_bind_group(device, bd).id;
    PipelineLayoutId cpl = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"tick", {bgl}, 0}).id;
    tick_pipeline = core->device_create_compute_pipeline(
        device, ComputePipelineDescriptor{"tick", cpl, ProgrammableStage{core->device_create_shader_module(device, {"", TICK_CS}).id}}).id;
  }

  // Common tail of each measured call. The encoder and command buffer ids are dropped every time,
  // so that objects do not pile up over many iterations.
  void submit(CommandEncoderId e) {
    auto [cb, err] = core->command_encoder_finish(e, "");
    (void)core->queue_submit(queue, std::span(&cb, 1));
    core->command_buffer_drop(cb);
    core->command_encoder_drop(e);
    // Submission does not wait: wait here, as the raw side does.
    (void)core->device_poll(device, PollRequest{true, std::nullopt, std::nullopt});
    // Keeps log lines from carrying over from one iteration to the next.
    core->clear_call_log();
  }

  // Not inlined, so an instruction count can be taken per call.
  [[gnu::noinline]] void draws(int n) {
    using Op = PassCommand::Op;
    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    RenderPassDescriptor pd;
    // Load keeps the earlier contents, so no clear is added to the work; the raw side loads as
    // well.
    pd.color_attachments.push_back(ColorAttachment{view, std::nullopt, std::nullopt, LoadOpKind::Load});
    auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
    (void)core->render_pass_record(pass, PassCommand{Op::SetPipeline, draw_pipeline.raw});
    (void)core->render_pass_record(pass, PassCommand{Op::SetVertexBuffer, vertices.raw, 0, {0, 0, 24}});
    // Pipeline and vertex buffer are set once above, so for a large n the recording time is mostly
    // that of the draw command itself.
    for (int i = 0; i < n; ++i) (void)core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {3, 1, 0, 0}});
    (void)core->render_pass_end(pass);
    submit(e);
  }

  // Raises the counter by n, as each dispatch runs one invocation of tick().
  [[gnu::noinline]] void dispatches(int n) {
    using Op = PassCommand::Op;
    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"ticks"});
    (void)core->compute_pass_record(pass, PassCommand{Op::SetPipeline, tick_pipeline.raw});
    (void)core->compute_pass_record(pass, PassCommand{Op::SetBindGroup, tick_group.raw, 0, {0}});
    for (int i = 0; i < n; ++i) (void)core->compute_pass_record(pass, PassCommand{Op::Dispatch, 0, 0, {1, 1, 1}});
    (void)core->compute_pass_end(pass);
    submit(e);
  }
};

// The same objects made directly on a Vulkan device, recorded by hand.
struct RawSide {
  // Declared first, so this reference to the device is released after the other members.
  std::shared_ptr<Device> device;
  std::shared_ptr<VulkanImage> image;
  HostTextureLayout layout;
  NativeHandle view, draw_layout, draw_pipeline, set_layout, tick_layout, tick_pipeline, group, vs, fs, cs;
  std::shared_ptr<VulkanBuffer> vertices, counter;
  std::unique_ptr<StagingArena> staging;

  // Makes by hand what CoreSide asks of the core, with the same target size, triangle, shaders and
  // counter size. The order follows need: image before view, shaders and layouts before pipelines,
  // set layout and counter before the bind group.
  RawSide() {
    std::string why;
    auto instance = Instance::shared(false, why);
    // Takes the first physical device, so there must be at least one.
    device = Device::open(instance, instance->physical_devices().front(), why);
    staging = std::make_unique<StagingArena>(device);
    TextureDescriptor td;
    td.size = {SIZE, SIZE, 1};
    td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    layout = host_texture_layout(td);
    image = VulkanImage::create(device, layout);
    view = make_view(device, *image, NativeViewDesc{});
    // Has to run before the first draw: draws() names VK_IMAGE_LAYOUT_GENERAL and loads the old
    // contents without a transition of its own, so the image must be in that layout by then.
    device->run_now([&](VkCommandBuffer cmd) { prepare_image(*device, cmd, *image, *staging); });
    vertices = VulkanBuffer::create(device, 24, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    const float tri[6] = {-1, -1, 1, -1, 0, 1};
    // Written straight into the buffer's mapped bytes, where the core side goes through a queue
    // write.
    std::memcpy(vertices->bytes().data(), tri, 24);
    vs = make_shader(device, spirv_of(FLAT_VS));
    fs = make_shader(device, spirv_of(FLAT_FS));
    cs = make_shader(device, spirv_of(TICK_CS));
    draw_layout = make_pipeline_layout(device, {}, 0);
    RenderPipelineDescriptor rp;
    rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
    rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
    draw_pipeline = *make_render_pipeline(device, VK_NULL_HANDLE,
                                          NativeRenderPipeline{draw_layout.get(), &rp, NativeStage{vs.get(), "vs_flat"}, NativeStage{fs.get(), "fs_flat"}});
    set_layout = make_set_layout(device, BindGroupLayoutDescriptor{"tick", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer}}});
    NativeObject* sets[] = {set_layout.get()};
    tick_layout = make_pipeline_layout(device, sets, 0);
    tick_pipeline = *make_compute_pipeline(device, VK_NULL_HANDLE, NativeComputePipeline{tick_layout.get(), NativeStage{cs.get(), "tick"}});
    counter = VulkanBuffer::create(device, 256, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    // Binding 0 covers the whole counter: offset 0, 256 bytes.
    NativeBinding b{0, BindingKind::StorageBuffer, {BufferTarget{counter.get(), 0}}, {256}, {}, {}};
    group = make_bind_group(device, set_layout.get(), std::span(&b, 1));
  }

  // Makes earlier writes visible to the commands that follow. ALL_COMMANDS on both sides means the
  // caller need not know which stage wrote, at the price of letting no work overlap across the
  // barrier.
  static void barrier(const DeviceFunctions& f, VkCommandBuffer cmd) {
    VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    m.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    f.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0, nullptr, 0, nullptr);
  }

  [[gnu::noinline]] void draws(int n) {
    const DeviceFunctions& f = device->fns();
    auto* p = static_cast<VulkanPipeline*>(draw_pipeline.get());
    device->run_now([&](VkCommandBuffer cmd) {
      VkRenderingAttachmentInfo a{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
      a.imageView = static_cast<VulkanView*>(view.get())->view;
      a.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
      info.renderArea = VkRect2D{{0, 0}, {SIZE, SIZE}};
      info.layerCount = 1;
      info.colorAttachmentCount = 1;
      info.pColorAttachments = &a;
      // The load op reads what earlier draws left in the target, so those writes must be visible
      // before rendering begins.
      barrier(f, cmd);
      f.vkCmdBeginRendering(cmd, &info);
      // A negative height starting from the bottom edge flips the image, as clip-space y points
      // down in Vulkan and up in WebGPU. The row is 32 - 32 * y: the apex at y = 1 lands on row 0,
      // the base at y = -1 on row 64.
      VkViewport vp{0, static_cast<float>(SIZE), static_cast<float>(SIZE), -static_cast<float>(SIZE), 0, 1};
      f.vkCmdSetViewport(cmd, 0, 1, &vp);
      VkRect2D sc{{0, 0}, {SIZE, SIZE}};
      f.vkCmdSetScissor(cmd, 0, 1, &sc);
      // Zero blend constants and a zero stencil reference, like the full-size scissor above, are
      // the state a WebGPU pass starts with.
      const float zero[4] = {0, 0, 0, 0};
      f.vkCmdSetBlendConstants(cmd, zero);
      f.vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
      f.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
      VkBuffer vb = vertices->handle();
      VkDeviceSize off = 0;
      f.vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &off);
      for (int i = 0; i < n; ++i) f.vkCmdDraw(cmd, 3, 1, 0, 0);
      f.vkCmdEndRendering(cmd);
      barrier(f, cmd);
    });
  }

  [[gnu::noinline]] void dispatches(int n) {
    const DeviceFunctions& f = device->fns();
    auto* p = static_cast<VulkanPipeline*>(tick_pipeline.get());
    VkDescriptorSet set = static_cast<VulkanBindGroup*>(group.get())->set;
    device->run_now([&](VkCommandBuffer cmd) {
      f.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
      f.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->layout, 0, 1, &set, 0, nullptr);
      for (int i = 0; i < n; ++i) {
        f.vkCmdDispatch(cmd, 1, 1, 1);
        // tick() reads what the dispatch before it wrote. Without the barrier two dispatches could
        // read the same value, and n = 2 might add 1 instead of 2. Its cost is part of the time
        // measured per dispatch.
        barrier(f, cmd);
      }
    });
  }
};

// Building the objects stays outside the timed loop. Items are iterations times N, so 50
// iterations at N = 1000 count as 50000 draws in the reported rate.
void BM_CoreDraws(benchmark::State& state) {
  CoreSide s;
  s.draws(static_cast<int>(state.range(0)));  // warm: first-use staging space and driver state
  for (auto _ : state) s.draws(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Same N and same loop shape as BM_CoreDraws, so the two times can be divided to get the core's
// overhead.
void BM_RawVulkanDraws(benchmark::State& state) {
  RawSide s;
  s.draws(static_cast<int>(state.range(0)));  // warm: first-use staging space and driver state
  for (auto _ : state) s.draws(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Passing false turns the call log off; the gap to BM_CoreDraws is what the log costs.
void BM_CoreDrawsNoCallLog(benchmark::State& state) {
  CoreSide s(false);
  s.draws(static_cast<int>(state.range(0)));  // warm: first-use staging space and driver state
  for (auto _ : state) s.draws(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_CoreDispatches(benchmark::State& state) {
  CoreSide s;
  s.dispatches(static_cast<int>(state.range(0)));  // warm: first-use staging space and driver state
  for (auto _ : state) s.dispatches(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_CoreDispatchesNoCallLog(benchmark::State& state) {
  CoreSide s(false);
  s.dispatches(static_cast<int>(state.range(0)));  // warm: first-use staging space and driver state
  for (auto _ : state) s.dispatches(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Baseline for both core dispatch benchmarks; its time includes one barrier per dispatch.
void BM_RawVulkanDispatches(benchmark::State& state) {
  RawSide s;
  s.dispatches(static_cast<int>(state.range(0)));  // warm: first-use staging space and driver state
  for (auto _ : state) s.dispatches(static_cast<int>(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// N = 1 shows the fixed cost of a submission, N = 1000 the cost per command. If they took 20 and
// 120 microseconds, a draw would cost about (120 - 20) / 999, or 0.1.
BENCHMARK(BM_CoreDraws)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreDrawsNoCallLog)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawVulkanDraws)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreDispatches)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CoreDispatchesNoCallLog)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawVulkanDispatches)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Clear a 1920x1080 target, copy it to a buffer, map and read the buffer.
void BM_FullHdClearCopyReadBack(benchmark::State& state) {
  CoreSide s;
  TextureDescriptor td;
  td.size = {1920, 1080, 1};
  td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
  TextureId t = s.core->device_create_texture(s.device, td).id;
  TextureViewId v = s.core->texture_create_view(t, {}).id;
  // A row is 1920 * 4 = 7680 bytes, which is 30 * 256, so the copy needs no row padding. The whole
  // image is 7680 * 1080 = 8294400 bytes.
  const std::uint64_t bytes = 1920ull * 4 * 1080;
  BufferId out = s.core->device_create_buffer(s.device, BufferDescriptor{"out", bytes, buffer_usage::COPY_DST | buffer_usage::MAP_READ, false}).id;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    CommandEncoderId e = s.core->device_create_command_encoder(s.device, {}).id;
    RenderPassDescriptor pd;
    // The load op does the clear; the pass ends without a draw.
    pd.color_attachments.push_back(ColorAttachment{v, std::nullopt, std::nullopt, LoadOpKind::Clear, Color{0.2, 0.4, 0.6, 1.0}});
    auto [pass, err] = s.core->command_encoder_begin_render_pass(e, pd);
    (void)s.core->render_pass_end(pass);
    (void)s.core->command_encoder_copy_texture_to_buffer(e, TexelCopyTextureInfo{t}, TexelCopyBufferInfo{out, {0, 1920 * 4, 1080}},
                                                         Extent3d{1920, 1080, 1});
    // submit() waits, so the copy has landed before the mapping is asked for. The mapping gets no
    // callback; the poll after it lets it complete before the range is taken.
    s.submit(e);
    (void)s.core->buffer_map_async(out, MapMode::Read, 0, bytes, nullptr);
    (void)s.core->device_poll(s.device, PollRequest{true, std::nullopt, std::nullopt});
    // The view is good until the unmap below, which must come before the next iteration's copy
    // writes to the buffer.
    auto view = s.core->buffer_get_mapped_range(out, 0, bytes);
    // One byte is read, not the whole image, so the time does not include a pass over 8 MB of host
    // memory.
    sum += static_cast<std::uint64_t>((*view)[bytes - 1]);
    (void)s.core->buffer_unmap(out);
  }
  // Keeps the sum, and with it the read of the mapped byte, from being optimised away.
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FullHdClearCopyReadBack)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::gpu_core::vulkan
