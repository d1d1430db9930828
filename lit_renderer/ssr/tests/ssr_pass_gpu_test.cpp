// The reflections pass drawn on this run's device, as Core3d runs it: a
// camera looking along a mirror-like metal floor towards a bright box, its
// depth, G-buffer and lit colour built on the CPU. The floor's left quarter
// is smoother than the roughness window, the box rougher, the sky empty;
// those pixels must leave the pass bit for bit as they came in, while the
// floor inside the window picks up the box's colour below it. Before the
// pipeline is compiled the pass records nothing and the view keeps its main
// texture. Pixels only on the Vulkan back end; the result is written as a
// PNG. Both reflection keys (with and without an environment map) compile
// on the device, whichever binding-array choice it makes.
//
// Group 0 is a test fixture: every entry of the view layout bound to zeros
// except the view record, the reflection record, the depth and the G-buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"
#include "kelvo/lit_renderer/lightmap/binding_arrays.hpp"
#include "kelvo/lit_renderer/reference/gbuffer_packing.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/lit_renderer/testing/box_on_ground.hpp"
#include "kelvo/lit_renderer/testing/lit_shader_libraries.hpp"
#include "kelvo/lit_renderer/testing/zero_bindings.hpp"
#include "kelvo/render/core/globals.hpp"
#include "kelvo/render/core/pending_command_buffers.hpp"
#include "kelvo/render/mesh/mesh_shader_library.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"

// Mesa's CPU device keeps about 1.4 MB (one block inside libvulkan_lvp and
// the LLVM code it holds) of the drawn reflection pass past the device's
// end, on every run, whatever this code releases first; the blocks are the
// driver's, so this binary's leak check skips them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\nleak:libLLVM-15.so\n"; }

namespace kelvo::lit_renderer::ssr {
namespace {

namespace ref = reference;
using render_passes::testing::HalfTexel;
using render_passes::testing::PostProcessGpu;
using K = MeshPipelineKey;
using namespace gpu_core::texture_usage;

constexpr std::uint32_t W = 64, H = 48;
constexpr float NEAR = 0.1f;
constexpr float FOCAL = 1.7320508f;
constexpr float SMOOTH = 0.02f, GLOSSY = 0.3f, ROUGH = 0.9f;

enum class Surface : std::uint8_t { Sky, Floor, Box };

// Floor y = -0.5, box 0.8 m wide and deep, 0.5 m tall, 2.4 to 3.2 m ahead.
struct Scene {
  std::vector<float> depth = std::vector<float>(std::size_t{W} * H, 0.0f);
  std::vector<Surface> surface = std::vector<Surface>(std::size_t{W} * H, Surface::Sky);
  std::vector<HalfTexel> colour = std::vector<HalfTexel>(std::size_t{W} * H, HalfTexel{0, 0, 0, 1});
  std::vector<std::uint32_t> gbuffer = std::vector<std::uint32_t>(std::size_t{W} * H * 4, 0u);
  std::vector<float> roughness = std::vector<float>(std::size_t{W} * H, 0.0f);

  Scene() {
    const testing::BoxOnGround scene{-0.5f, {-0.4f, -0.5f, -3.2f}, {0.4f, 0.0f, -2.4f}};
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const auto hit = testing::trace_box_on_ground(scene, x, y, W, H, FOCAL);
        if (!hit) continue;
        const bool on_box = hit->box;
        const float t = hit->t;
        const std::size_t i = std::size_t{y} * W + x;
        depth[i] = NEAR / t;  // the view depth is t
        surface[i] = on_box ? Surface::Box : Surface::Floor;
        roughness[i] = on_box ? ROUGH : x < W / 4 ? SMOOTH : GLOSSY;
        colour[i] = on_box ? HalfTexel{2.0f, 0.8f, 0.2f, 1.0f} : HalfTexel{0.1f, 0.1f, 0.1f, 1.0f};
        // A lit metal of light grey base; the normal up on the floor and
        // towards the camera on the box (octahedral, 0..1).
        const ref::Vec2 normal = on_box ? ref::Vec2{0.5f, 0.5f} : ref::Vec2{0.5f, 1.0f};
        gbuffer[i * 4 + 0] = ref::pack_unorm4x8_({0.9f, 0.9f, 0.9f, roughness[i]});
        gbuffer[i * 4 + 1] = 0u;
        gbuffer[i * 4 + 2] = ref::pack_unorm4x8_({0.5f, 1.0f, 1.0f, 0.0f});
        gbuffer[i * 4 + 3] = ref::pack_24bit_normal_and_flags(normal, 0u);
      }
    }
  }
  bool in_window(std::size_t i) const { return surface[i] == Surface::Floor && roughness[i] == GLOSSY; }
};

