// The skybox: the uniform record (exposure, inverse rotation, layout), its
// upload at aligned offsets, one pipeline per key, the bind group's cube
// check with its warn-once line, the four view components removed with the
// camera's skybox, and the sky drawn by the main opaque pass on the GPU: the
// forward face times the brightness, the side face after a quarter turn,
// hidden behind an opaque item. PNGs of the drawn views land under the
// build tree.

#include "kelvo/render_passes/skybox/skybox.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "fw/asset/embedded.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/extract/extract.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/testing/log_capture.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/shaders/pbr_shader_library.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "../../core_3d/tests/test_opaque_item.hpp"

namespace kelvo::render_passes {
namespace {

using testing::PostProcessGpu;

// Labels the throwaway schedules of run_system and, in the plugin test, the render sub-app's
// schedules.
struct TestSchedule {};
// Runs one system in a schedule of its own. Commands the system issues are applied by the time
// this returns, so tests can read the resulting components straight away.
template <class F>
void run_system(fw::World& w, F&& system) {
  fw::Schedule s(fw::label<TestSchedule>());
  s.add_systems(fw::system("under_test", std::forward<F>(system)));
  s.run(w);
}

// Compares column by column with a small tolerance, because matrices built from a quaternion carry
// rounding from sine and cosine.
void expect_mat_near(const fw::Mat4& got, const fw::Mat4& want) {
  const fw::Vec4 g[4] = {got.x_axis, got.y_axis, got.z_axis, got.w_axis};
  const fw::Vec4 w[4] = {want.x_axis, want.y_axis, want.z_axis, want.w_axis};
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(g[c].x, w[c].x, 1e-6f) << "column " << c;
    EXPECT_NEAR(g[c].y, w[c].y, 1e-6f) << "column " << c;
    EXPECT_NEAR(g[c].z, w[c].z, 1e-6f) << "column " << c;
    EXPECT_NEAR(g[c].w, w[c].w, 1e-6f) << "column " << c;
  }
}

// The three rows vary one input at a time: the default exposure, an explicit exposure, and the
// rotation.
TEST(SkyboxUniforms, brightness_takes_the_exposure_and_the_matrix_the_inverse_rotation) {
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  struct Row {
    const char* name;
    fw::Quat rotation;
    std::optional<fw::Exposure> exposure;
    float brightness;
    fw::Mat4 transform;
  };
  // At ev 0 the exposure factor is 1 / 1.2, so 1000 becomes about 833.3. In the last row a sky
  // turned by +90 degrees must give the matrix of -90 degrees.
  const Row rows[] = {
      {"no exposure, identity", fw::Quat::IDENTITY, std::nullopt, 1000.0f * 0.0010019080f, fw::Mat4::IDENTITY},
      {"ev 0", fw::Quat::IDENTITY, fw::Exposure{0.0f}, 1000.0f / 1.2f, fw::Mat4::IDENTITY},
      {"+90 degrees about up", fw::Quat::from_rotation_y(quarter), std::nullopt, 1000.0f * 0.0010019080f,
       fw::Mat4::from_quat(fw::Quat::from_rotation_y(-quarter))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fw::Skybox skybox{std::nullopt, 1000.0f, row.rotation};
    const SkyboxUniforms u = skybox_uniforms(skybox, row.exposure ? &*row.exposure : nullptr);
    // The tolerance scales with the expected value, since these range from about 1 to over 800.
    EXPECT_NEAR(u.brightness, row.brightness, row.brightness * 1e-6f);
    expect_mat_near(u.transform, row.transform);
  }
  EXPECT_EQ(render::gpu_size<SkyboxUniforms>(), 80u);
  EXPECT_EQ(gpu_core::layout::offset_of(SkyboxUniforms::gpu_layout(), "transform"), 16u);
}

// Each 80-byte record is padded to the offset alignment, so two of them land at 0 and 256 in a
// buffer of 512 bytes.
TEST(SkyboxUniformUpload, two_views_at_alignment_256_then_a_frame_without_any) {
  PostProcessGpu gpu;
  // The sizes and offsets checked below hold only for this alignment.
  ASSERT_EQ(gpu.device.device.limits().min_uniform_buffer_offset_alignment, 256u);
  fw::World world;
  world.insert_resource(render::RenderDevice{gpu.device});
  world.insert_resource(render::RenderQueue{gpu.queue});
  world.insert_resource(render::ComponentUniforms<SkyboxUniforms>::create());
  const fw::Entity a = world.spawn(SkyboxUniforms{1.0f}).id();
  const fw::Entity b = world.spawn(SkyboxUniforms{2.0f}).id();
  run_system(world, &render::prepare_uniform_components<SkyboxUniforms>);
  gpu.flush();
  const auto& buffer = world.resource<render::ComponentUniforms<SkyboxUniforms>>().uniforms.buffer();
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ(buffer->object.size(), 512u);
  EXPECT_EQ(world.get<render::DynamicUniformIndex<SkyboxUniforms>>(a)->index, 0u);
  EXPECT_EQ(world.get<render::DynamicUniformIndex<SkyboxUniforms>>(b)->index, 256u);
  // The type reports a name that differs from its C++ namespace path, and this pins the text built
  // from it.
  EXPECT_EQ(fw::detail::type_name<SkyboxUniforms>() + " ComponentUniforms buffer",
            "volmar_core_pipeline::skybox::SkyboxUniforms ComponentUniforms buffer");

  // Leaves no entity with a SkyboxUniforms, so the second run has no record to upload.
  world.despawn(a);
  world.despawn(b);
  const fw::Entity plain = world.spawn(fw::Camera3d{}).id();
  run_system(world, &render::prepare_uniform_components<SkyboxUniforms>);
  // The buffer survives an empty frame at its old size. A present buffer therefore does not show
  // that a view has a record; its DynamicUniformIndex does.
  const auto& kept = world.resource<render::ComponentUniforms<SkyboxUniforms>>().uniforms.buffer();
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->object.size(), 512u);
  EXPECT_FALSE(world.contains<render::DynamicUniformIndex<SkyboxUniforms>>(plain));
}

// Goes from 4 samples to 1 and back to 4: the third id must equal the first, and the map must hold
// two pipelines, not three.
TEST(SkyboxPipelines, a_new_sample_count_gets_a_new_pipeline_and_the_old_one_comes_back) {
  PostProcessGpu gpu;
  fw::World world;
  // The system takes the cache as a world resource, so it is moved out of the helper, which must
  // not use its own copy after this.
  world.insert_resource(std::move(gpu.cache));
  world.insert_resource(SkyboxPipelines{});
  // An empty shader handle is enough here: only ids are compared and no pipeline is waited for.
  world.insert_resource(SkyboxPipeline{skybox_bind_group_layout(), {}});
  render::ExtractedView view;
  view.main_texture_format = fw::TextureFormat::Rgba16Float;
  const fw::Entity e = world.spawn(fw::Skybox{}, view, render::Msaa::Sample4).id();
  // The same view without a skybox, to show that the query's filter skips it.
  const fw::Entity without = world.spawn(view, render::Msaa::Sample4).id();
  // Runs the system afresh on each call, so it picks up the Msaa value inserted just before.
  auto id = [&] {
    run_system(world, &prepare_skybox_pipelines);
    return world.get<SkyboxPipelineId>(e)->id;
  };
  const auto four = id();
  world.insert(e, render::Msaa::Off);
  const auto one = id();
  world.insert(e, render::Msaa::Sample4);
  const auto again = id();
  EXPECT_NE(four, one);
  EXPECT_EQ(four, again);
  EXPECT_EQ(world.resource<SkyboxPipelines>().len(), 2u);
  EXPECT_FALSE(world.contains<SkyboxPipelineId>(without));
}

// A prepared image of 4x4 faces, one colour per layer, viewed as `dimension`.
render::GpuImage face_image(PostProcessGpu& gpu, std::uint32_t layers, std::optional<fw::TextureViewDimension> dimension,
                            const std::vector<std::array<std::uint8_t, 4>>& colours) {
  // The edge length of a face. A layer is 16 texels of 4 bytes, so six cube faces take 384 bytes
  // and the flat image 64.
  constexpr std::uint32_t S = 4;
  gpu_api::TextureDescriptor descriptor = PostProcessGpu::descriptor(
      "faces", {S, S, layers}, gpu_core::TextureFormat::Rgba8Unorm,
      gpu_core::texture_usage::TEXTURE_BINDING | gpu_core::texture_usage::COPY_DST);
  render::Texture texture = gpu.device.create_texture(descriptor);
  std::vector<std::byte> bytes;
  // Layers are packed one after another with no padding, as the row pitch of S * 4 in the write
  // below expects. The modulo repeats the colours if there are more layers than colours.
  for (std::uint32_t l = 0; l < layers; ++l)
    for (std::uint32_t p = 0; p < S * S; ++p)
      for (std::uint8_t c : colours[l % colours.size()]) bytes.push_back(static_cast<std::byte>(c));
  gpu.write(texture, bytes, S * 4, {S, S, layers});
  // Stays empty when no dimension is given. It is stored in the GpuImage, where
  // prepared_view_dimension reads it, while the view itself then uses a default descriptor.
  std::optional<gpu_api::TextureViewDescriptor> view_descriptor;
  if (dimension) {
    view_descriptor.emplace();
    view_descriptor->dimension = dimension;
  }
  render::TextureView view = render::create_view(texture, view_descriptor.value_or(gpu_api::TextureViewDescriptor{}));
  return render::GpuImage{std::move(texture), std::move(view), gpu_core::TextureFormat::Rgba8Unorm,
                          gpu.device.create_sampler({}), descriptor, view_descriptor, true};
}

// A bind group of an empty layout, standing in for last frame's.
render::BindGroup stand_in_bind_group(PostProcessGpu& gpu) {
  // Needs gpu.cache in place, so this cannot be called while the cache is moved into a world.
  const render::BindGroupLayout layout = gpu.cache.get_bind_group_layout(render::BindGroupLayoutDescriptor{"empty", {}});
  gpu_api::BindGroupDescriptor d;
  d.label = "stand-in";
  d.layout = &layout.object;
  return gpu.device.create_bind_group(d);
}

// The indices need only differ from each other; no asset server hands them out.
const fw::AssetId<fw::Image> CUBE_ID = fw::AssetId<fw::Image>::from_index(1, 0);
const fw::AssetId<fw::Image> FLAT_ID = fw::AssetId<fw::Image>::from_index(2, 0);
// Never added to the prepared images, so its lookup finds nothing, as with an image still loading.
const fw::AssetId<fw::Image> LOADING_ID = fw::AssetId<fw::Image>::from_index(3, 0);

// +X red, -X green, +Y blue, -Y yellow, +Z (what a camera looking down -z
// sees ahead) cyan, -Z magenta: quarters so that brightness 2 stays below 1.
const std::vector<std::array<std::uint8_t, 4>> FACES = {{64, 0, 0, 255}, {0, 64, 0, 255}, {0, 0, 64, 255},
                                                         {64, 64, 0, 255}, {0, 64, 64, 255}, {64, 0, 64, 255}};

// Equal sides match the aspect ratio of 1 in view_record. With an even size no texel centre lies
// exactly on the view axis; the tests read texel (4, 4), just beside it.
constexpr std::uint32_t W = 8, H = 8;

// The view record of a square 90-degree camera at the origin turned by
// `rotation` (identity: looking down -z).
render::ViewUniform view_record(fw::Quat rotation) {
  // Each inverse and product is derived from the two matrices set first, so the record cannot
  // contradict itself.
  render::ViewUniform u;
  // Reversed depth: the near plane at 0.1 maps to depth 1 and infinity to 0, which fits the depth
  // clear value and the sky's depth test.
  u.clip_from_view = fw::Mat4::perspective_infinite_reverse_rh(std::numbers::pi_v<float> / 2.0f, 1.0f, 0.1f);
  u.view_from_clip = u.clip_from_view.inverse();
  // The camera's rotation goes into world_from_view, and with no translation the camera stays at
  // the origin.
  u.world_from_view = fw::Mat4::from_quat(rotation);
  u.view_from_world = u.world_from_view.inverse();
  u.clip_from_world = u.clip_from_view * u.view_from_world;
  u.unjittered_clip_from_world = u.clip_from_world;
  u.world_from_clip = u.clip_from_world.inverse();
  u.viewport = {0, 0, W, H};
  u.main_pass_viewport = {0, 0, W, H};
  return u;
}

// A render world with one 3D view looking down -z, 90 degrees vertical,
// square, its skybox and everything the skybox systems and the main opaque
// pass read.
struct SkyWorld {
  // Declared first and so destroyed last, after the textures and the world whose GPU objects came
  // from its device.
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  fw::Entity view;
  // The extracted view, both render phases and added items must use this same key, or the pass
  // would not find them for the view.
  render::RetainedViewEntity key{fw::Entity::from_raw(9, 0), std::nullopt, 0};

  // Fills in by hand what extraction and the uniform upload would produce, so the skybox prepare
  // systems can run on their own.
  explicit SkyWorld(fw::Skybox skybox) {
    fw::testing::init_task_pools();
    gpu.add_shaders(lit_renderer::pbr_shader_library_in_load_order());
    gpu.add_shaders(skybox_shader_library());
    insert_main_pass_resources(world, gpu);
    render::RenderAssets<render::GpuImage> images;
    // Only the cube and the flat image are prepared. Both use FACES, the flat one just its first
    // colour.
    images.assets.insert_or_assign(CUBE_ID, face_image(gpu, 6, fw::TextureViewDimension::Cube, FACES));
    images.assets.insert_or_assign(FLAT_ID, face_image(gpu, 1, fw::TextureViewDimension::D2, FACES));
    world.insert_resource(std::move(images));

    // The single record pushed lands at offset 0, matching the ViewUniformOffset given to the view
    // below. It has to be written out as well, because the bind group needs an existing buffer.
    render::ViewUniforms uniforms = render::ViewUniforms::from_device(render::RenderDevice{gpu.device});
    (void)uniforms.uniforms.push(view_record(fw::Quat::IDENTITY));
    uniforms.uniforms.write_buffer(render::RenderDevice{gpu.device}, render::RenderQueue{gpu.queue});
    world.insert_resource(std::move(uniforms));
    // Computed before the skybox is moved into the view entity further down.
    auto skybox_buffer = render::ComponentUniforms<SkyboxUniforms>::create();
    (void)skybox_buffer.uniforms.push(skybox_uniforms(skybox, nullptr));
    skybox_buffer.uniforms.write_buffer(render::RenderDevice{gpu.device}, render::RenderQueue{gpu.queue});
    world.insert_resource(std::move(skybox_buffer));
    world.insert_resource(SkyboxPipeline{skybox_bind_group_layout(), gpu.shader(SKYBOX_SHADER_PATH)});
    world.insert_resource(SkyboxPipelines{});

    // The colour format becomes part of the sky's pipeline key and must equal that of the textures
    // made by main().
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    extracted.main_texture_format = fw::TextureFormat::Rgba16Float;
    const gpu_core::Color clear{0.0, 0.0, 0.0, 1.0};
    render::ViewTarget target(render::ColorAttachment(main("a"), {}, {}, clear), render::ColorAttachment(main("b"), {}, {}, clear));
    // Uses the one depth format the sky pipeline is keyed with. The view clears it to 0, the far
    // plane, so the sky's test of 0 >= 0 passes wherever nothing else was drawn.
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT));
    view = world
               .spawn(render::ExtractedCamera{}, std::move(extracted), std::move(target),
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt),
                      render::ViewUniformOffset{0}, render::Msaa::Off, std::move(skybox),
                      render::DynamicUniformIndex<SkyboxUniforms>{0})
               .id();
    // Opens an empty phase for this view in both item kinds; add_opaque_item later fills the first
    // one in the hiding test.
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
  }
  // Copy-source usage is there for pixels(), which reads the texture back.
  render::CachedTexture main(const char* label) {
    constexpr std::uint32_t usage = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                                    gpu_core::texture_usage::COPY_SRC;
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float, usage));
  }
  // Lends the cache to the world for the two systems and takes it back, because shader, layout and
  // pipeline calls in the tests go through gpu.cache. That makes it repeatable, so a test can run
  // several frames.
  void prepare() {
    world.insert_resource(std::move(gpu.cache));
    run_system(world, &prepare_skybox_pipelines);
    run_system(world, &prepare_skybox_bind_groups);
    gpu.cache = std::move(world.resource_mut<render::PipelineCache>().bypass_change_detection());
    // Removes the emptied shell left by the move, so nothing in the world can use it by mistake.
    world.remove_resource<render::PipelineCache>();
  }
  // Call after prepare. The cache stays in the world afterwards, so a SkyWorld draws once and each
  // further picture needs a new one.
  void draw() {
    // Waits for the sky's pipeline before the cache is moved, since a queued pipeline may not be
    // ready yet. A view without an id has nothing to wait for.
    if (const SkyboxPipelineId* id = world.get<SkyboxPipelineId>(view)) gpu.cache.block_on_render_pipeline(id->id);
    world.insert_resource(std::move(gpu.cache));
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(fw::SystemConfigs(fw::system("main_opaque_pass_3d", &main_opaque_pass_3d)).in_set(Core3dPassSet::MainPass));
    // Tells the pass which view to draw; it must be set before the schedule runs.
    world.insert_resource(render::CurrentView{view});
    s.run(world);
    // The schedule only records commands. They reach the GPU with the submit here, and the flush
    // has to follow before the pixels are read.
    auto buffers = render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
  // Returns the texels as stored, unclamped, for the checks. The PNG is only for looking at: its
  // values are clamped to 0..1, and a failed write does not fail the test.
  std::vector<testing::HalfTexel> pixels(const std::string& png) {
    const auto bytes = gpu.read(world.get<render::ViewTarget>(view)->main_texture());
    const auto texels = testing::from_half_bytes(bytes);
    std::vector<std::uint8_t> rgba;
    for (const auto& t : texels)
      for (float c : {t.r, t.g, t.b, t.a}) rgba.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)));
    (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, rgba, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::all()),
                        std::filesystem::path(KELVO_TEST_PNG_DIR) / png);
    return texels;
  }
};

// The handle is weak because the images sit directly in the prepared assets and no asset storage
// owns them.
fw::Skybox sky(fw::AssetId<fw::Image> id, float brightness = 1.0f, fw::Quat rotation = fw::Quat::IDENTITY) {
  return fw::Skybox{fw::Handle<fw::Image>::weak(id), brightness, rotation};
}

// Walks one view through a flat, a missing and a cube image, and expects a single log line over
// all four prepare calls.
TEST(SkyboxBindGroups, a_flat_image_warns_once_and_a_loading_one_is_dropped_silently) {
  // Another test in the same process may already have used up the one warning.
  reset_skybox_warning();
  SkyWorld s(sky(FLAT_ID));
  s.world.insert(s.view, SkyboxBindGroup{stand_in_bind_group(s.gpu), 0});  // last frame's, to be removed
  fw::testing::LogCapture logs(fw::LogLevel::Warn);
  s.prepare();
  EXPECT_FALSE(s.world.contains<SkyboxBindGroup>(s.view));
  // The same wrong image again: the group is already gone and the warning spent, so this run must
  // leave the log as it is.
  s.prepare();
  ASSERT_EQ(logs.messages().size(), 1u);
  EXPECT_EQ(logs.messages().front(),
            skybox_dimension_warning(s.view, fw::Handle<fw::Image>::weak(FLAT_ID), fw::TextureViewDimension::D2));
  EXPECT_NE(logs.messages().front().find("has texture view dimension D2, but it must be Cube to render a skybox"),
            std::string::npos);

  // Replaces the skybox and puts a group back, so that its removal for the missing image can be
  // seen.
  s.world.insert(s.view, sky(LOADING_ID), SkyboxBindGroup{stand_in_bind_group(s.gpu), 0});
  s.prepare();
  EXPECT_FALSE(s.world.contains<SkyboxBindGroup>(s.view));
  // A usable image brings the group back on the next run, with no reset needed after the earlier
  // failures.
  s.world.insert(s.view, sky(CUBE_ID));
  s.prepare();
  EXPECT_TRUE(s.world.contains<SkyboxBindGroup>(s.view));
  EXPECT_EQ(logs.messages().size(), 1u);
}

// Exercises the plugin's real wiring: one update copies the skybox across, and the update after
// its removal must clear the render entity.
TEST(SkyboxPlugin, removing_the_skybox_removes_its_four_view_components_in_the_same_frame) {
  fw::App app;
  // Has to be there before the plugin is added, because build stores the shaders at once.
  app.insert_resource(fw::EmbeddedAssetRegistry{});
  fw::ExtractConfig config;
  config.build_schedule = [] { return fw::Schedule(fw::label<TestSchedule>()); };
  config.schedule_label = fw::label<TestSchedule>();
  fw::add_extract_sub_app(app, fw::label<fw::RenderApp>(), std::move(config));
  // The sub-app updates with the test schedule instead of the render one, so the skybox prepare
  // systems do not run and no device resource is needed.
  app.sub_app(fw::RenderApp{}).set_update_schedule(TestSchedule{});
  app.add_plugins(SkyboxPlugin{});
  const fw::Entity camera = app.world().spawn(fw::Camera3d{}, sky(CUBE_ID, 1000.0f)).id();
  app.update();
  fw::World& render_world = app.sub_app(fw::RenderApp{}).world();
  // The render entity is known only after the first update has synchronised the camera.
  const fw::Entity twin = app.world().get<fw::SubEntity>(camera)->entity;
  ASSERT_TRUE(render_world.contains<fw::Skybox>(twin));
  EXPECT_NEAR(render_world.get<SkyboxUniforms>(twin)->brightness, 1000.0f * 0.0010019080f, 1e-5f);
  PostProcessGpu gpu;
  render_world.insert(twin, SkyboxPipelineId{}, SkyboxBindGroup{stand_in_bind_group(gpu), 0});
  app.world().remove<fw::Skybox>(camera);
  app.update();
  EXPECT_FALSE(render_world.contains<fw::Skybox>(twin));
  EXPECT_FALSE(render_world.contains<SkyboxUniforms>(twin));
  EXPECT_FALSE(render_world.contains<SkyboxPipelineId>(twin));
  EXPECT_FALSE(render_world.contains<SkyboxBindGroup>(twin));
}

