// One camera's frame through the Core3d schedule on the GPU: the main opaque
// pass clears the HDR target (empty phases), the tonemapping pass maps it,
// upscaling blits it into an Rgba8UnormSrgb output; the output matches the
// C++ models within 1/255. A PNG of each method lands under the build tree.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/render_phase/draw_functions.hpp"
#include "kelvo/render/texture/texture_cache.hpp"
#include "kelvo/render_passes/core_3d/main_opaque_pass_3d.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/testing/tonemapping_inputs.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_luts.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"
#include "test_opaque_item.hpp"

namespace kelvo::render_passes {
namespace {

namespace ref = reference;
using render::Tonemapping;
using testing::PostProcessGpu;

// Small enough to compare every pixel, and unequal so that swapped width and height would show.
constexpr std::uint32_t W = 8, H = 4;
// Not zero, so a pass that ignored the view's uniform offset would not read the grading data
// placed there.
constexpr std::uint32_t VIEW_OFFSET = 256;
// For the half-float colour textures made by main(). They are drawn into, sampled by the next
// pass, and in the second test written from the CPU, which needs COPY_DST.
constexpr std::uint32_t USAGE = gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::TEXTURE_BINDING |
                                gpu_core::texture_usage::COPY_SRC | gpu_core::texture_usage::COPY_DST;

// The render world's view uniforms as the tonemapping pass reads them.
struct FrameViewUniforms {
  render::Buffer gpu_buffer;
  // The tonemapping pass is a template over its uniforms type; this accessor lets the test hand it
  // a plain buffer in place of render::ViewUniforms.
  const render::Buffer* buffer() const { return &gpu_buffer; }
};

// Everything one frame needs: device, textures and a world with a single view. Members are
// initialised in the order declared, so gpu must stay ahead of output, whose initialiser creates a
// texture with it.
struct Frame {
  PostProcessGpu gpu;
  render::TextureCache textures;
  fw::World world;
  // Need not name a living entity. It is a lookup key, and the phases and the extracted view must
  // hold the same one.
  render::RetainedViewEntity key{fw::Entity::from_raw(5, 0), std::nullopt, 0};
  render::Texture output = gpu.texture("output", {W, H, 1}, gpu_core::TextureFormat::Rgba8UnormSrgb,
                                       gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC);
  fw::Entity view;

  Frame(Tonemapping method, gpu_core::Color clear) {
    fw::testing::init_task_pools();
    const render::Sampler sampler = gpu.device.create_sampler({});
    // FallbackImage is built from a world that holds the device, queue and default sampler. A
    // temporary world supplies them, so the world under test receives just the result.
    fw::World scratch;
    scratch.insert_resource(gpu.device);
    scratch.insert_resource(gpu.queue);
    scratch.insert_resource(render::DefaultImageSampler{sampler});
    world.insert_resource(render::FallbackImage::from_world(scratch));
    render::RenderAssets<render::GpuImage> images;
    // The order fixes the asset indices: entry i is stored under index i + 1, so BlenderFilmic is
    // 1, Agx is 2 and TonyMcMapface is 3. The handles in TonemappingLuts below must follow it.
    const BuiltinLut order[] = {BuiltinLut::BlenderFilmic, BuiltinLut::Agx, BuiltinLut::TonyMcMapface};
    for (std::uint32_t i = 0; i < 3; ++i) {
      const fw::Image image = setup_tonemapping_lut_image(builtin_lut_bytes(order[i]), fw::ImageFormat::Ktx2);
      images.assets.insert_or_assign(fw::AssetId<fw::Image>::from_index(i + 1, 0),
                                     render::GpuImage::prepare(image, gpu.device, gpu.queue,
                                                               render::DefaultImageSampler{sampler}, nullptr));
    }
    world.insert_resource(std::move(images));
    world.insert_resource(TonemappingLuts{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(1, 0)),
                                          fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(2, 0)),
                                          fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(3, 0))});
    world.insert_resource(FrameViewUniforms{gpu.device.create_buffer_with_data(
        "view uniforms", testing::view_uniforms(ref::GpuColorGrading{}, VIEW_OFFSET),
        gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST)});

    const TonemappingPipeline tonemapping = gpu.tonemapping_pipeline();
    TonemappingPipelines tonemapping_pipelines;
    // Rgba16Float matches the textures the view draws into. Dithering is disabled because its
    // noise would blur the comparison with the model.
    const render::CachedRenderPipelineId tonemapping_id = tonemapping_pipelines.specialize(
        gpu.cache, tonemapping, {fw::TextureFormat::Rgba16Float, render::DebandDither::Disabled, method, 0});
    const BlitPipeline blit = gpu.blit_pipeline();
    BlitPipelines blit_pipelines;
    BlitPipelineKey blit_key;
    blit_key.texture_format = gpu_core::TextureFormat::Rgba8UnormSrgb;
    const render::CachedRenderPipelineId blit_id = blit_pipelines.specialize(gpu.cache, blit, blit_key);
    // The test runs a single frame, so both pipelines are waited for here; there is no later frame
    // in which they could turn up ready.
    gpu.cache.block_on_render_pipeline(tonemapping_id);
    gpu.cache.block_on_render_pipeline(blit_id);
    world.insert_resource(tonemapping);
    world.insert_resource(blit);

