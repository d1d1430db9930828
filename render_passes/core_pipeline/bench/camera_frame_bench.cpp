// One camera's frame through the views against the same three passes
// recorded with plain gpu_api calls, alternating frame by frame in one
// benchmark and reporting the medians of 200 frames and their ratio (goal:
// at most 1.3):
//  - through the views: view-target preparation, the tonemapping and
//    upscaling pipelines' lookups, the view uniforms, the depth texture,
//    run_camera_schedules (the Core3d schedule: main opaque pass clearing
//    the HDR main texture, tonemapping, upscaling into the Rgba8UnormSrgb
//    output) and the frame's one submission;
//  - plainly: one encoder, the same three passes with the same pipelines,
//    textures of the same sizes and bind groups made once, one submission.
// Both wait for the device at the end of the frame. Run on the Vulkan back
// end: KELVO_GPU_TEST_BACKEND=vulkan (lavapipe where no GPU is present);
// without it the software core records and executes the same commands.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/core/core_pass_counts.hpp"
#include "kelvo/render/core/view_plugin.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"
#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;

constexpr std::uint32_t W = 640, H = 360;
// An even count, so each median is the mean of the two middle frames.
constexpr int FRAMES = 200;
// Has to equal the camera's custom clear colour set in CameraFrame, so that both sides clear to
// the same value. Blue lies above 1, which the Rgba16Float main texture can hold.
const gpu_core::Color CLEAR{0.5, 0.25, 2.0, 1.0};

