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
#include "kelvo/lit_renderer/reference/ssr.hpp"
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
#include "../../shaders/tests/cpu_depth_image.hpp"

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

ref::Mat4 ref_mat(const fw::Mat4& m) {
  ref::Mat4 out;
  for (int c = 0; c < 4; ++c) out.c[c] = {m.col(c).x, m.col(c).y, m.col(c).z, m.col(c).w};
  return out;
}

// The view the fragment's port reads: the same record the pass binds.
ref::DeferredView port_view(const render::ViewUniform& v) {
  ref::DeferredView d;
  d.transforms.view = {ref_mat(v.clip_from_world), ref_mat(v.world_from_clip), ref_mat(v.world_from_view),
                       ref_mat(v.view_from_world), ref_mat(v.clip_from_view), ref_mat(v.view_from_clip),
                       {v.viewport.x, v.viewport.y, v.viewport.z, v.viewport.w}};
  d.exposure = v.exposure;
  d.unjittered_clip_from_world = ref_mat(v.unjittered_clip_from_world);
  return d;
}

// The colour sampler over the uploaded half-float texels: bilinear,
// clamped to the edge.
ref::Vec3 sample_colour(const std::vector<HalfTexel>& texels, ref::Vec2 uv) {
  const float cx = uv.x * W - 0.5f, cy = uv.y * H - 0.5f;
  const float bx = std::floor(cx), by = std::floor(cy);
  const float fx = cx - bx, fy = cy - by;
  auto at = [&](std::int32_t x, std::int32_t y) {
    x = std::clamp(x, 0, static_cast<std::int32_t>(W) - 1);
    y = std::clamp(y, 0, static_cast<std::int32_t>(H) - 1);
    const HalfTexel& t = texels[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)];
    return ref::Vec3{render_passes::testing::half_round(t.r), render_passes::testing::half_round(t.g),
                     render_passes::testing::half_round(t.b)};
  };
  const auto tx = static_cast<std::int32_t>(bx), ty = static_cast<std::int32_t>(by);
  const ref::Vec3 a = at(tx, ty), b = at(tx + 1, ty), c = at(tx, ty + 1), d = at(tx + 1, ty + 1);
  auto lerp2 = [&](float p, float q, float r, float t) {
    return (p * (1.0f - fx) + q * fx) * (1.0f - fy) + (r * (1.0f - fx) + t * fx) * fy;
  };
  return {lerp2(a.x, b.x, c.x, d.x), lerp2(a.y, b.y, c.y, d.y), lerp2(a.z, b.z, c.z, d.z)};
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

  // The whole fragment's C++ port over the same inputs (the G-buffer
  // decode, the hash noise of frame 0, the GGX sample, the march through
  // the uploaded depth, the colour read at the hit and the fades): every
  // pixel within 3/255 on at least 98 % of the window (the rest sit on the
  // box's silhouette, where a last-bit difference in one step flips a hit),
  // and outside the window the port, too, returns the input.
  const ref::DeferredView pv = port_view(testing::box_on_ground_view(W, H, FOCAL, NEAR));
  ref::ScreenSpaceReflectionsSettingsValues settings;
  {
    const ScreenSpaceReflectionsUniform u = ssr_uniform(ScreenSpaceReflections{});
    settings = {u.min_perceptual_roughness, u.min_perceptual_roughness_fully_active,
                u.max_perceptual_roughness_starts_to_fade, u.max_perceptual_roughness, u.edge_fadeout_fully_active,
                u.edge_fadeout_no_longer_active, u.thickness, u.linear_steps, u.linear_march_exponent,
                u.bisection_steps, u.use_secant != 0};
  }
  const ref::DepthImage depth_image = testing::cpu_depth_image(scene.depth, W, H);
  const auto colour_at = [&](ref::Vec2 uv) { return sample_colour(scene.colour, uv); };
  constexpr float TOLERANCE = 3.0f / 255.0f;
  std::size_t port_agrees = 0, port_hits = 0;
  std::vector<HalfTexel> port_image(out.size());
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::size_t i = std::size_t{y} * W + x;
      ref::SsrFragmentInput in;
      in.frag_coord = {static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
      in.depth = scene.depth[i];
      const HalfTexel& c = scene.colour[i];
      in.colour = {render_passes::testing::half_round(c.r), render_passes::testing::half_round(c.g),
                   render_passes::testing::half_round(c.b), render_passes::testing::half_round(c.a)};
      in.gbuffer = {scene.gbuffer[i * 4], scene.gbuffer[i * 4 + 1], scene.gbuffer[i * 4 + 2], scene.gbuffer[i * 4 + 3]};
      const ref::Vec4 want = ref::ssr_fragment(pv, in, settings, depth_image, colour_at);
      port_image[i] = {want.x, want.y, want.z, want.w};
      if (!scene.in_window(i)) {
        if (scene.surface[i] != Surface::Sky) {
          EXPECT_TRUE(want.x == in.colour.x && want.y == in.colour.y && want.z == in.colour.z) << "pixel " << i;
        }
        continue;
      }
      if (want.x > in.colour.x + 0.2f) ++port_hits;
      if (std::abs(out[i].r - want.x) <= TOLERANCE && std::abs(out[i].g - want.y) <= TOLERANCE &&
          std::abs(out[i].b - want.z) <= TOLERANCE && out[i].a == want.w)
        ++port_agrees;
    }
  }
  render_passes::testing::write_half_texels_png(port_image, W, H,
                                                std::filesystem::path(KELVO_TEST_PNG_DIR) / "ssr_pass_port.png");
  EXPECT_GE(static_cast<double>(port_agrees), 0.98 * static_cast<double>(window))
      << port_agrees << " of " << window << " window pixels agree with the port";
  EXPECT_GT(port_hits, 20u) << "the port finds the box too";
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