// Group 0 of the view: zeros but for the view record, the reflection
// record, the depth and the G-buffer.
MeshViewBindGroup view_group(testing::ZeroBindings& zeros, const render::RenderPipelineDescriptor& d,
                             const render::Buffer& view, const render::Buffer& reflections,
                             const render::TextureView& depth, const render::TextureView& gbuffer) {
  zeros.buffers = {{0, &view}, {15, &reflections}};
  zeros.textures = {{20, &depth}, {23, &gbuffer}};
  std::vector<std::uint32_t> offsets, none;
  render::BindGroup main = zeros.group(d.layout[0], offsets);
  zeros.buffers.clear();
  zeros.textures.clear();
  render::BindGroup binding_array = zeros.group(d.layout[1], none);
  return MeshViewBindGroup{std::move(main), std::move(binding_array), zeros.empty(), std::move(offsets)};
}

TEST(SsrPassGpu, pixels_outside_the_roughness_window_are_unchanged_and_the_floor_reflects_the_box) {
  PostProcessGpu gpu;
  testing::load_lit_shader_libraries(
      gpu, {render::globals_shader_library(), render::mesh_shader_library(), pbr_shader_library()});
  const Scene scene;
  render::TextureCache textures;
  fw::World world;
  world.insert_resource(render::RenderDevice{gpu.device});
  world.insert_resource(render::RenderQueue{gpu.queue});
  world.insert_resource(render::PendingCommandBuffers{});
  world.insert_resource(SsrPipelines{});
  const render::RenderDevice& device = world.resource<render::RenderDevice>();
  world.insert_resource(SsrPipelineResources{
      .bind_group_layout = ssr_bind_group_layout(),
      .mesh_view_layouts = init_mesh_view_layout_params(gpu.device, nullptr),
      .color_sampler = device.create_sampler(ssr_color_sampler()),
      .depth_linear_sampler = device.create_sampler(ssr_depth_linear_sampler()),
      .depth_nearest_sampler = device.create_sampler(ssr_depth_nearest_sampler()),
      .fullscreen_shader = gpu.fullscreen().shader,
      .fragment_shader = gpu.shader(SSR_SHADER_PATH),
      .binding_arrays_usable = false,
      .depth_samplers = (gpu.device.device.features().webgpu & gpu_core::feature::FLOAT32_FILTERABLE) != 0});

  // The 1 x 1 noise placeholder: the pass falls back to its hash.
  const fw::Handle<fw::Image> noise_handle = fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(55, 1));
  {
    gpu_api::TextureDescriptor t = PostProcessGpu::descriptor("noise", {1, 1, 1}, gpu_core::TextureFormat::Rgba8Unorm,
                                                              TEXTURE_BINDING | COPY_DST);
    render::Texture texture = gpu.device.create_texture(t);
    render::TextureView view = render::create_view(texture, {});
    render::RenderAssets<render::GpuImage> images;
    images.assets.emplace(noise_handle.id(), render::GpuImage{std::move(texture), std::move(view),
                                                              gpu_core::TextureFormat::Rgba8Unorm,
                                                              gpu.device.create_sampler({}), t, std::nullopt, true});
    world.insert_resource(std::move(images));
  }
  world.insert_resource(BlueNoiseTexture{noise_handle});

  auto colour_texture = [&](const char* label) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float,
                                                               RENDER_ATTACHMENT | TEXTURE_BINDING | COPY_SRC | COPY_DST));
  };
  const gpu_core::Color clear{0, 0, 0, 0};
  render::ViewTarget target(render::ColorAttachment(colour_texture("a"), {}, {}, clear),
                            render::ColorAttachment(colour_texture("b"), {}, {}, clear));
  gpu.write(target.main_texture(), render_passes::testing::to_half_bytes(scene.colour), W * 8, {W, H, 1});
  const render::CachedTexture gbuffer = textures.get(
      gpu.device, PostProcessGpu::descriptor("gbuffer", {W, H, 1}, gpu_core::TextureFormat::Rgba32Uint, TEXTURE_BINDING | COPY_DST));
  gpu.write(gbuffer.texture, std::as_bytes(std::span(scene.gbuffer)), W * 16, {W, H, 1});
  gpu_api::TextureDescriptor dt;
  dt.label = "prepass depth";
  dt.size = {W, H, 1};
  dt.format = gpu_core::TextureFormat::Depth32Float;
  dt.usage = TEXTURE_BINDING | COPY_DST;
  const render::Texture depth = gpu.device.create_texture_with_data(gpu.queue, dt, gpu_api::TextureDataOrder::LayerMajor,
                                                                    std::as_bytes(std::span(scene.depth)));
  const render::TextureView depth_view = render::create_view(depth, {});

  render::UniformBuffer<render::ViewUniform> view_buffer(testing::box_on_ground_view(W, H, FOCAL, NEAR));
  view_buffer.write_buffer(gpu.device, gpu.queue);
  std::vector<std::byte> record(48);
  ssr_uniform(ScreenSpaceReflections{}).write_gpu(gpu_core::layout::RecordWriter::zeroed(record));
  const render::Buffer reflections =
      gpu.device.create_buffer_with_data("ssr settings", record, gpu_core::buffer_usage::UNIFORM);

  render::ExtractedView extracted;
  extracted.retained_view_entity = render::RetainedViewEntity{fw::Entity::from_raw(7, 0), std::nullopt, 0};
  extracted.main_texture_format = gpu_core::TextureFormat::Rgba16Float;
  const MeshPipelineKey key{K::DEPTH_PREPASS | K::DEFERRED_PREPASS | K::SCREEN_SPACE_REFLECTIONS};
  MeshViewKeyCache keys;
  keys.keys[extracted.retained_view_entity] = key;
  world.insert_resource(std::move(keys));
  const fw::Entity camera = world
                                .spawn(std::move(extracted), std::move(target), ssr_uniform(ScreenSpaceReflections{}),
                                       render_passes::DepthPrepass{}, render_passes::DeferredPrepass{})
                                .id();
  gpu.flush();

  world.insert_resource(std::move(gpu.cache));
  fw::run_system_once(world, fw::sys<&specialize_ssr_pipelines>);
  ASSERT_NE(world.get<ScreenSpaceReflectionsPipelineId>(camera), nullptr);
  render::PipelineCache& cache = world.resource_mut<render::PipelineCache>().bypass_change_detection();
  testing::ZeroBindings zeros(gpu.device, cache);
  const SsrPipelineKey ssr_key{gpu_core::TextureFormat::Rgba16Float, MeshViewLayoutKey::from_mesh_pipeline_key(key)};
  const render::RenderPipelineDescriptor d = world.resource<SsrPipelineResources>().specialize(ssr_key);
  world.insert(camera, view_group(zeros, d, *view_buffer.buffer(), reflections, depth_view, gbuffer.default_view));

  fw::Schedule core = render_passes::build_core_3d_schedule();
  core.add_systems(fw::SystemConfigs(fw::system("ssr", &run_ssr_pass)).in_set(render_passes::Core3dPassSet::MainPass));
  auto run = [&] {
    gpu.core().clear_call_log();
    world.insert_resource(render::CurrentView{camera});
    core.run(world);
  };
  // Queued, not compiled yet: nothing recorded, the main texture kept.
  const std::uint32_t before = world.get<render::ViewTarget>(camera)->main_texture().id.value();
  run();
  EXPECT_TRUE(gpu.log_lines({"exec begin_render_pass 'ssr'"}).empty());
  EXPECT_EQ(world.get<render::ViewTarget>(camera)->main_texture().id.value(), before);

  const render::CachedRenderPipelineId id = world.get<ScreenSpaceReflectionsPipelineId>(camera)->id;
  cache.block_on_render_pipeline(id);
  const render::CachedPipeline* state = cache.pipeline(id.id);
  ASSERT_NE(cache.get_render_pipeline(id), nullptr)
      << (state && std::holds_alternative<render::pipeline_state::Err>(state->state)
              ? std::get<render::pipeline_state::Err>(state->state).display()
              : std::string("not ready"));
  run();
  auto buffers =
      render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
  (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
  gpu.flush();
  EXPECT_EQ(gpu.log_lines({"exec begin_render_pass 'ssr'"}).size(), 1u);
  const render::ViewTarget& after = *world.get<render::ViewTarget>(camera);
  EXPECT_NE(after.main_texture().id.value(), before) << "the pass's output is the new main texture";
  PostProcessGpu::expect_no_validation_errors();
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "pixels only on the Vulkan back end";

  const std::vector<std::byte> in_bytes = render_passes::testing::to_half_bytes(scene.colour);
  const std::vector<std::byte> out_bytes = gpu.read(after.main_texture());
  ASSERT_EQ(out_bytes.size(), in_bytes.size());
  const std::vector<HalfTexel> out = render_passes::testing::from_half_bytes(out_bytes);
  std::size_t outside = 0, identical = 0, window = 0, brighter = 0;
  for (std::size_t i = 0; i < std::size_t{W} * H; ++i) {
    if (scene.in_window(i)) {
      ++window;
      const float lit = render_passes::testing::half_round(scene.colour[i].r);
      if (out[i].r > lit + 0.2f && out[i].r > out[i].b) ++brighter;
      EXPECT_EQ(out[i].a, 1.0f);
      EXPECT_GE(out[i].r, lit) << "reflections only add light, pixel " << i;
      continue;
    }
    ++outside;
    if (std::memcmp(out_bytes.data() + i * 8, in_bytes.data() + i * 8, 8) == 0) ++identical;
  }
  render_passes::testing::write_half_texels_png(out, W, H, std::filesystem::path(KELVO_TEST_PNG_DIR) / "ssr_pass.png");
  EXPECT_EQ(identical, outside) << "sky, the smooth strip and the box leave the pass unchanged";
  EXPECT_GT(window, 200u);
  EXPECT_GT(brighter, 20u) << "the glossy floor picks up the box's colour";
  EXPECT_LT(brighter, window / 2) << "only below the box";
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssr

namespace kelvo::lit_renderer::ssr {
namespace {

// Both reflection keys of a deferred view, without and with an environment
// map, compile on this run's device with its own binding-array choice. The
// software device offers binding arrays, so its second key's fragment stage
// reaches the two 8-element probe arrays beside its five single textures.
TEST(SsrPassGpu, both_reflection_keys_compile_with_the_devices_binding_array_choice) {
  PostProcessGpu gpu;
  testing::load_lit_shader_libraries(gpu, {render::globals_shader_library(), render::mesh_shader_library(),
                                           pbr_shader_library(), light_probe_shader_library()});
  const render::RenderDevice device{gpu.device};
  const SsrPipelineResources r{.bind_group_layout = ssr_bind_group_layout(),
                               .mesh_view_layouts = init_mesh_view_layout_params(gpu.device, nullptr),
                               .color_sampler = device.create_sampler(ssr_color_sampler()),
                               .depth_linear_sampler = device.create_sampler(ssr_depth_linear_sampler()),
                               .depth_nearest_sampler = device.create_sampler(ssr_depth_nearest_sampler()),
                               .fullscreen_shader = gpu.fullscreen().shader,
                               .fragment_shader = gpu.shader(SSR_SHADER_PATH),
                               .binding_arrays_usable = texture_binding_arrays_supported(device),
                               .depth_samplers = true};
  using V = MeshViewLayoutKey;
  for (const std::uint32_t environment : {0u, std::uint32_t{V::ENVIRONMENT_MAP}}) {
    SCOPED_TRACE(environment ? "environment map" : "no environment map");
    const SsrPipelineKey key{gpu_core::TextureFormat::Rgba16Float,
                             V{V::DEPTH_PREPASS | V::DEFERRED_PREPASS | V::SCREEN_SPACE_REFLECTIONS | environment}};
    const render::CachedRenderPipelineId id = gpu.cache.queue_render_pipeline(r.specialize(key));
    gpu.cache.block_on_render_pipeline(id);
    const render::CachedPipeline* state = gpu.cache.pipeline(id.id);
    EXPECT_NE(gpu.cache.get_render_pipeline(id), nullptr)
        << (state && std::holds_alternative<render::pipeline_state::Err>(state->state)
                ? std::get<render::pipeline_state::Err>(state->state).display()
                : std::string("not ready"));
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssr
