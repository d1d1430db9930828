// OitResolvePlugin's parts without drawing: the support check's refusals,
// the resolve pipeline's description per key, and the per-view
// specialization cache (one pipeline while the key holds, a new one when
// any part of it changes or the view comes back after a frame away).

#include "kelvo/render_passes/oit/resolve/oit_resolve_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/asset/embedded.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/oit/resolve/oit_plugin.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::render_passes {
namespace {

// A refusal is the message to log, and an empty optional means that OIT can run.
TEST(OitSupport, refuses_without_fragment_writable_storage_or_below_three_storage_buffers) {
  using gpu_core::downlevel::FRAGMENT_WRITABLE_STORAGE;
  struct Case {
    std::uint32_t flags, storage;
    std::optional<std::string_view> refusal;
  };
  // Three storage buffers is the boundary: 3 is accepted and 2 gives the device message. Taking
  // the one flag out of the compliant set gives the GPU message even with 8 buffers, so the flag
  // decides there and not the count.
  const Case cases[] = {
      {gpu_core::downlevel::WEBGPU_COMPLIANT, 8, std::nullopt},
      {FRAGMENT_WRITABLE_STORAGE, 3, std::nullopt},
      {FRAGMENT_WRITABLE_STORAGE, 2, OIT_NOT_LOADED_DEVICE},
      {gpu_core::downlevel::WEBGPU_COMPLIANT & ~FRAGMENT_WRITABLE_STORAGE, 8, OIT_NOT_LOADED_GPU},
      {0, 0, OIT_NOT_LOADED_GPU},  // the flag is asked first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flags << " " << c.storage);
    EXPECT_EQ(oit_support_refusal(c.flags, c.storage), c.refusal);
  }
}

TEST(OitResolvePipeline, the_key_picks_the_layouts_definitions_and_target) {
  const OitResolveLayouts layouts = oit_resolve_layouts();
  // Weak handles with invented indices 1 and 2 are enough, because the description just carries
  // them along and no asset is loaded. Distinct indices let the test tell the two shaders apart.
  const FullscreenShader fullscreen{fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(1, 0))};
  const auto shader = fw::Handle<render::Shader>::weak(fw::AssetId<render::Shader>::from_index(2, 0));
  for (const bool prepass : {false, true}) {
    SCOPED_TRACE(prepass);
    // The count 5 has to come back as the value of the shader definition below.
    const OitResolvePipelineKey key{gpu_core::TextureFormat::Rgba16Float, 5, prepass};
    const render::RenderPipelineDescriptor d = oit_resolve_pipeline_descriptor(key, layouts, fullscreen, shader);
    EXPECT_EQ(d.label, "oit_resolve_pipeline");
    // With a prepass the depth group is not part of the layout, which matches the pass binding
    // group 0 alone.
    ASSERT_EQ(d.layout.size(), prepass ? 1u : 2u);
    EXPECT_EQ(d.layout[0].label, "oit_resolve_bind_group_layout");
    if (!prepass) {
      EXPECT_EQ(d.layout[1].label, "oit_depth_bind_group_layout");
    }
    EXPECT_EQ(d.vertex.stage.entry_point, "fullscreen_vertex_shader");
    // No depth test by the fixed hardware stage: the pipeline has no depth-stencil state, and
    // without a prepass depth comes in through the second group instead.
    EXPECT_FALSE(d.depth_stencil.has_value());
    EXPECT_EQ(d.sample_count, 1u);
    EXPECT_FALSE(d.primitive.cull_mode.has_value());
    ASSERT_TRUE(d.fragment.has_value());
    EXPECT_EQ(d.fragment->stage.shader.id(), shader.id());
    // The entry point is left unset, so the name of the fragment function is not fixed by the
    // description.
    EXPECT_FALSE(d.fragment->stage.entry_point.has_value());
    const auto& defs = d.fragment->stage.shader_defs;
    // The checks go by position: the count definition comes first and DEPTH_PREPASS, when present,
    // is appended after it.
    ASSERT_EQ(defs.size(), prepass ? 2u : 1u);
    EXPECT_EQ(defs[0].name, "SORTED_FRAGMENT_MAX_COUNT");
    EXPECT_EQ(defs[0].value.u, 5u);
    if (prepass) {
      EXPECT_EQ(defs[1].name, "DEPTH_PREPASS");
    }
    ASSERT_EQ(d.fragment->targets.size(), 1u);
    EXPECT_EQ(d.fragment->targets[0]->format, gpu_core::TextureFormat::Rgba16Float);
    // With premultiplied blending the resolved colour is added as it is and the target is scaled
    // by one minus its alpha, so what was drawn before shows through.
    EXPECT_EQ(d.fragment->targets[0]->blend, gpu_core::BlendState::premultiplied_alpha_blending());
    // 0xF sets the four channel bits, so alpha is written along with the colour.
    EXPECT_EQ(d.fragment->targets[0]->write_mask, 0xFu);
  }
}

// An empty tag type that just gives a schedule its label. Two tests use it, each in a world of its
// own.
struct SpecializeSchedule {};

// An app with one OIT view and a schedule that holds the specialization system alone, so a change
// of the view's pipeline id comes from that system.
struct SpecializeWorld {
  testing::PostProcessGpu gpu;
  fw::App app;
  fw::Schedule schedule{fw::label<SpecializeSchedule>()};
  fw::Entity view;

  SpecializeWorld() {
    fw::testing::init_task_pools();
    app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
    render::init_shader_assets(app);
    init_fullscreen_shader(app.world());
    app.world().insert_resource(oit_resolve_layouts());
    // The cache now lives in the world; gpu stays a member to keep the device side alive.
    app.world().insert_resource(std::move(gpu.cache));
    render::ExtractedView extracted;
    // The format is part of the pipeline key, so it is set to a known value that a test can change
    // later.
    extracted.main_texture_format = gpu_core::TextureFormat::Rgba16Float;
    view = app.world().spawn(render::ExtractedCamera{}, extracted, OrderIndependentTransparencySettings{}).id();
    schedule.add_systems(fw::system("specialize", &specialize_oit_resolve_pipelines));
  }
  // One frame of specialization, giving the id the view ends up with. A missing id is reported
  // with EXPECT because the ASSERT macros cannot be used in a function that returns a value; the
  // caller then gets a default id.
  render::CachedRenderPipelineId run() {
    schedule.run(app.world());
    const OitResolvePipelineId* id = app.world().get<OitResolvePipelineId>(view);
    EXPECT_NE(id, nullptr);
    return id ? id->id : render::CachedRenderPipelineId{};
  }
};

// The description the cache holds for a queued pipeline.
const render::RenderPipelineDescriptor& descriptor_of(fw::World& world, render::CachedRenderPipelineId id) {
  // Newly queued pipelines are taken in by process_queue, so it must run before the lookup by id.
  // The result refers to a description owned by the cache and should be used at once.
  world.resource_mut<render::PipelineCache>().write().process_queue();
  return *std::get<std::unique_ptr<render::RenderPipelineDescriptor>>(
      world.resource<render::PipelineCache>().pipeline(id.id)->descriptor);
}

TEST(SpecializeOitResolvePipelines, keeps_one_pipeline_per_key_and_queues_anew_on_any_change) {
  SpecializeWorld w;
  fw::World& world = w.app.world();
  const auto first = w.run();
  // Nothing changed, so the same key finds the cached pipeline.
  EXPECT_EQ(w.run(), first);
  const auto path = world.resource<fw::AssetServer>().get_path(descriptor_of(world, first).fragment->stage.shader.id());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->to_string(), "embedded://" + std::string(OIT_RESOLVE_SHADER_PATH));

  // Each step below changes one part of the key and keeps the earlier changes, so every new id can
  // be traced to a single cause: first the count, then the format, then the prepass.
  world.get_mut<OrderIndependentTransparencySettings>(w.view)->write().sorted_fragment_max_count = 3;
  const auto count_changed = w.run();
  EXPECT_NE(count_changed, first);
  EXPECT_EQ(w.run(), count_changed);

  world.get_mut<render::ExtractedView>(w.view)->write().main_texture_format = gpu_core::TextureFormat::Rgba8UnormSrgb;
  const auto format_changed = w.run();
  EXPECT_NE(format_changed, count_changed);

  world.insert(w.view, DepthPrepass{});
  const auto prepass_added = w.run();
  EXPECT_NE(prepass_added, format_changed);
  // The new pipeline really is the prepass variant: the depth layout is gone.
  EXPECT_EQ(descriptor_of(world, prepass_added).layout.size(), 1u);

  // A frame away from the query drops the cache entry: the view's return
  // queues a new pipeline with the same key.
  world.remove<OrderIndependentTransparencySettings>(w.view);
  // The schedule is run directly, since run() would check for a pipeline id on a view that has
  // just left the query.
  w.schedule.run(world);
  // The count is 3 again, and format and prepass are untouched, so the key equals the last one. A
  // different id can therefore come just from the dropped entry.
  world.insert(w.view, OrderIndependentTransparencySettings{3, 4.0f, 0.0f});
  EXPECT_NE(w.run(), prepass_added);
}

TEST(CreateOitResolveBindGroup, waits_for_the_view_uniforms_and_then_rebuilds_every_frame) {
  testing::PostProcessGpu gpu;
  fw::World world;
  const render::RenderDevice device{gpu.device};
  const render::RenderQueue queue{gpu.queue};
  world.insert_resource(device);
  world.insert_resource(oit_resolve_layouts());
  world.insert_resource(make_oit_buffers(device, queue));
  // The view uniforms exist but hold nothing yet, so there is no buffer to bind in the first run.
  world.insert_resource(render::ViewUniforms::from_device(device));
  world.insert_resource(std::move(gpu.cache));
  fw::Schedule schedule{fw::label<SpecializeSchedule>()};
  schedule.add_systems(fw::system("bind_group", &create_oit_resolve_bind_group));
  schedule.run(world);
  EXPECT_FALSE(world.contains_resource<OitResolveBuffersBindGroup>());  // no view uniforms written yet

  auto& uniforms = world.resource_mut<render::ViewUniforms>().write();
  (void)uniforms.uniforms.push(render::ViewUniform{});
  // Pushing a value fills the memory on the CPU side; this call is what creates the buffer the
  // bind group needs.
  uniforms.uniforms.write_buffer(device, queue);
  schedule.run(world);
  ASSERT_TRUE(world.contains_resource<OitResolveBuffersBindGroup>());
  const auto first = world.resource<OitResolveBuffersBindGroup>().bind_group.id;
  schedule.run(world);
  // Nothing changed between the two runs, yet the id differs. Rebuilding matters because the OIT
  // buffers can be replaced when their sizes change, and a kept group would still refer to the old
  // ones.
  EXPECT_NE(world.resource<OitResolveBuffersBindGroup>().bind_group.id, first);
  testing::PostProcessGpu::expect_no_validation_errors();
}

TEST(OitResolvePlugin, the_transparency_plugin_adds_it_and_keeps_the_capture_library_loaded) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.add_plugins(OrderIndependentTransparencyPlugin{});
  // Finishing must cope with an app that has no render side, and this call passes if it returns.
  app.finish();  // no render sub-application: nothing to set up
  EXPECT_TRUE(app.is_plugin_added(OitResolvePlugin{}.name()));
  const auto& embedded = app.world().resource<fw::EmbeddedAssetRegistry>();
  // Both shaders have to be in the embedded registry, as their embedded paths are resolved through
  // it.
  for (std::string_view path : {OIT_DRAW_SHADER_PATH, OIT_RESOLVE_SHADER_PATH}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(embedded.get(std::string(path)).has_value());
  }
  // Handles without a path are skipped, and the rest are compared by path. The draw shader must be
  // among them: a held handle is what keeps a library shader loaded for the shaders that import
  // it.
  std::vector<std::string> kept;
  for (const auto& h : app.world().resource<render::ShaderLibraryHandles>().handles)
    if (auto p = app.world().resource<fw::AssetServer>().get_path(h.id())) kept.push_back(p->to_string());
  EXPECT_NE(std::find(kept.begin(), kept.end(), "embedded://" + std::string(OIT_DRAW_SHADER_PATH)), kept.end());
}

}  // namespace
}  // namespace kelvo::render_passes
