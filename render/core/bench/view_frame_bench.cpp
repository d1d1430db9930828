// One window frame through the views against the same front-end calls made
// directly, alternating in rounds in one benchmark and reporting the ratio
// (goal: at most 1.3):
//  - through the views: acquisition into the window record, the attachment
//    table emptied and refilled, view-target preparation, one pass that
//    clears the output through the view target, submission and the present
//    of the written texture;
//  - directly: acquire, view, one clearing pass, submit, present.
// Both on the software core's off-screen surface.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/camera.hpp"
#include "kelvo/render/core/view_plugin.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render/texture/texture_cache.hpp"

namespace kelvo::render {
namespace {

// Two self-contained fixtures each own a GPU stack and offer a frame() that runs from acquiring a
// surface texture to presenting it. ThroughViews keeps its state in an ECS world: the window
// record and the view entity are built once, and each frame runs a schedule over them before
// recording a pass. Direct holds just a configured surface and makes the calls itself. The
// benchmark builds both before its loop, then times equal blocks of frames from each, so setup
// stays out of the totals.
constexpr std::uint32_t SIZE_X = 64, SIZE_Y = 32;

// Members initialise in declaration order, and each one uses those above it, so they can't be
// reordered. Each request is polled once and dereferenced, so it has to be complete at that first
// poll.
struct Gpu {
  gpu_api::Instance instance = gpu_api::Instance::create();
  gpu_api::Adapter adapter = std::move(*instance.request_adapter({}).poll());
  std::pair<gpu_api::Device, gpu_api::Queue> dq =
      std::move(*adapter.request_device(gpu_core::DeviceDescriptor{"bench", adapter.features(), adapter.limits()}).poll());
  gpu_api::Surface surface(std::uint64_t window) const {
    gpu_core::SurfaceTarget target;
    target.kind = gpu_core::SurfaceTarget::Kind::Window;
    target.window = window;
    return std::move(*instance.create_surface_unsafe(target));
  }
};

struct ThroughViews {
  Gpu gpu;
  fw::World world;
  fw::Schedule schedule{fw::Label::intern("ViewFrameBench")};
  fw::Entity window;
  fw::Entity view;

  ThroughViews() {
    world.insert_resource(RenderDevice{gpu.dq.first});
    world.insert_resource(TextureCache{});
    world.insert_resource(ViewTargetAttachments{});
    // This id is not spawned in the world; it serves as the key that ties the surface data, the
    // window entity's MainEntity and the camera's target together. All three have to carry the
    // same value.
    const fw::Entity main_window = fw::Entity::from_raw(7, 1);
    ExtractedWindow record;
    record.physical_width = SIZE_X;
    record.physical_height = SIZE_Y;
    // Must come before the record is moved into the spawned window entity below.
    std::optional<SurfaceData> data = configure_new_surface(record, main_window, gpu.surface(1), gpu.adapter, gpu.dq.first);
    if (!data) fw::fatal("the bench surface could not be configured");
    window = world.spawn(fw::MainEntity{main_window}, std::move(record), std::move(*data)).id();
    ExtractedCamera camera;
    camera.target = fw::NormalizedRenderTarget::window(main_window);
    // Kept equal to the size in the window record.
    camera.physical_target_size = fw::UVec2{SIZE_X, SIZE_Y};
    camera.clear_color.kind = fw::ClearColorConfig::Kind::None;
    ExtractedView v;
    v.main_texture_format = gpu_core::TextureFormat::Rgba16Float;
    view = world.spawn(std::move(camera), std::move(v), fw::CameraMainTextureUsages{}, Msaa::Off).id();
    // The chain fixes the order: the table is emptied before it is refilled, and the targets are
    // prepared last.
    schedule.add_systems(fw::chain(fw::system("clear_view_attachments", &clear_view_attachments),
                                   fw::system("prepare_view_attachments", &prepare_view_attachments),
                                   fw::system("prepare_view_targets", &prepare_view_targets)));
  }
  void frame() {
    ExtractedWindow& w = world.get_mut<ExtractedWindow>(window)->write();
    (void)acquire_window_texture(w, *world.get<SurfaceData>(window), gpu.dq.first);
    // Runs after the acquisition, so the systems see this frame's window texture. The view was
    // spawned without a ViewTarget, so the lookup below depends on this run.
    schedule.run(world);
    const ViewTarget& target = *world.get<ViewTarget>(view);
    auto encoder = gpu.dq.first.create_command_encoder("");
    {
      gpu_api::RenderPassDescriptor d;
      d.color_attachments.push_back(target.output->get_attachment());
      // The pass object lives to the end of this block, which ends the pass before the encoder is
      // finished.
      auto pass = encoder.begin_render_pass(d);
    }
    gpu.dq.second.submit(std::move(encoder).finish());
    // Looked up again instead of reusing w, because the schedule has run on the world in between.
    ExtractedWindow& after = world.get_mut<ExtractedWindow>(window)->write();
    if (after.swap_chain_written())
      if (auto texture = std::exchange(*after.swap_chain_texture, std::nullopt)) gpu.dq.second.present(std::move(*texture));
    world.resource_mut<TextureCache>().bypass_change_detection().update();
  }
};

struct Direct {
  Gpu gpu;
  // Declared after gpu because its initialiser calls into it.
  gpu_api::Surface surface = gpu.surface(2);
  Direct() {
    gpu_core::SurfaceConfiguration config;
    config.width = SIZE_X;
    config.height = SIZE_Y;
    config.usage = gpu_core::texture_usage::RENDER_ATTACHMENT;
    config.format = gpu_core::TextureFormat::Bgra8UnormSrgb;
    surface.configure(gpu.dq.first, config);
  }
  void frame() {
    gpu_api::SurfaceAcquireResult r = surface.get_current_texture_view();
    // Points into r, so r has to stay alive until the texture is moved out for presenting.
    auto* ok = std::get_if<gpu_api::SurfaceAcquireSuccess>(&r);
    if (!ok) fw::fatal("no bench surface texture");
    const gpu_api::TextureView view = ok->texture.texture().create_view({});
    auto encoder = gpu.dq.first.create_command_encoder("");
    {
      gpu_api::RenderPassDescriptor d;
      gpu_api::RenderPassColorAttachment a;
      // The attachment stores a pointer, so the view is a local of the whole function and outlives
      // the pass.
      a.view = &view;
      a.load = gpu_core::LoadOpKind::Clear;
      a.store = gpu_core::StoreOp::Store;
      d.color_attachments.push_back(a);
      auto pass = encoder.begin_render_pass(d);
    }
    gpu.dq.second.submit(std::move(encoder).finish());
    // Presented after the submission that clears the texture.
    gpu.dq.second.present(std::move(ok->texture));
  }
};

void window_frame_through_views_against_direct_calls(benchmark::State& state) {
  ThroughViews views;
  Direct direct;
  constexpr int ROUND = 32;
  using Clock = std::chrono::steady_clock;
  Clock::duration view_time{}, direct_time{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // One iteration covers 32 frames of each kind, so the benchmark's own time per iteration spans
    // 64 frames; the counters give the cost per frame.
    for (int i = 0; i < ROUND; ++i) views.frame();
    const auto t1 = Clock::now();
    for (int i = 0; i < ROUND; ++i) direct.frame();
    const auto t2 = Clock::now();
    view_time += t1 - t0;
    direct_time += t2 - t1;
    ++rounds;
  }
  const auto us = [&](Clock::duration d) {
    // For example, 6.4 ms summed over 10 rounds is 6400 us / (10 * 32) = 20 us a frame.
    return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(rounds * ROUND);
  };
  state.counters["views_us"] = us(view_time);
  state.counters["direct_us"] = us(direct_time);
  state.counters["ratio"] = us(view_time) / us(direct_time);
}
BENCHMARK(window_frame_through_views_against_direct_calls)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::render