    insert_main_pass_resources(world, gpu);
    // Creates an empty phase under the key. Without an entry in both maps the opaque pass returns
    // before it begins, and the target would not get its clear.
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(key, render::GpuPreprocessingLevel::Off);
    world.insert_resource(fw::ClearColor{});

    render::ExtractedCamera camera;
    camera.hdr = true;
    render::ExtractedView extracted;
    extracted.retained_view_entity = key;
    // Both colour attachments carry the same clear colour.
    render::ViewTarget target(render::ColorAttachment(main("a"), {}, {}, clear), render::ColorAttachment(main("b"), {}, {}, clear));
    target.output = render::OutputColorAttachment{render::create_view(output), gpu_core::TextureFormat::Rgba8UnormSrgb};
    render::CachedTexture depth = textures.get(
        gpu.device, PostProcessGpu::descriptor("depth", {W, H, 1}, gpu_core::TextureFormat::Depth32Float,
                                               gpu_core::texture_usage::RENDER_ATTACHMENT));
    // The components cover what the opaque pass's view query requires. No skybox components are
    // given, so that part of the pass is skipped.
    view = world
               .spawn(std::move(camera), std::move(extracted), std::move(target),
                      render::ViewDepthStencilTexture::create(std::move(depth), 0.0f, std::nullopt),
                      render::ViewUniformOffset{VIEW_OFFSET}, ViewTonemappingPipeline{tonemapping_id}, method,
                      ViewUpscalingPipeline{blit_id, blit_key})
               .id();
    // The cache goes to the world last: the pipelines above are made.
    world.insert_resource(std::move(gpu.cache));
  }
  render::CachedTexture main(const char* label) {
    return textures.get(gpu.device, PostProcessGpu::descriptor(label, {W, H, 1}, gpu_core::TextureFormat::Rgba16Float, USAGE));
  }
  // Builds a schedule with the sets and three passes rather than the plugin's full list, so no
  // prepass or transparent pass runs. The passes only queue command buffers; they are submitted
  // together afterwards, and the flush comes before any read-back.
  void run() {
    fw::Schedule s = build_core_3d_schedule();
    s.add_systems(
        fw::SystemConfigs(fw::system("main_opaque_pass_3d", &main_opaque_pass_3d)).in_set(Core3dPassSet::MainPass),
        fw::SystemConfigs(fw::system("run_tonemapping_pass", &run_tonemapping_view_pass<FrameViewUniforms>))
            .in_set(Core3dPassSet::PostProcess),
        fw::SystemConfigs(fw::system("upscaling", &upscaling)).after(Core3dPassSet::PostProcess));
    // Names the view the per-view systems are run for. It is taken out again once the schedule is
    // done.
    world.insert_resource(render::CurrentView{view});
    s.run(world);
    world.remove_resource<render::CurrentView>();
    auto buffers =
        render::finish_queued_command_buffers(world.resource_mut<render::PendingCommandBuffers>().bypass_change_detection());
    (void)gpu.queue.queue.submit(std::span<gpu_api::CommandBuffer>(buffers));
    gpu.flush();
  }
};

// The two table methods' tables, decoded for the model.
struct CpuLutHolder {
  testing::CpuLut agx{setup_tonemapping_lut_image(builtin_lut_bytes(BuiltinLut::Agx), fw::ImageFormat::Ktx2)};
  testing::CpuLut tony{setup_tonemapping_lut_image(builtin_lut_bytes(BuiltinLut::TonyMcMapface), fw::ImageFormat::Ktx2)};
};

int srgb8(float linear) {
  return static_cast<int>(std::lround(std::clamp(fw::linear_to_srgb(std::clamp(linear, 0.0f, 1.0f)), 0.0f, 1.0f) * 255.0f));
}

TEST(Core3dFrame, an_hdr_clear_is_tonemapped_and_upscaled_into_an_srgb_output_as_the_models_say) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  // Red lies above 1, so the tone curves get a value outside the displayable range.
  const gpu_core::Color clear{1.5, 0.6, 0.15, 1.0};
  const CpuLutHolder luts;
  struct Row {
    const char* name;
    Tonemapping method;
    const testing::CpuLut* lut;
  };
  const Row rows[] = {{"tony_mc_mapface", Tonemapping::TonyMcMapface, &luts.tony},
                      {"agx", Tonemapping::AgX, &luts.agx},
                      {"linear", Tonemapping::Linear, nullptr}};
  // A new Frame for each method, since the method is built into the pipeline and the view.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Frame f(row.method, clear);
    f.run();
    const std::vector<std::byte> got = f.gpu.read(f.output);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(W) * H * 4);
    // The cast relies on the model's Method enumerators having the same values as
    // render::Tonemapping.
    const ref::Variant variant{static_cast<ref::Method>(row.method), false, false, false, false};
    ref::LutSampler lut;
    // Captures the table pointer by value. For the linear row the sampler stays empty, as that
    // method has no table.
    if (row.lut) lut = [l = row.lut](ref::Vec3 c) { return l->sample(c); };
    // The clear passes through a half-float texture, so the model starts from the rounded values:
    // 1.5 is exact, but 0.6 becomes about 0.600098.
    const ref::Vec4 hdr{testing::half_round(1.5f), testing::half_round(0.6f), testing::half_round(0.15f), 1.0f};
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const ref::Vec4 mapped = ref::tonemapping_fragment(hdr, {x + 0.5f, y + 0.5f}, ref::GpuColorGrading{}, variant, lut);
        // The tonemapped colour is stored in half floats once more before upscaling reads it, so
        // the model rounds again at the same point.
        const float stored[3] = {testing::half_round(mapped.x), testing::half_round(mapped.y), testing::half_round(mapped.z)};
        for (int c = 0; c < 3; ++c) {
          // Rows are tightly packed at four bytes a pixel: pixel (3, 1), channel 2 is byte (1 * 8
          // + 3) * 4 + 2 = 46.
          const int g = static_cast<int>(got[(static_cast<std::size_t>(y) * W + x) * 4 + c]);
          EXPECT_NEAR(g, srgb8(stored[c]), 1) << "pixel " << x << "," << y << " channel " << c;
        }
        // Alpha is 1.0 in the clear and is expected to come through both passes exactly, so no
        // tolerance is given.
        EXPECT_EQ(static_cast<int>(got[(static_cast<std::size_t>(y) * W + x) * 4 + 3]), 255);
      }
    }
    std::vector<std::uint8_t> bytes(got.size());
    // The image writer takes unsigned integers and the read-back gives std::byte. The write's
    // result is ignored, so a failure to save the picture does not fail the test.
    std::transform(got.begin(), got.end(), bytes.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
    (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, bytes, fw::TextureFormat::Rgba8UnormSrgb,
                                          fw::RenderAssetUsages::all()),
                        std::filesystem::path(KELVO_TEST_PNG_DIR) / ("core_3d_frame_" + std::string(row.name) + ".png"));
  }
  PostProcessGpu::expect_no_validation_errors();
}

TEST(Core3dFrame, an_opaque_item_shows_through_tonemapping_and_upscaling) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  // The clear is black, so any colour in the output must come from the item.
  Frame f(Tonemapping::Linear, gpu_core::Color{0.0, 0.0, 0.0, 1.0});
  // The pipeline goes into the world's cache, which the frame moved there.
  render::PipelineCache& cache = f.world.resource_mut<render::PipelineCache>().write();
  const BlitPipeline& blit = f.world.resource<BlitPipeline>();
  const render::RenderPipeline* pipeline = opaque_item_pipeline(cache, blit);
  ASSERT_NE(pipeline, nullptr);
  render::CachedTexture source = f.main("item");
  // All four values are exact in half precision, so uploading them adds no rounding.
  const std::vector<testing::HalfTexel> texels(W * H, {0.75f, 0.25f, 0.5f, 1.0f});
  // The row pitch is 64 bytes: 8 pixels of four 2-byte channels.
  f.gpu.write(source.texture, testing::to_half_bytes(texels), W * 8, {W, H, 1});
  const render::BindGroup group = blit.create_bind_group(f.gpu.device, source.default_view, cache);
  int draws = 0;
  auto draw = std::make_unique<TestDraw>();
  draw->pipeline = pipeline;
  // The draw keeps plain pointers to the group, the counter and the pipeline, so these must
  // outlive f.run().
  draw->bind_group = &group;
  draw->draws = &draws;
  // Uses the key the constructor prepared, which is how the opaque pass finds the item for this
  // view.
  add_opaque_item(f.world, f.key, f.view, std::move(draw));
  f.run();
  // Checks that the item was drawn once, so a matching picture cannot come from a skipped or
  // repeated draw.
  EXPECT_EQ(draws, 1);
  const std::vector<std::byte> got = f.gpu.read(f.output);
  // One model evaluation serves all pixels, because the source texture has a single colour and the
  // linear method needs no table.
  const ref::Vec4 mapped = ref::tonemapping_fragment({0.75f, 0.25f, 0.5f, 1.0f}, {0.5f, 0.5f}, ref::GpuColorGrading{},
                                                     ref::Variant{ref::Method::Linear, false, false, false, false});
  const float want[3] = {mapped.x, mapped.y, mapped.z};
  for (std::size_t p = 0; p < static_cast<std::size_t>(W) * H; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(static_cast<int>(got[p * 4 + c]), srgb8(testing::half_round(want[c])), 1);
  PostProcessGpu::expect_no_validation_errors();
}

}  // namespace
}  // namespace kelvo::render_passes