// The measured side: a render world with one HDR camera, whose constructor also does the warm-up,
// so that frame() afterwards times a settled frame. PlainFrame borrows its device, pipelines,
// uniforms and output texture, so this object has to outlive it.
struct CameraFrame {
  PostProcessGpu gpu;
  render::Sampler default_sampler = gpu.device.create_sampler({});
  fw::World world;
  fw::Entity view;
  // Both sides draw their last pass into this one texture.
  const render::Texture output =
      gpu.texture("output", {W, H, 1}, fw::TextureFormat::Rgba8UnormSrgb,
                  gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC);
  // The handle only serves as a key. The camera, the sorted camera list and the attachment map all
  // use this same value, which is how the upscaling pass arrives at `output`.
  const fw::NormalizedRenderTarget target{
      fw::NormalizedRenderTarget::Image{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(9, 0)), 1.0f}};

  CameraFrame() {
    world.insert_resource(gpu.tonemapping_pipeline());
    world.insert_resource(gpu.blit_pipeline());
    {
      // FallbackImage builds itself from a world's resources. A short-lived world supplies the
      // device, the queue and the sampler, and just the result moves into the bench's world.
      fw::World w;
      w.insert_resource(gpu.device);
      w.insert_resource(gpu.queue);
      w.insert_resource(render::DefaultImageSampler{default_sampler});
      world.insert_resource(render::FallbackImage::from_world(w));
    }
    world.insert_resource(std::move(gpu.cache));
    world.insert_resource(gpu.device);
    world.insert_resource(gpu.queue);
    world.insert_resource(render::TextureCache{});
    // Built from this same world, so it comes after the device and queue have been inserted.
    world.insert_resource(render::ViewUniforms::from_world(world));
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    world.insert_resource(render::RenderAssets<render::GpuImage>{});
    // These handles name images that the empty RenderAssets above does not hold. The plain side
    // binds the fallback 3D texture for the lookup table.
    world.insert_resource(TonemappingLuts{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(1, 0)),
                                          fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(2, 0)),
                                          fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(3, 0))});
    world.insert_resource(TonemappingPipelines{});
    world.insert_resource(BlitPipelines{});
    world.insert_resource(fw::ClearColor{});
    world.insert_resource(render::CorePassCounts{});
    world.init_resource<fw::Schedules>();
    // run_camera_schedules runs the pass schedule from inside the outer one, so it has to be
    // stored in the world beforehand; the camera refers to it by the Core3d label.
    world.resource_mut<fw::Schedules>().bypass_change_detection().insert(build_core_3d_pass_schedule());
    render::ViewTargetAttachments attachments;
    attachments.attachments.emplace(target,
                                    render::OutputColorAttachment{render::create_view(output), output.object.format()});
    world.insert_resource(std::move(attachments));

    render::ExtractedCamera c;
    c.target = target;
    c.physical_target_size = fw::UVec2{W, H};
    // HDR goes together with the Rgba16Float main texture format set on the view below;
    // PlainFrame's textures `a` and `b` have that format too.
    c.hdr = true;
    c.clear_color.kind = fw::ClearColorConfig::Kind::Custom;
    c.clear_color.color = fw::Color(fw::LinearRgba{0.5f, 0.25f, 2.0f, 1.0f});
    c.render_graph = render::CameraRenderGraph{fw::label<Core3d>()};
    render::ExtractedView v;
    v.main_texture_format = fw::TextureFormat::Rgba16Float;
    v.viewport = render::ViewRect{0, 0, W, H};
    fw::CameraMainTextureUsages usages;
    // The same two usages as PlainFrame::usage(), to keep the main textures alike on both sides.
    usages.usages = fw::texture_usages::RENDER_ATTACHMENT | fw::texture_usages::TEXTURE_BINDING;
    view = world.spawn(std::move(c), std::move(v), usages, render::Msaa::Off, fw::Camera3d{}, render::Tonemapping::Reinhard)
               .id();
    // The key contains the view's own entity, which exists only after the spawn, so it is written
    // into the component afterwards.
    const render::RetainedViewEntity key{view, std::nullopt, 0};
    world.get_mut<render::ExtractedView>(view)->write().retained_view_entity = key;
    // Both phases are prepared under the view's key and left empty. The opaque pass then has only
    // its clears to do, like the first plain pass.
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(
        key, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(
        key, render::GpuPreprocessingLevel::Off);
    render::SortedCameras sorted;
    sorted.cameras.push_back(render::SortedCamera{view, 0, target, {}});
    world.insert_resource(std::move(sorted));
    // The chain fixes the order: the camera's passes need the targets, pipeline ids, uniforms and
    // depth texture prepared before them, and submission comes last because the passes only queue
    // their command buffers.
    schedule.add_systems(fw::chain(fw::system("prepare_view_targets", &render::prepare_view_targets),
                                   fw::system("prepare_view_tonemapping_pipelines", &prepare_view_tonemapping_pipelines),
                                   fw::system("prepare_view_upscaling_pipelines", &prepare_view_upscaling_pipelines),
                                   fw::system("prepare_view_uniforms", &render::prepare_view_uniforms),
                                   fw::system("prepare_3d_view_depth_textures", &prepare_3d_view_depth_textures),
                                   fw::system("run_camera_schedules", &run_camera_schedules),
                                   fw::system("submit_pending_command_buffers", &submit_pending_command_buffers)));
    // Warm-up: the pipelines are compiled, then one whole frame.
    schedule.run(world);
    gpu.flush();
    auto& cache = world.resource_mut<render::PipelineCache>().bypass_change_detection();
    // The pipeline ids are on the view only once the schedule has run, which is why a run comes
    // before these waits. The frame that follows finds both pipelines ready.
    cache.block_on_render_pipeline(world.get<ViewTonemappingPipeline>(view)->id);
    cache.block_on_render_pipeline(world.get<ViewUpscalingPipeline>(view)->pipeline_id);
    frame();
    // A pass that skips itself would make the views look cheaper than they are, so the bench stops
    // unless both passes ran at least once.
    if (world.resource<render::CorePassCounts>().counts->upscaling == 0 ||
        world.resource<render::CorePassCounts>().counts->tonemapping == 0)
      fw::fatal("the bench camera's frame did not tonemap and upscale");
  }
  // One measured frame. Updating the texture cache belongs to the cost of going through the views,
  // so it is timed too; it follows the schedule, whose systems take textures from the cache.
  void frame() {
    schedule.run(world);
    world.resource_mut<render::TextureCache>().bypass_change_detection().update();
    gpu.flush();
  }
  // Declared below the constructor but initialised before its body runs, as all members are.
  fw::Schedule schedule{fw::Label::intern("CameraFrameBench")};
};