// A plain division, as the faces are Rgba8Unorm and sampled without sRGB decoding: 64 becomes
// about 0.251.
float face(std::uint8_t c) { return static_cast<float>(c) / 255.0f; }

// Draws each row in a world of its own, since the skybox record is written when the SkyWorld is
// built.
TEST(SkyboxPixels, the_view_shows_the_forward_face_then_the_side_face_after_a_quarter_turn) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  struct Row {
    const char* name;
    fw::Quat rotation;
    std::size_t face;
  };
  // The last value indexes FACES. Without rotation the view looks at layer 4, the +Z face. With
  // the sky turned a quarter about y, the inverse matrix takes straight ahead, -z, to +x, which is
  // layer 0.
  const Row rows[] = {{"forward", fw::Quat::IDENTITY, 4}, {"quarter_turn", fw::Quat::from_rotation_y(quarter), 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SkyWorld s(sky(CUBE_ID, 2.0f, row.rotation));
    // Brightness 2 after the default exposure: the record carries the
    // product, so take the record's value.
    const float brightness = skybox_uniforms(sky(CUBE_ID, 2.0f), nullptr).brightness;
    s.prepare();
    // Stops before drawing if the image was refused, because the sky cannot be bound without this
    // group.
    ASSERT_TRUE(s.world.contains<SkyboxBindGroup>(s.view));
    s.draw();
    const auto px = s.pixels(std::string("skybox_") + row.name + ".png");
    // Row 4, column 4 of the 8 by 8 picture, index 36: close to the view axis and so well inside
    // one face.
    const testing::HalfTexel centre = px[(H / 2) * W + W / 2];
    const auto& c = FACES[row.face];
    EXPECT_NEAR(centre.r, face(c[0]) * brightness, 1e-3f);
    EXPECT_NEAR(centre.g, face(c[1]) * brightness, 1e-3f);
    EXPECT_NEAR(centre.b, face(c[2]) * brightness, 1e-3f);
    EXPECT_EQ(centre.a, 1.0f);
  }
  PostProcessGpu::expect_no_validation_errors();
}

// The pass binds the skybox group with the view's record offset first and
// the skybox record's second. Several records in each buffer, each picture
// telling its record apart: view record 1 looks ahead (record 0 is turned
// a quarter), skybox record 2 has its own brightness. Swapped or dropped
// offsets show another face, another brightness, or bind past the skybox
// buffer's end (a validation error).
TEST(SkyboxPixels, the_bind_group_takes_the_view_offset_then_the_skybox_offset) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  // Its own one-record buffers are replaced below. That has to happen before prepare, which binds
  // whatever buffers the world holds at that moment.
  SkyWorld s(sky(CUBE_ID));
  render::ViewUniforms views = render::ViewUniforms::from_device(render::RenderDevice{s.gpu.device});
  (void)views.uniforms.push(view_record(fw::Quat::from_rotation_y(std::numbers::pi_v<float> / 2.0f)));
  // push returns the record's byte offset, already aligned, not its index.
  const std::uint32_t view_offset = views.uniforms.push(view_record(fw::Quat::IDENTITY));
  views.uniforms.write_buffer(render::RenderDevice{s.gpu.device}, render::RenderQueue{s.gpu.queue});
  s.world.insert_resource(std::move(views));
  auto skyboxes = render::ComponentUniforms<SkyboxUniforms>::create();
  const float brightness[] = {0.5f, 1.5f, 3.0f};
  std::uint32_t sky_offset = 0;
  // Keeps the offset of the last record, the one with brightness 3. With the 256-byte alignment
  // that is 512.
  for (float b : brightness) sky_offset = skyboxes.uniforms.push(SkyboxUniforms{b, fw::Mat4::IDENTITY});
  skyboxes.uniforms.write_buffer(render::RenderDevice{s.gpu.device}, render::RenderQueue{s.gpu.queue});
  s.world.insert_resource(std::move(skyboxes));
  // A zero or equal offset would let a dropped or swapped one go unnoticed, so these are checked
  // before drawing.
  ASSERT_GT(view_offset, 0u);
  ASSERT_GT(sky_offset, 0u);
  ASSERT_NE(view_offset, sky_offset);
  // Overwrites the zero offsets from the constructor. The pass reads the view's from here, and
  // prepare copies the skybox's into the bind group.
  s.world.insert(s.view, render::ViewUniformOffset{view_offset}, render::DynamicUniformIndex<SkyboxUniforms>{sky_offset});
  s.prepare();
  ASSERT_TRUE(s.world.contains<SkyboxBindGroup>(s.view));
  EXPECT_EQ(s.world.get<SkyboxBindGroup>(s.view)->uniform_offset, sky_offset);
  s.draw();
  const auto px = s.pixels("skybox_dynamic_offsets.png");
  const testing::HalfTexel centre = px[(H / 2) * W + W / 2];
  const auto& c = FACES[4];
  // For layer 4 this expects red 0 and green and blue at 64 / 255 * 3, about 0.753. The other two
  // records would give about 0.125 or 0.376, far outside the tolerance.
  EXPECT_NEAR(centre.r, face(c[0]) * brightness[2], 1e-3f);
  EXPECT_NEAR(centre.g, face(c[1]) * brightness[2], 1e-3f);
  EXPECT_NEAR(centre.b, face(c[2]) * brightness[2], 1e-3f);
  PostProcessGpu::expect_no_validation_errors();
}

// An opaque item at depth 0.5 over the whole view, drawn in a constant
// colour: the sky (far plane, depth 0) fails its test everywhere.
constexpr const char* NEAR_ITEM = R"(
@vertex
fn vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let uv = vec2<f32>(f32(i >> 1u), f32(i & 1u)) * 2.0;
    return vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
}
@fragment
fn fragment() -> @location(0) vec4<f32> {
    return vec4<f32>(0.5, 0.25, 0.125, 1.0);
}
)";

// The item writes depth 0.5, so the sky at depth 0 fails its 0 >= 0.5 test at every texel.
TEST(SkyboxPixels, an_opaque_item_in_front_hides_the_sky) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  SkyWorld s(sky(CUBE_ID, 2.0f));
  s.gpu.add_shader("skybox_test/near_item.wesl", NEAR_ITEM);
  render::RenderPipelineDescriptor d;
  d.label = "near item";
  d.vertex.stage.shader = s.gpu.shader("skybox_test/near_item.wesl");
  d.vertex.stage.entry_point = "vertex";
  render::FragmentStateDescriptor fragment;
  fragment.stage.shader = s.gpu.shader("skybox_test/near_item.wesl");
  fragment.stage.entry_point = "fragment";
  fragment.targets.push_back(gpu_core::ColorTargetState{gpu_core::TextureFormat::Rgba16Float, 0xF, std::nullopt});
  d.fragment = std::move(fragment);
  // Always lets the item pass whatever the depth was cleared to, and depth writing is on because
  // the sky is tested against the value stored here.
  d.depth_stencil = gpu_core::DepthStencilState{gpu_core::TextureFormat::Depth32Float, true, gpu_core::CompareFunction::Always, {}};
  const render::CachedRenderPipelineId item = s.gpu.cache.queue_render_pipeline(d);
  // The draw function fetches the pipeline without checking for null, so it must be compiled
  // before drawing.
  s.gpu.cache.block_on_render_pipeline(item);
  ASSERT_NE(s.gpu.cache.get_render_pipeline(item), nullptr);
  // The pipeline is looked up at draw time: the cache's list grows when the
  // sky's pipeline is queued.
  struct NearDraw : render::DrawFunction<Opaque3d> {
    // An id, not a pointer, so it stays usable when the cache is moved into the world or its list
    // grows.
    render::CachedRenderPipelineId pipeline;
    void prepare(fw::World&) override {}
    render::DrawResult draw(fw::World& w, render::TrackedRenderPass& pass, fw::Entity, const Opaque3d&) override {
      pass.set_render_pipeline(*w.resource<render::PipelineCache>().get_render_pipeline(pipeline));
      // Three vertices and no buffers: the shader turns indices 0, 1 and 2 into (-1, 1), (-1, -3)
      // and (3, 1), a single triangle that covers the whole view.
      pass.draw(0, 3, 0, 1);
      return {};
    }
  };
  auto draw = std::make_unique<NearDraw>();
  draw->pipeline = item;
  // Hands over ownership of the draw function and files the item under the view's key, which must
  // happen before draw().
  add_opaque_item(s.world, s.key, s.view, std::move(draw));
  // The view still gets its sky pipeline and bind group, so depth has to do the hiding, not a
  // missing sky.
  s.prepare();
  s.draw();
  // Checks the whole picture, not just the centre. The item's colours are powers of two, which
  // half floats hold exactly, so the comparison needs no tolerance.
  for (const auto& t : s.pixels("skybox_hidden_by_item.png")) {
    EXPECT_EQ(t.r, 0.5f);
    EXPECT_EQ(t.g, 0.25f);
    EXPECT_EQ(t.b, 0.125f);
  }
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
