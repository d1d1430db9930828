// Two deferred cameras drawn on this run's device: ids 1 and 2, each with
// its own G-buffer of one unlit colour and an id texture holding a mix of
// ids (0, 1, 2, 3 and 255). Per camera, the lighting-id copy then the
// deferred lighting pass run as Core3d runs them; each camera's target must
// hold its colour exactly where the id is its own and the clear colour
// everywhere else. Bound with the first camera's record for every view, the
// second camera would shade the id-1 pixels instead. Before the pipelines
// are compiled the pass records nothing. Pixels only on the Vulkan back
// end; the two targets are written as PNGs.
//
// The first camera's texels are unlit, the second's lit with a black base
// and an emission, in a scene without lights: both must come out as the
// stored colour (the lit one through the lighting's emission term).
//
// Group 0 here is a test fixture: every entry of the pass's own view layout
// bound to a zeroed buffer, a 1×1 texture or a sampler, except the view
// record (an identity view) and the G-buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/deferred/deferred_lighting.hpp"
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/testing/lit_shader_libraries.hpp"
#include "kelvo/lit_renderer/testing/zero_bindings.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;
using render_passes::testing::PostProcessGpu;
using K = MeshPipelineKey;
using namespace gpu_core::texture_usage;

constexpr std::uint32_t W = 8, H = 2;
// Row-major ids; 0, 3 and 255 belong to neither camera.
constexpr std::uint8_t IDS[W * H] = {1, 1, 2, 2, 0, 1, 2, 3, 2, 1, 0, 2, 1, 255, 2, 1};

// Group 0 of a camera: zeros, the view record at 0 and the G-buffer at 23.
MeshViewBindGroup view_group(testing::ZeroBindings& zeros, const render::RenderPipelineDescriptor& d,
                             const render::TextureView& gbuffer, const render::Buffer& view) {
  zeros.buffers = {{0, &view}};
  zeros.textures = {{23, &gbuffer}};
  std::vector<std::uint32_t> offsets, none;
  render::BindGroup main = zeros.group(d.layout[0], offsets);
  zeros.buffers.clear();
  zeros.textures.clear();
  render::BindGroup binding_array = zeros.group(d.layout[1], none);
  return MeshViewBindGroup{std::move(main), std::move(binding_array), zeros.empty(), std::move(offsets)};
}

struct Camera {
  std::uint32_t id;
  ref::Vec3 color;
  bool lit;  // a lit texel of that emissive colour and black base, else unlit
  fw::Entity entity = fw::Entity::PLACEHOLDER;
  std::optional<render::CachedTexture> gbuffer;
};

TEST(DeferredLightingGpu, two_deferred_cameras_each_shade_only_the_pixels_of_their_own_pass_id) {
  PostProcessGpu gpu;
  // Every module carries the device's base definitions and the light array
  // lengths, as the shader intake gives them in the program.
  testing::load_lit_shader_libraries(gpu, {render::globals_shader_library(), render::mesh_shader_library(),
                                           pbr_shader_library(), deferred_lighting_shader_library(),
                                           render_passes::deferred_shader_library()});

  render::TextureCache textures;
  fw::World world;
  world.insert_resource(render::RenderDevice{gpu.device});
  world.insert_resource(render::RenderQueue{gpu.queue});
  world.insert_resource(render::PendingCommandBuffers{});
  world.insert_resource(DeferredLightingPipelines{});
  world.insert_resource(render::ComponentUniforms<PbrDeferredLightingDepthId>::create());
  world.insert_resource(DeferredLightingLayout{
      MeshPipeline::create(gpu.device, {}, init_mesh_view_layout_params(gpu.device, nullptr)), deferred_lighting_group_2_layout(),
      gpu.shader(DEFERRED_LIGHTING_SHADER_PATH)});
  const render::CachedRenderPipelineId copy_id = gpu.cache.queue_render_pipeline(
      render_passes::copy_deferred_lighting_id_pipeline_descriptor(
          gpu.fullscreen(), gpu.shader(render_passes::COPY_DEFERRED_LIGHTING_ID_SHADER_PATH)));
  world.insert_resource(render_passes::CopyDeferredLightingIdPipeline{
      render_passes::copy_deferred_lighting_id_bind_group_layout(), copy_id});

  const MeshPipelineKey key = K{K::DEFERRED_PREPASS}.with_field(
      K::COLOR_TARGET_FORMAT_SHIFT, K::COLOR_TARGET_FORMAT_MASK, *mesh_target_format_code(fw::TextureFormat::Rgba16Float));
  auto texture = [&](const char* label, gpu_core::TextureFormat format) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, format,
                                                               RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST));
  };
  const std::vector<std::byte> ids(reinterpret_cast<const std::byte*>(IDS), reinterpret_cast<const std::byte*>(IDS) + W * H);
  std::vector<Camera> cameras = {{1, {1.0f, 0.5f, 0.25f}, false, fw::Entity::PLACEHOLDER, std::nullopt},
                                 {2, {0.25f, 1.0f, 0.5f}, true, fw::Entity::PLACEHOLDER, std::nullopt}};
  MeshViewKeyCache keys;
  const gpu_core::Color clear{0, 0, 0, 0};
  for (std::uint32_t i = 0; i < cameras.size(); ++i) {
    Camera& c = cameras[i];
    // The camera's G-buffer, every texel alike: unlit of its colour, or lit
    // with a black base, that colour as emission and no light around, so
    // that lighting adds the emission alone.
    const std::uint32_t texel[4] = {
        c.lit ? ref::pack_unorm4x8_({0.0f, 0.0f, 0.0f, 0.5f}) : 0u, ref::vec3_to_rgb9e5_(c.color),
        c.lit ? ref::pack_unorm4x8_({0.5f, 0.0f, 1.0f, 0.0f}) : 0u,
        ref::pack_24bit_normal_and_flags({0.5f, 0.5f}, c.lit ? 0u : ref::DEFERRED_FLAGS_UNLIT_BIT)};
    std::vector<std::byte> gbuffer(W * H * sizeof texel);
    for (std::uint32_t p = 0; p < W * H; ++p) std::memcpy(gbuffer.data() + p * sizeof texel, texel, sizeof texel);
    c.gbuffer = texture("gbuffer", gpu_core::TextureFormat::Rgba32Uint);
    gpu.write(c.gbuffer->texture, gbuffer, W * sizeof texel, {W, H, 1});
    render_passes::ViewPrepassTextures prepass;
    prepass.deferred_lighting_pass_id =
        render::ColorAttachment(texture("ids", gpu_core::TextureFormat::R8Uint), std::nullopt, std::nullopt, clear);
    prepass.size = {W, H, 1};
    gpu.write(prepass.deferred_lighting_pass_id->texture().texture, ids, W, {W, H, 1});
    render::ExtractedView view;
    view.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(10 + i, 0), std::nullopt, 0};
    keys.keys[view.retained_view_entity] = key;
    render::ViewTarget target(render::ColorAttachment(texture("a", gpu_core::TextureFormat::Rgba16Float), {}, {}, clear),
                              render::ColorAttachment(texture("b", gpu_core::TextureFormat::Rgba16Float), {}, {}, clear));
    c.entity = world
                   .spawn(render::ExtractedCamera{}, std::move(view), std::move(target), std::move(prepass),
                          render_passes::DeferredPrepass{}, PbrDeferredLightingDepthId{c.id},
                          render_passes::DeferredLightingIdDepthTexture{
                              textures.get(gpu.device, render_passes::deferred_lighting_id_depth_texture_descriptor({W, H}))})
                   .id();
  }
  world.insert_resource(std::move(keys));
  gpu.flush();

  // Prepare: the per-view pipelines and the per-camera pass-id records.
  world.insert_resource(std::move(gpu.cache));
  {
    fw::Schedule prepare(render::Render{});
    prepare.add_systems(fw::chain(fw::system("specialize", &specialize_deferred_lighting_pipelines),
                                  fw::system("upload ids", &render::prepare_uniform_components<PbrDeferredLightingDepthId>)));
    prepare.run(world);
  }
  render::PipelineCache& cache = world.resource_mut<render::PipelineCache>().bypass_change_detection();
  // The view record: an orthographic identity view of exposure 1 over the
  // target, so the rebuilt positions and view vectors are finite.
  render::ViewUniform view;
  view.clip_from_world = view.unjittered_clip_from_world = view.world_from_clip = view.world_from_view =
      view.view_from_world = view.clip_from_view = view.view_from_clip = fw::Mat4::IDENTITY;
  view.exposure = 1.0f;
  view.viewport = view.main_pass_viewport = fw::Vec4{0.0f, 0.0f, float(W), float(H)};
  render::UniformBuffer<render::ViewUniform> view_buffer(view);
  view_buffer.write_buffer(gpu.device, gpu.queue);
  testing::ZeroBindings zeros(gpu.device, cache);
  const render::RenderPipelineDescriptor d =
      DeferredLightingPipeline::specialize(world.resource<DeferredLightingLayout>(), key);
  for (const Camera& c : cameras)
    world.insert(c.entity, view_group(zeros, d, c.gbuffer->default_view, *view_buffer.buffer()));

  // Each camera's Core3d share: the id copy, then the lighting.
  fw::Schedule core = render_passes::build_core_3d_schedule();
  core.add_systems(fw::SystemConfigs(fw::system("copy ids", &render_passes::copy_deferred_lighting_id))
                       .before(render_passes::Core3dPassSet::MainPass),
                   fw::SystemConfigs(fw::system("lighting", &deferred_lighting_pass))
                       .in_set(render_passes::Core3dPassSet::MainPass));
  auto run_cameras = [&] {
    gpu.core().clear_call_log();
    for (const Camera& c : cameras) {
      world.insert_resource(render::CurrentView{c.entity});
      core.run(world);
    }
  };
  // Queued, not compiled yet: the pass records nothing.
  run_cameras();
  EXPECT_TRUE(gpu.log_lines({"exec begin_render_pass 'deferred_lighting'"}).empty());

  cache.block_on_render_pipeline(copy_id);
  ASSERT_NE(cache.get_render_pipeline(copy_id), nullptr);
  for (const Camera& c : cameras) {
    ASSERT_NE(world.get<DeferredLightingPipeline>(c.entity), nullptr);
    ASSERT_NE(world.get<render::DynamicUniformIndex<PbrDeferredLightingDepthId>>(c.entity), nullptr);
    const render::CachedRenderPipelineId id = world.get<DeferredLightingPipeline>(c.entity)->pipeline_id;
    cache.block_on_render_pipeline(id);
    const render::CachedPipeline* state = cache.pipeline(id.id);
    ASSERT_NE(cache.get_render_pipeline(id), nullptr)
        << (state && std::holds_alternative<render::pipeline_state::Err>(state->state)
                ? std::get<render::pipeline_state::Err>(state->state).display()
                : std::string("not ready"));
  }
  // The second camera's record is not the first one's.
  EXPECT_NE(world.get<render::DynamicUniformIndex<PbrDeferredLightingDepthId>>(cameras[0].entity)->index,
            world.get<render::DynamicUniformIndex<PbrDeferredLightingDepthId>>(cameras[1].entity)->index);
  run_cameras();
  auto buffers =
      render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
  gpu.flush();
  EXPECT_EQ(gpu.log_lines({"exec begin_render_pass 'deferred_lighting'"}).size(), 2u);

  if (PostProcessGpu::drawing()) {
    for (const Camera& c : cameras) {
      SCOPED_TRACE("camera with pass id " + std::to_string(c.id) + (c.lit ? ", lit" : ", unlit"));
      const std::vector<HalfTexel> got = render_passes::testing::from_half_bytes(
          gpu.read(world.get<render::ViewTarget>(c.entity)->main_texture_a().texture().texture));
      ASSERT_EQ(got.size(), W * H);
      const ref::Vec3 stored = ref::rgb9e5_to_vec3_(ref::vec3_to_rgb9e5_(c.color));
      for (std::uint32_t p = 0; p < W * H; ++p) {
        SCOPED_TRACE("pixel " + std::to_string(p) + ", id " + std::to_string(IDS[p]));
        const bool own = IDS[p] == c.id;
        EXPECT_EQ(got[p].r, own ? render_passes::testing::half_round(stored.x) : 0.0f);
        EXPECT_EQ(got[p].g, own ? render_passes::testing::half_round(stored.y) : 0.0f);
        EXPECT_EQ(got[p].b, own ? render_passes::testing::half_round(stored.z) : 0.0f);
        EXPECT_EQ(got[p].a, own ? 1.0f : 0.0f);
      }
      render_passes::testing::write_half_texels_png(
          got, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / ("two_cameras_id_" + std::to_string(c.id) + ".png"));
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer
