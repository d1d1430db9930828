// The per-view OIT resolve pass on a recording device: with a depth prepass
// only group 0 is bound; without one group 1 holds the depth view (the
// depth-only view of a combined format); a stencil-only depth texture, missing
// layouts or bind group, or a pipeline still compiling record nothing. (The
// viewport rule is the main passes' one, tested with them.)

#include "kelvo/render_passes/oit/resolve/oit_resolve_pass.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;

// One size serves both the colour and the depth textures, because the attachments of one render
// pass must agree in size.
constexpr std::uint32_t W = 8, H = 4;

// A render world with one view and the resources the resolve pass reads, built by hand. Each test
// takes a fresh one and then removes or replaces the piece it is about.
struct ResolveWorld {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  render::CachedRenderPipelineId pipeline{}, prepass_pipeline{};

  // The depth format decides which depth view the pass can find. The order in the body matters:
  // everything that needs gpu.cache comes before the cache is moved into the world.
  explicit ResolveWorld(gpu_core::TextureFormat depth_format = gpu_core::TextureFormat::Depth32Float) {
    fw::testing::init_task_pools();
    world.insert_resource(render::RenderDevice{gpu.device});
    world.insert_resource(render::RenderQueue{gpu.queue});
    world.insert_resource(render::PendingCommandBuffers{});
    // A stand-in for the resolve pipeline: the resolve layouts, the
    // fullscreen triangle and a fragment stage that writes nothing.
    static constexpr render::EmbeddedShader STAND_IN[] = {
        {"test/oit_resolve_stand_in.wesl", "@fragment fn fragment() -> @location(0) vec4<f32> { return vec4<f32>(0.0); }"}};
    gpu.add_shaders(STAND_IN);
    const BlitPipeline blit = gpu.blit_pipeline();
    BlitPipelineKey key;
    key.texture_format = gpu_core::TextureFormat::Rgba16Float;
    // The first round gives the layout {resolve, depth} and fills pipeline; the second gives
    // {resolve} and fills prepass_pipeline.
    for (const bool with_depth : {true, false}) {
      render::RenderPipelineDescriptor d = blit.specialize(key);
      d.layout = {oit_resolve_layouts().resolve};
      if (with_depth) d.layout.push_back(oit_resolve_layouts().depth);
      d.fragment->stage.shader = gpu.shader("test/oit_resolve_stand_in.wesl");
      d.fragment->stage.entry_point = "fragment";
      d.fragment->stage.shader_defs.clear();
      (with_depth ? pipeline : prepass_pipeline) = gpu.cache.queue_render_pipeline(d);
      // Waiting here makes the pipeline ready before the first run. A pipeline that still compiles
      // makes the pass record nothing, and the drawing test would then fail for the wrong reason.
      gpu.cache.block_on_render_pipeline(with_depth ? pipeline : prepass_pipeline);
    }
    // The shared group: a bind group on the resolve layout over small buffers.
    const OitResolveLayouts layouts = oit_resolve_layouts();
    // Kept in a local because the descriptor below points into it until the bind group is created.
    const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(layouts.resolve);
    uniform = gpu.device.create_buffer(gpu_api::BufferDescriptor{"view", 2048, gpu_core::buffer_usage::UNIFORM, false});
    storage = gpu.device.create_buffer(gpu_api::BufferDescriptor{"lists", 64, gpu_core::buffer_usage::STORAGE, false});
    gpu_api::BindGroupDescriptor d;
    d.label = "oit_resolve_bind_group";
    d.layout = &layout.object;
    d.entries = {{0, gpu_api::BufferBinding{&uniform->object, 0, VIEW_UNIFORM_SIZE}},
                 {1, gpu_api::BufferBinding{&storage->object, 0, std::nullopt}},
                 {2, gpu_api::BufferBinding{&storage->object, 0, std::nullopt}},
                 {3, gpu_api::BufferBinding{&storage->object, 0, std::nullopt}}};
    world.insert_resource(OitResolveBuffersBindGroup{gpu.device.create_bind_group(d)});
    world.insert_resource(layouts);
    // From here on the cache is reached through the world, as the test of the compiling pipeline
    // does.
    world.insert_resource(std::move(gpu.cache));

    const gpu_core::Color clear{0, 0, 0, 1};
    render::ViewTarget target(render::ColorAttachment(main("a"), {}, {}, clear),
                              render::ColorAttachment(main("b"), {}, {}, clear));
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, depth_format,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT |
                                                   gpu_core::texture_usage::TEXTURE_BINDING));
    view = world
               .spawn(render::ExtractedCamera{}, std::move(target), render::ViewUniformOffset{256},
                      OitResolvePipelineId{pipeline},
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt))
               .id();
    // The tests run the schedule themselves, so the view it works on has to be named here.
    world.insert_resource(render::CurrentView{view});
  }
  // Optional because they are created in the constructor body. As members they stay alive beside
  // the bind group that refers to them.
  std::optional<render::Buffer> uniform, storage;
  render::CachedTexture main(const char* label) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float,
                                                               gpu_core::texture_usage::RENDER_ATTACHMENT |
                                                                   gpu_core::texture_usage::COPY_SRC));
  }
  // Builds a new core 3D schedule on each call with the resolve pass as the system added to its
  // main pass set, so whatever is queued afterwards can be put down to that pass.
  void run() {
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::SystemConfigs(fw::system("resolve", &run_oit_resolve_pass)).in_set(Core3dPassSet::MainPass));
    s.run(world);
  }
  // Counts recorded work that waits for submission. Read it before log(), which finishes these
  // entries and submits them.
  std::size_t queued() { return world.resource<render::PendingCommandBuffers>().entries.size(); }
  // Finishes and submits the queued work and returns the device calls this causes. The log is
  // cleared after finishing and before submitting, so earlier calls such as resource creation are
  // left out; the flush comes before the log is read.
  std::vector<std::string> log() {
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    gpu.core().clear_call_log();
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
    return gpu.core().call_log();
  }
};

// Counts matching lines, not occurrences: a line that holds the text twice adds one.
std::size_t count_with(const std::vector<std::string>& lines, const std::string& text) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

TEST(OitResolvePass, the_depth_view_follows_the_depth_format) {
  ResolveWorld depth_only;
  const auto& d = *depth_only.world.get<render::ViewDepthStencilTexture>(depth_only.view);
  // Pointers are compared, so the function must return the view stored in the component itself and
  // not an equal copy.
  EXPECT_EQ(oit_depth_view(d), &d.attachment.views.views[0]);
  ResolveWorld combined(gpu_core::TextureFormat::Depth24PlusStencil8);
  const auto& c = *combined.world.get<render::ViewDepthStencilTexture>(combined.view);
  // Asserted first because index 1 is meaningful just for the combined kind, where it is the
  // depth-only view.
  ASSERT_EQ(c.attachment.views.kind, render::DepthStencilKind::DepthStencil);
  EXPECT_EQ(oit_depth_view(c), &c.attachment.views.views[1]);
  ResolveWorld stencil(gpu_core::TextureFormat::Stencil8);
  EXPECT_EQ(oit_depth_view(*stencil.world.get<render::ViewDepthStencilTexture>(stencil.view)), nullptr);
}

TEST(OitResolvePass, a_depth_prepass_binds_one_group_and_none_binds_the_depth_group_too) {
  for (const bool prepass : {true, false}) {
    SCOPED_TRACE(prepass);
    // Depth-only here: the Vulkan back end gives every view of a combined
    // texture both aspects, which a sampled binding refuses.
    ResolveWorld w;
    // The marker and the one-group pipeline go in together: the groups the pass binds must fit the
    // layout of the pipeline it sets.
    if (prepass) w.world.insert(w.view, DepthPrepass{}, OitResolvePipelineId{w.prepass_pipeline});
    // The constructor creates a bind group of its own, which must not be counted below.
    w.gpu.core().clear_call_log();
    w.run();
    // Copied now because log() clears the call log.
    const std::vector<std::string> made = w.gpu.core().call_log();
    ASSERT_EQ(w.queued(), 1u);
    // The pass's own bind group: only the depth group, only without a prepass.
    EXPECT_EQ(count_with(made, "create_bind_group"), prepass ? 0u : 1u);
    const auto lines = w.log();
    EXPECT_EQ(count_with(lines, "begin_render_pass 'oit_resolve'"), 1u);
    // Three vertices and one instance are the fullscreen triangle.
    EXPECT_EQ(count_with(lines, "draw vertices=3 instances=1"), 1u);
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(OitResolvePass, records_nothing_for_stencil_only_depth_missing_resources_or_a_compiling_pipeline) {
  {
    ResolveWorld w(gpu_core::TextureFormat::Stencil8);
    // The prepass marker shows that a stencil-only texture stops the pass even when no depth group
    // would be needed.
    w.world.insert(w.view, DepthPrepass{});
    w.run();
    EXPECT_EQ(w.queued(), 0u);
  }
  {
    ResolveWorld w;
    w.world.remove_resource<OitResolveLayouts>();
    w.run();
    EXPECT_EQ(w.queued(), 0u);
  }
  {
    ResolveWorld w;
    w.world.remove_resource<OitResolveBuffersBindGroup>();
    w.run();
    EXPECT_EQ(w.queued(), 0u);
  }
  {
    ResolveWorld w;
    // Rgba8Unorm differs from the format used in the constructor, and nothing waits for this
    // pipeline, so it is not ready when the pass asks for it.
    const BlitPipeline blit = w.gpu.blit_pipeline();
    BlitPipelineKey key;
    key.texture_format = gpu_core::TextureFormat::Rgba8Unorm;
    const auto compiling = w.world.resource<render::PipelineCache>().queue_render_pipeline(blit.specialize(key));
    w.world.insert(w.view, OitResolvePipelineId{compiling});
    w.run();
    EXPECT_EQ(w.queued(), 0u);
  }
}

}  // namespace
}  // namespace kelvo::render_passes
