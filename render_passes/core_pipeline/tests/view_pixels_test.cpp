// Camera views drawn through their view targets on the device: a test-only
// step stands in for the camera schedules. Per sorted camera it clears the
// main texture through the view target, tonemaps it and upscales it into the
// target's shared output attachment. Pixels are read back and compared with
// the C++ models of the tonemapping and blit shaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/color/color.hpp"
#include "kelvo/render/core/native_window.hpp"
#include "kelvo/render/core/view_plugin.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "x11_readback.hpp"

#if defined(KELVO_WINDOW_TESTS)
#include <chrono>
#include <thread>

#include "fw/testing/xvfb.hpp"
#include "fw/window_sdl/sdl_backend.hpp"
#endif

// The race checker's run leaves the real window out: the Vulkan loader, the
// driver's threads and SDL are not instrumented.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVO_RACE_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KELVO_RACE_CHECKED 1
#endif

namespace kelvo::render_passes {
namespace {

namespace ref = reference;
using testing::half_round;
using testing::PostProcessGpu;

constexpr std::uint32_t W = 8, H = 4;

int unorm8(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

struct ViewPixels {
  PostProcessGpu gpu;
  TonemappingPipeline tonemapping = gpu.tonemapping_pipeline();
  TonemappingPipelines tonemapping_pipelines;
  BlitPipeline blit = gpu.blit_pipeline();
  BlitPipelines blit_pipelines;
  render::Sampler default_sampler = gpu.device.create_sampler({});
  render::FallbackImage fallback = make_fallback();
  render::RenderAssets<render::GpuImage> images;
  TonemappingLuts luts{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(1, 0)),
                       fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(2, 0)),
                       fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(3, 0))};
  TonemappingBindGroupCache bind_groups;
  UpscalingBindGroupCache upscaling_bind_groups;
  fw::World world;

  render::FallbackImage make_fallback() {
    fw::World w;
    w.insert_resource(gpu.device);
    w.insert_resource(gpu.queue);
    w.insert_resource(render::DefaultImageSampler{default_sampler});
    return render::FallbackImage::from_world(w);
  }

  void insert_resources() {
    world.insert_resource(gpu.device);
    world.insert_resource(gpu.queue);
    world.insert_resource(render::TextureCache{});
    world.insert_resource(render::ViewTargetAttachments{});
    world.insert_resource(render::ViewUniforms::from_world(world));
  }

  // The render world's view state for cameras on one image target.
  void prepare_views(const fw::NormalizedRenderTarget& target, const render::Texture& out) {
    insert_resources();
    render::ViewTargetAttachments attachments;
    attachments.attachments.emplace(target, render::OutputColorAttachment{render::create_view(out), out.object.format()});
    world.insert_resource(std::move(attachments));
    fw::run_system_once(world, fw::system("prepare_view_targets", &render::prepare_view_targets));
    fw::run_system_once(world, fw::system("prepare_view_uniforms", &render::prepare_view_uniforms));
    gpu.flush();
  }

  // One frame of a window target: its texture acquired, the view systems
  // run in their order, then the view's step. True when a texture came.
  bool window_frame(fw::Entity window, fw::Entity view) {
    render::ExtractedWindow& w = world.get_mut<render::ExtractedWindow>(window)->write();
    if (!render::acquire_window_texture(w, *world.get<render::SurfaceData>(window), gpu.device.device)) return false;
    fw::run_system_once(world, fw::system("clear_view_attachments", &render::clear_view_attachments));
    fw::run_system_once(world, fw::system("prepare_view_attachments", &render::prepare_view_attachments));
    fw::run_system_once(world, fw::system("prepare_view_targets", &render::prepare_view_targets));
    fw::run_system_once(world, fw::system("prepare_view_uniforms", &render::prepare_view_uniforms));
    gpu.flush();
    draw(view, render::Tonemapping::Reinhard);
    return true;
  }

  // The test-only step of one camera view.
  void draw(fw::Entity view, render::Tonemapping method) {
    const render::ViewTarget& target = *world.get<render::ViewTarget>(view);
    const render::ExtractedCamera& camera = *world.get<render::ExtractedCamera>(view);
    {
      auto encoder = gpu.device.device.create_command_encoder("view pixels");
      {
        gpu_api::RenderPassDescriptor clear;
        clear.label = "clear";
        clear.color_attachments.push_back(target.get_color_attachment());
        auto pass = encoder.begin_render_pass(clear);
      }
      gpu.submit(std::move(encoder));
    }
    const TonemappingPipelineKey key{fw::TextureFormat::Rgba16Float, render::DebandDither::Disabled, method, 0};
    const ViewTonemappingPipeline tonemapping_id{tonemapping_pipelines.specialize(gpu.cache, tonemapping, key)};
    gpu.cache.block_on_render_pipeline(tonemapping_id.id);
    const render::Buffer& uniforms = *world.resource<render::ViewUniforms>().uniforms.buffer();
    render::RenderContextState state;
    render::RenderContext context(state, gpu.device, nullptr);
    ASSERT_TRUE(run_tonemapping_pass(
        bind_groups,
        TonemappingPassView{camera, *world.get<render::ViewUniformOffset>(view), target, tonemapping_id, method},
        TonemappingPassResources{gpu.device, gpu.cache, tonemapping, images, fallback, uniforms, luts}, context));
    const BlitPipelineKey blit_key = *upscaling_pipeline_key(target, &camera, nullptr);
    const ViewUpscalingPipeline upscaling{blit_pipelines.specialize(gpu.cache, blit, blit_key), blit_key};
    gpu.cache.block_on_render_pipeline(upscaling.pipeline_id);
    const fw::ClearColor clear_color{};
    ASSERT_TRUE(run_upscaling_pass(upscaling_bind_groups, UpscalingPassView{target, upscaling, &camera},
                                   UpscalingPassResources{gpu.cache, blit, clear_color}, context));
    if (state.encoder) gpu.submit(std::move(*state.encoder));
  }
};

fw::Entity spawn_camera(fw::World& world, const fw::NormalizedRenderTarget& target, fw::LinearRgba clear,
                        std::size_t index_on_target, std::optional<fw::Viewport> viewport,
                        fw::UVec2 size = fw::UVec2{W, H}) {
  render::ExtractedCamera c;
  c.target = target;
  c.physical_target_size = size;
  c.viewport = viewport;
  c.hdr = true;
  c.index_on_target = index_on_target;
  c.clear_color.kind = fw::ClearColorConfig::Kind::Custom;
  c.clear_color.color = fw::Color(clear);
  render::ExtractedView v;
  v.main_texture_format = fw::TextureFormat::Rgba16Float;
  v.viewport = render::ViewRect{0, 0, size.x, size.y};
  fw::CameraMainTextureUsages usages;
  usages.usages = fw::texture_usages::RENDER_ATTACHMENT | fw::texture_usages::TEXTURE_BINDING;
  return world.spawn(std::move(c), std::move(v), usages, render::Msaa::Off).id();
}

// Two HDR cameras on one image: the first clears and covers all of it, the
// second clears its own copy of the shared main textures and blends into
// the right half. Both write through one output attachment.
TEST(ViewPixels, hdr_clear_colours_reach_an_image_target_through_the_view_targets) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  ViewPixels p;
  const render::Texture out =
      p.gpu.texture("image target", {W, H, 1}, fw::TextureFormat::Rgba8Unorm,
                    gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC);
  const fw::NormalizedRenderTarget target{
      fw::NormalizedRenderTarget::Image{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(9, 0)), 1.0f}};
  const fw::LinearRgba left{2.0f, 0.5f, 0.1f, 1.0f}, right{0.05f, 0.8f, 3.0f, 1.0f};
  const fw::Entity first = spawn_camera(p.world, target, left, 0, std::nullopt);
  const fw::Entity second =
      spawn_camera(p.world, target, right, 1, fw::Viewport{{W / 2, 0}, {W / 2, H}, 0.0f, 1.0f});
  p.prepare_views(target, out);

  const render::ViewTarget& a = *p.world.get<render::ViewTarget>(first);
  const render::ViewTarget& b = *p.world.get<render::ViewTarget>(second);
  ASSERT_TRUE(a.output && b.output);
  EXPECT_EQ(a.output->first_use.get(), b.output->first_use.get()) << "one attachment for the target";
  EXPECT_EQ(a.index.get(), b.index.get()) << "one set of main textures";

  p.draw(first, render::Tonemapping::Reinhard);
  EXPECT_TRUE(a.output->written());
  p.draw(second, render::Tonemapping::Reinhard);

  const std::vector<std::byte> got = p.gpu.read(out);
  ASSERT_EQ(got.size(), std::size_t{W} * H * 4);
  std::vector<std::uint8_t> got8(got.size());
  std::transform(got.begin(), got.end(), got8.begin(), [](std::byte v) { return static_cast<std::uint8_t>(v); });
  const auto png = std::filesystem::path(KELVO_TEST_PNG_DIR) / "view_pixels_image_target.png";
  (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, got8, fw::TextureFormat::Rgba8Unorm,
                                        fw::RenderAssetUsages::all()),
                      png);
  ref::Variant variant;
  variant.method = ref::Method::Reinhard;
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      const fw::LinearRgba& c = x < W / 2 ? left : right;
      const ref::Vec4 hdr{half_round(c.red), half_round(c.green), half_round(c.blue), half_round(c.alpha)};
      const ref::Vec4 t = ref::tonemapping_fragment(hdr, {x + 0.5f, y + 0.5f}, ref::GpuColorGrading{}, variant);
      const ref::Vec4 s = ref::blit_convert({half_round(t.x), half_round(t.y), half_round(t.z), half_round(t.w)},
                                            ref::BlitConversion::None);
      const float want[4] = {s.x, s.y, s.z, s.w};
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(int(got8[(y * W + x) * 4 + ch]), unorm8(want[ch]), 1)
            << "pixel " << x << "," << y << " channel " << ch << "; picture in " << png;
    }
  }
  PostProcessGpu::expect_no_validation_errors();
}