// The same passes with plain calls, over textures and bind groups of its
// own made once, sharing the views' device and pipelines.
struct PlainFrame {
  // Kept first: the initialisers below read through it, and members are initialised in order of
  // declaration.
  CameraFrame& views;
  const render::RenderDevice& device = views.world.resource<render::RenderDevice>();
  const render::Texture main_a = views.gpu.texture("a", {W, H, 1}, fw::TextureFormat::Rgba16Float, usage());
  const render::Texture main_b = views.gpu.texture("b", {W, H, 1}, fw::TextureFormat::Rgba16Float, usage());
  const render::Texture depth = views.gpu.texture("depth", {W, H, 1}, fw::TextureFormat::Depth32Float,
                                                  gpu_core::texture_usage::RENDER_ATTACHMENT);
  // Each view is made from a texture declared above it; `out` is the shared output.
  const render::TextureView a = render::create_view(main_a), b = render::create_view(main_b),
                            depth_view = render::create_view(depth), out = render::create_view(views.output);
  // Borrowed from the pipeline cache in the views' world, not owned.
  const render::RenderPipeline* tonemapping = nullptr;
  const render::RenderPipeline* upscaling = nullptr;
  std::optional<render::BindGroup> tonemapping_group;
  std::optional<render::BindGroup> blit_group;
  std::uint32_t view_offset = 0;

  static std::uint32_t usage() {
    return gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING;
  }
  // Needs a CameraFrame that has finished its warm-up, since the pipeline ids, the uniform buffer
  // and the view's offset are all read from it. Everything made here is reused by each frame(), so
  // the plain side pays only for recording, submitting and waiting.
  explicit PlainFrame(CameraFrame& v) : views(v) {
    const auto& cache = views.world.resource<render::PipelineCache>();
    tonemapping = cache.get_render_pipeline(views.world.get<ViewTonemappingPipeline>(views.view)->id);
    upscaling = cache.get_render_pipeline(views.world.get<ViewUpscalingPipeline>(views.view)->pipeline_id);
    if (!tonemapping || !upscaling) fw::fatal("the bench pipelines are not ready");
    const TonemappingPipeline& pipeline = views.world.resource<TonemappingPipeline>();
    const render::FallbackImage& fallback = views.world.resource<render::FallbackImage>();
    const render::BindGroupLayout layout = cache.get_bind_group_layout(pipeline.texture_bind_group);
    gpu_api::BindGroupDescriptor d;
    d.layout = &layout.object;
    // The buffer is bound from 0 with the size of one view's uniforms; the view's own position in
    // it is passed as a dynamic offset when the group is set. Texture `a` is the input because the
    // tonemapping pass writes to `b`.
    d.entries = {
        {0, {gpu_api::BufferBinding{&views.world.resource<render::ViewUniforms>().buffer()->object, 0, VIEW_UNIFORM_BYTES}}},
        {1, {&a.object}},
        {2, {&pipeline.sampler.object}},
        {TONEMAPPING_LUT_TEXTURE_BINDING, {&fallback.d3.texture_view.object}},
        {TONEMAPPING_LUT_SAMPLER_BINDING, {&fallback.d3.sampler.object}},
    };
    tonemapping_group = device.create_bind_group(d);
    // Upscaling reads `b`, the result of tonemapping.
    blit_group = views.world.resource<BlitPipeline>().create_bind_group(device, b, cache);
    view_offset = views.world.get<render::ViewUniformOffset>(views.view)->offset;
  }
  // Records clear, tonemapping and upscaling into one encoder, passing the image from `a` to `b`
  // to the output. Each pass sits in its own block so that its RenderPass is destroyed, and
  // thereby ended, before the encoder begins the next one or is finished.
  void frame() {
    gpu_api::CommandEncoder encoder = device.device.create_command_encoder("plain frame");
    {
      gpu_api::RenderPassDescriptor d;
      gpu_api::RenderPassColorAttachment c;
      c.view = &a.object;
      c.load = gpu_core::LoadOpKind::Clear;
      c.clear_value = CLEAR;
      d.color_attachments.push_back(c);
      gpu_api::RenderPassDepthStencilAttachment depth_attachment;
      depth_attachment.view = &depth_view.object;
      gpu_api::Operations<float> depth_ops;
      depth_ops.load = gpu_core::LoadOpKind::Clear;
      depth_ops.clear_value = 0.0f;
      depth_ops.store = gpu_core::StoreOp::Store;
      depth_attachment.depth_ops = depth_ops;
      // The pass begun next is discarded at once: with no draws, its load operations do all the
      // work, clearing colour and depth.
      d.depth_stencil_attachment = depth_attachment;
      (void)encoder.begin_render_pass(d);
    }
    {
      gpu_api::RenderPassDescriptor d;
      gpu_api::RenderPassColorAttachment c;
      c.view = &b.object;
      c.load = gpu_core::LoadOpKind::Clear;
      d.color_attachments.push_back(c);
      gpu_api::RenderPass pass = encoder.begin_render_pass(d);
      pass.set_pipeline(tonemapping->object);
      // One offset for the one dynamic binding in the group, the view uniforms at binding 0.
      const std::array<std::uint32_t, 1> offsets{view_offset};
      pass.set_bind_group(0, &tonemapping_group->object, offsets);
      // Three vertices without a vertex buffer: a single triangle that covers the whole target.
      pass.draw(0, 3, 0, 1);
    }
    {
      gpu_api::RenderPassDescriptor d;
      gpu_api::RenderPassColorAttachment c;
      c.view = &out.object;
      c.load = gpu_core::LoadOpKind::Clear;
      d.color_attachments.push_back(c);
      gpu_api::RenderPass pass = encoder.begin_render_pass(d);
      pass.set_pipeline(upscaling->object);
      // The blit group has no dynamic bindings, hence the empty offset list.
      pass.set_bind_group(0, &blit_group->object, {});
      pass.draw(0, 3, 0, 1);
    }
    (void)views.world.resource<render::RenderQueue>().queue.submit(std::move(encoder).finish());
    // Waits as CameraFrame::frame() does, so both timings include the GPU's work and no plain work
    // runs on into the next views frame.
    views.gpu.flush();
  }
};

// Takes a copy because it sorts, leaving the caller's samples in frame order. The input must not
// be empty. With an odd count it returns the middle value, otherwise the mean of the middle two:
// 200 samples give the mean of v[99] and v[100], and {1, 2, 4, 9} gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Alternates the two kinds of frame so that slow drift, such as a changing clock speed, falls on
// both alike; medians keep a few stalled frames from deciding the result. `plain` is declared
// after `views` and so is destroyed first, as its references require.
void camera_frame_through_views_against_plain_calls(benchmark::State& state) {
  CameraFrame views;
  PlainFrame plain(views);
  using Clock = std::chrono::steady_clock;
  std::vector<double> through, direct;
  for (auto _ : state) {
    // Samples are dropped at the start of each iteration, so the counters describe the last one.
    through.clear();
    direct.clear();
    for (int i = 0; i < FRAMES; ++i) {
      const auto t0 = Clock::now();
      views.frame();
      // This reading both ends the views' frame and starts the plain one, leaving no untimed gap
      // between them.
      const auto t1 = Clock::now();
      plain.frame();
      const auto t2 = Clock::now();
      through.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      direct.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
  }
  const double v = median(through), p = median(direct);
  state.counters["views_us"] = v;
  state.counters["plain_us"] = p;
  // Above 1 the views are slower: medians of 260 and 200 microseconds give 1.3, just within the
  // goal. The value is reported, and nothing here fails when it is larger.
  state.counters["ratio"] = v / p;
}
// One iteration is enough because its body already runs FRAMES frames of each kind. The
// benchmark's own time covers both kinds together, so read the counters for the comparison.
BENCHMARK(camera_frame_through_views_against_plain_calls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::render_passes