// A headless window's off-screen surface, frame after frame: acquired, given
// an attachment that shares the window record's first-use flag, written by
// the view's passes and therefore presented.
TEST(ViewPixels, a_headless_windows_surface_is_acquired_written_and_presented_every_frame) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  ViewPixels p;
  p.insert_resources();
  const fw::Entity main_window = fw::Entity::from_raw(40, 1);
  render::ExtractedWindow record;
  record.physical_width = W;
  record.physical_height = H;
  const fw::RawHandleWrapper handles{std::make_shared<fw::Mutex<fw::RawHandles>>(fw::RawHandles{})};
  std::optional<render::SurfaceData> data =
      render::configure_new_surface(record, main_window, render::create_window_surface(p.gpu.instance(), handles),
                                    p.gpu.adapter(), p.gpu.device.device);
  ASSERT_TRUE(data.has_value());
  const gpu_core::SurfaceId surface_id = data->surface.id();
  const fw::Entity window = p.world.spawn(fw::MainEntity{main_window}, std::move(record), std::move(*data)).id();
  const fw::LinearRgba clear{0.3f, 1.5f, 0.2f, 1.0f};
  const fw::Entity view = spawn_camera(p.world, fw::NormalizedRenderTarget::window(main_window), clear, 0, std::nullopt);
  ref::Variant variant;
  variant.method = ref::Method::Reinhard;
  const ref::Vec4 t = ref::tonemapping_fragment({half_round(clear.red), half_round(clear.green), half_round(clear.blue), 1.0f},
                                                {0.5f, 0.5f}, ref::GpuColorGrading{}, variant);
  std::uint64_t acquired = 0, presented = 0;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(p.window_frame(window, view));
    ++acquired;
    render::ExtractedWindow& w = p.world.get_mut<render::ExtractedWindow>(window)->write();
    ASSERT_TRUE(w.swap_chain_written()) << "the view's passes wrote the swap-chain view";
    if (frame == 0) {
      // Bgra8UnormSrgb: blue, green, red, alpha, sRGB-encoded.
      const std::vector<std::byte> got = p.gpu.core().debug_read_texture((*w.swap_chain_texture)->texture().id());
      ASSERT_EQ(got.size(), std::size_t{W} * H * 4);
      const float want[4] = {fw::linear_to_srgb(half_round(t.z)), fw::linear_to_srgb(half_round(t.y)),
                             fw::linear_to_srgb(half_round(t.x)), 1.0f};
      for (std::size_t px = 0; px < std::size_t{W} * H; ++px)
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(int(std::uint8_t(got[px * 4 + ch])), unorm8(want[ch]), 1) << "pixel " << px << " channel " << ch;
    }
    // Presentation: a written texture goes to the surface.
    if (auto texture = std::exchange(*w.swap_chain_texture, std::nullopt)) {
      p.gpu.queue.queue.present(std::move(*texture));
      ++presented;
    }
  }
  EXPECT_EQ(acquired, 3u);
  EXPECT_EQ(p.gpu.core().surface_presented_count(surface_id), presented);
  PostProcessGpu::expect_no_validation_errors();
}

// An SDL window on an Xvfb of the test's own: the HDR camera's clear colour,
// tonemapped and presented, is what the X server shows.
TEST(ViewPixels, an_sdl_window_under_xvfb_shows_the_tonemapped_clear_colour_after_present) {
#if !defined(KELVO_WINDOW_TESTS)
  GTEST_SKIP() << "built without SDL2 or Xlib";
#else
#if defined(KELVO_RACE_CHECKED)
  GTEST_SKIP() << "the Vulkan driver and SDL are not instrumented for the race checker";
#endif
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  fw::testing::Xvfb x("320x240x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start (Debian package xvfb)";
  x.make_current();
  auto sdl = fw::SdlBackend::create();
  if (!sdl) GTEST_SKIP() << "SDL could not open the Xvfb display";
  constexpr std::uint32_t WW = 32, WH = 16;
  const fw::Entity main_window = fw::Entity::from_raw(41, 1);
  fw::Window window_settings;
  window_settings.resolution = fw::WindowResolution(WW, WH);
  const fw::RawHandles raw = sdl->create_window(main_window, window_settings);
  const auto* xwindow = std::get_if<fw::RawWindowHandleXlib>(&raw.window);
  const auto* xdisplay = std::get_if<fw::RawDisplayHandleXlib>(&raw.display);
  if (!xwindow || !xdisplay) GTEST_SKIP() << "SDL did not make an X11 window";
  {
    ViewPixels p;
    p.insert_resources();
    render::ExtractedWindow record;
    record.physical_width = WW;
    record.physical_height = WH;
    const fw::RawHandleWrapper handles{std::make_shared<fw::Mutex<fw::RawHandles>>(raw)};
    std::optional<render::SurfaceData> data =
        render::configure_new_surface(record, main_window, render::create_window_surface(p.gpu.instance(), handles),
                                      p.gpu.adapter(), p.gpu.device.device);
    ASSERT_TRUE(data.has_value());
    const fw::Entity window = p.world.spawn(fw::MainEntity{main_window}, std::move(record), std::move(*data)).id();
    const fw::LinearRgba clear{1.5f, 0.4f, 0.05f, 1.0f};
    const fw::Entity view = spawn_camera(p.world, fw::NormalizedRenderTarget::window(main_window), clear, 0,
                                         std::nullopt, fw::UVec2{WW, WH});
    ASSERT_TRUE(p.window_frame(window, view));
    render::ExtractedWindow& w = p.world.get_mut<render::ExtractedWindow>(window)->write();
    ASSERT_TRUE(w.swap_chain_written());
    auto texture = std::exchange(*w.swap_chain_texture, std::nullopt);
    ASSERT_TRUE(texture.has_value());
    p.gpu.queue.queue.present(std::move(*texture));
    p.gpu.flush();

    ref::Variant variant;
    variant.method = ref::Method::Reinhard;
    const ref::Vec4 t = ref::tonemapping_fragment({half_round(clear.red), half_round(clear.green),
                                                   half_round(clear.blue), 1.0f},
                                                  {0.5f, 0.5f}, ref::GpuColorGrading{}, variant);
    const int want[3] = {unorm8(fw::linear_to_srgb(half_round(t.x))), unorm8(fw::linear_to_srgb(half_round(t.y))),
                         unorm8(fw::linear_to_srgb(half_round(t.z)))};
    // The server shows the image once the presentation reached it.
    std::optional<std::vector<std::uint32_t>> shown;
    for (int attempt = 0; attempt < 50; ++attempt) {
      shown = testing::read_x11_window(xdisplay->display, xwindow->window, WW, WH);
      if (shown && std::abs(int((shown->front() >> 16) & 0xFF) - want[0]) <= 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(shown.has_value()) << "XGetImage gave no 24-bit image";
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t px : *shown) {
      rgba.insert(rgba.end(), {std::uint8_t(px >> 16), std::uint8_t(px >> 8), std::uint8_t(px), 255});
    }
    const auto png = std::filesystem::path(KELVO_TEST_PNG_DIR) / "view_pixels_sdl_window.png";
    (void)fw::write_png(fw::Image::create({WW, WH, 1}, fw::TextureDimension::D2, rgba, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::all()),
                        png);
    for (std::size_t i = 0; i < shown->size(); ++i) {
      const std::uint32_t px = (*shown)[i];
      const int got[3] = {int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NEAR(got[ch], want[ch], 1) << "pixel " << i << " channel " << ch << "; picture in " << png;
      }
    }
    PostProcessGpu::expect_no_validation_errors();
  }
  sdl->close_window(main_window);
#endif
}

}  // namespace
}  // namespace kelvo::render_passes
