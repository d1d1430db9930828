// Camera views drawn through their view targets on the device, frame by
// frame through the camera driver: per sorted camera its Core3d schedule (as
// Core3dPlugin builds it) clears the main texture in the main opaque pass,
// tonemaps it and upscales it into the target's shared output attachment;
// the frame goes out in one submission. Pixels are read back and compared
// with the C++ models of the tonemapping and blit shaders.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/observer.hpp"
#include "fw/ecs/world.hpp"
#include "fw/extract/extract.hpp"
#include "fw/image_io/png_writer.hpp"
#include "fw/color/color.hpp"
#include "kelvo/render/core/gpu_readback.hpp"
#include "kelvo/render/core/native_window.hpp"
#include "kelvo/render/core/screenshot.hpp"
#include "kelvo/render/core/view_plugin.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "kelvo/render_passes/core_3d/core_3d_plugin.hpp"
#include "kelvo/render_passes/reference/tonemapping_model.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"
#include "kelvo/render_passes/testing/post_process_gpu.hpp"
#include "kelvo/render_passes/tonemapping/tonemapping_pass.hpp"
#include "kelvo/render_passes/tonemapping/view_tonemapping_pipeline.hpp"
#include "kelvo/render_passes/upscaling/upscaling.hpp"
#include "kelvo/render/view/view_target.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_capture.hpp"
#include "kelvo/render/view/window/screenshot/screenshot_readout.hpp"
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

// An HDR clear colour at a pixel after the half-float main texture, the
// Reinhard pass and the blit into a linear 8-bit output.
std::array<float, 4> reinhard_blit(std::array<float, 4> c, std::uint32_t x, std::uint32_t y) {
  ref::Variant variant;
  variant.method = ref::Method::Reinhard;
  const ref::Vec4 hdr{half_round(c[0]), half_round(c[1]), half_round(c[2]), half_round(c[3])};
  const ref::Vec4 t = ref::tonemapping_fragment(hdr, {x + 0.5f, y + 0.5f}, ref::GpuColorGrading{}, variant);
  const ref::Vec4 s = ref::blit_convert({half_round(t.x), half_round(t.y), half_round(t.z), half_round(t.w)},
                                        ref::BlitConversion::None);
  return {s.x, s.y, s.z, s.w};
}

struct ViewPixels {
  PostProcessGpu gpu;
  render::Sampler default_sampler = gpu.device.create_sampler({});
  fw::World world;
  std::vector<fw::Entity> cameras;  // in drawing order

  ViewPixels() {
    world.insert_resource(gpu.tonemapping_pipeline());
    world.insert_resource(gpu.blit_pipeline());
    world.insert_resource(make_fallback());
    world.insert_resource(std::move(gpu.cache));
  }

  render::FallbackImage make_fallback() {
    fw::World w;
    w.insert_resource(gpu.device);
    w.insert_resource(gpu.queue);
    w.insert_resource(render::DefaultImageSampler{default_sampler});
    return render::FallbackImage::from_world(w);
  }

  render::PipelineCache& cache() { return world.resource_mut<render::PipelineCache>().bypass_change_detection(); }

  // The render world's resources the view systems, the Core3d passes and
  // the camera driver read.
  void insert_resources() {
    world.insert_resource(gpu.device);
    world.insert_resource(gpu.queue);
    world.insert_resource(render::TextureCache{});
    world.insert_resource(render::ViewTargetAttachments{});
    world.insert_resource(render::ViewUniforms::from_world(world));
    world.insert_resource(render::PendingCommandBuffers{});
    world.insert_resource(render::ViewBinnedRenderPhases<Opaque3d>{});
    world.insert_resource(render::ViewBinnedRenderPhases<AlphaMask3d>{});
    world.insert_resource(render::RenderAssets<render::GpuImage>{});
    // No table is prepared: the table methods would bind the fallback, the
    // test's Reinhard reads none.
    world.insert_resource(TonemappingLuts{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(1, 0)),
                                          fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(2, 0)),
                                          fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(3, 0))});
    world.insert_resource(TonemappingPipelines{});
    world.insert_resource(BlitPipelines{});
    world.insert_resource(fw::ClearColor{});
    world.insert_resource(render::CorePassCounts{});
    world.init_resource<fw::Schedules>();
    world.resource_mut<fw::Schedules>().bypass_change_detection().insert(build_core_3d_pass_schedule());
  }

  // A camera view as extraction leaves it, with its phases for this frame;
  // drawn in spawn order.
  fw::Entity add_camera(fw::Entity view) {
    const render::RetainedViewEntity key{view, std::nullopt, 0};
    world.get_mut<render::ExtractedView>(view)->write().retained_view_entity = key;
    world.resource_mut<render::ViewBinnedRenderPhases<Opaque3d>>().write().prepare_for_new_frame(
        key, render::GpuPreprocessingLevel::Off);
    world.resource_mut<render::ViewBinnedRenderPhases<AlphaMask3d>>().write().prepare_for_new_frame(
        key, render::GpuPreprocessingLevel::Off);
    cameras.push_back(view);
    render::SortedCameras sorted;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      const render::ExtractedCamera& c = *world.get<render::ExtractedCamera>(cameras[i]);
      sorted.cameras.push_back(render::SortedCamera{cameras[i], static_cast<std::int64_t>(i), c.target, c.output_mode});
    }
    world.insert_resource(std::move(sorted));
    return view;
  }

  // The render world's view systems in their order, the pipelines the
  // passes need made, then the frame: the camera driver and the submission.
  void frame() {
    fw::run_system_once(world, fw::system("prepare_view_targets", &render::prepare_view_targets));
    fw::run_system_once(world, fw::system("prepare_view_tonemapping_pipelines", &prepare_view_tonemapping_pipelines));
    fw::run_system_once(world, fw::system("prepare_view_upscaling_pipelines", &prepare_view_upscaling_pipelines));
    fw::run_system_once(world, fw::system("prepare_view_uniforms", &render::prepare_view_uniforms));
    fw::run_system_once(world, fw::system("prepare_3d_view_depth_textures", &prepare_3d_view_depth_textures));
    for (fw::Entity view : cameras) cache().block_on_render_pipeline(world.get<ViewTonemappingPipeline>(view)->id);
    gpu.flush();
    fw::run_system_once(world, fw::system("run_camera_schedules", &run_camera_schedules));
    fw::run_system_once(world, fw::system("submit_pending_command_buffers", &submit_pending_command_buffers));
    gpu.flush();
  }

  // An Rgba8Unorm image target the cameras may draw into.
  const render::Texture image =
      gpu.texture("image target", {W, H, 1}, fw::TextureFormat::Rgba8Unorm,
                  gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC);
  const fw::NormalizedRenderTarget image_target{
      fw::NormalizedRenderTarget::Image{fw::Handle<fw::Image>::weak(fw::AssetId<fw::Image>::from_index(9, 0)), 1.0f}};

  // One frame of the cameras on the image target.
  void image_frame() {
    render::ViewTargetAttachments attachments;
    attachments.attachments.emplace(image_target,
                                    render::OutputColorAttachment{render::create_view(image), image.object.format()});
    world.insert_resource(std::move(attachments));
    frame();
  }

  // The image through the GPU read-back, as game code reads one: a
  // Readback of the target's image on a request entity, its copy in a
  // submission of its own, the mapping, and ReadbackComplete observed in a
  // main world. The rows come at their padded pitch; the padding is cut.
  std::vector<std::byte> read_back_image() {
    namespace rb = render::gpu_readback;
    const fw::Handle<fw::Image> handle = std::get<fw::NormalizedRenderTarget::Image>(image_target.value).handle;
    gpu_api::TextureDescriptor descriptor = PostProcessGpu::descriptor(
        "image target", {W, H, 1}, fw::TextureFormat::Rgba8Unorm,
        gpu_core::texture_usage::RENDER_ATTACHMENT | gpu_core::texture_usage::COPY_SRC);
    world.resource_mut<render::RenderAssets<render::GpuImage>>().bypass_change_detection().assets.insert_or_assign(
        handle.id(), render::GpuImage{image, render::create_view(image), fw::TextureFormat::Rgba8Unorm, default_sampler,
                                      descriptor, std::nullopt, false});
    if (!world.contains_resource<render::GpuReadbacks>()) {
      world.insert_resource(render::RenderAssets<render::GpuShaderBuffer>{});
      world.insert_resource(render::GpuReadbackBufferPool{});
      world.insert_resource(render::GpuReadbacks{});
      world.insert_resource(render::ReadbackIdleFrameLimit{});
    }
    fw::World main;
    const fw::Entity request = main.spawn().id();
    auto got = std::make_shared<std::optional<std::vector<std::byte>>>();
    fw::add_observer(main, [got](fw::On<render::ReadbackComplete> on) { *got = on.event().data; });
    const fw::Entity mirror = world.spawn(fw::MainEntity{request}, render::Readback::texture(handle)).id();
    rb::prepare_readbacks(world);
    gpu_api::CommandEncoder encoder = gpu.device.device.create_command_encoder("readback");
    rb::submit_readback_commands(world, encoder);
    gpu.submit(std::move(encoder));
    rb::map_readbacks(world);
    gpu.flush();
    world.insert_resource(fw::MainWorld{&main});
    rb::collect_readbacks(world);
    world.remove_resource<fw::MainWorld>();
    world.despawn(mirror);
    if (!got->has_value()) return {};
    const std::size_t row = std::size_t{W} * 4, pitch = H > 1 ? (row + 255) / 256 * 256 : row;
    std::vector<std::byte> out;
    for (std::uint32_t y = 0; y < H && y * pitch + row <= (*got)->size(); ++y)
      out.insert(out.end(), (*got)->begin() + std::ptrdiff_t(y * pitch), (*got)->begin() + std::ptrdiff_t(y * pitch + row));
    return out;
  }

  // The image read back through the GPU read-back, left as a PNG under the
  // build tree, and compared with `want` (linear RGBA of a pixel) within
  // 1/255.
  template <class Want>
  void expect_image(const char* png_name, Want want) {
    const std::vector<std::byte> got = read_back_image();
    ASSERT_EQ(got.size(), std::size_t{W} * H * 4);
    std::vector<std::uint8_t> got8(got.size());
    std::transform(got.begin(), got.end(), got8.begin(), [](std::byte v) { return static_cast<std::uint8_t>(v); });
    const auto png = std::filesystem::path(KELVO_TEST_PNG_DIR) / png_name;
    (void)fw::write_png(fw::Image::create({W, H, 1}, fw::TextureDimension::D2, got8, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::all()),
                        png);
    for (std::uint32_t y = 0; y < H; ++y) {
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::array<float, 4> w = want(x, y);
        for (int ch = 0; ch < 4; ++ch)
          EXPECT_NEAR(int(got8[(y * W + x) * 4 + ch]), unorm8(w[ch]), 1)
              << "pixel " << x << "," << y << " channel " << ch << "; picture in " << png;
      }
    }
  }

  // One frame of a window target: its texture acquired, the attachments
  // refilled, then the frame. True when a texture came.
  bool window_frame(fw::Entity window) {
    render::ExtractedWindow& w = world.get_mut<render::ExtractedWindow>(window)->write();
    if (!render::acquire_window_texture(w, *world.get<render::SurfaceData>(window), gpu.device.device)) return false;
    fw::run_system_once(world, fw::system("clear_view_attachments", &render::clear_view_attachments));
    fw::run_system_once(world, fw::system("prepare_view_attachments", &render::prepare_view_attachments));
    frame();
    return true;
  }

  const render::CorePassCounts::Counts& counts() { return *world.resource<render::CorePassCounts>().counts; }
};

fw::Entity spawn_camera(fw::World& world, const fw::NormalizedRenderTarget& target, fw::LinearRgba clear,
                        std::size_t index_on_target, std::optional<fw::Viewport> viewport,
                        fw::UVec2 size = fw::UVec2{W, H}, bool hdr = true) {
  render::ExtractedCamera c;
  c.target = target;
  c.physical_target_size = size;
  c.viewport = viewport;
  c.hdr = hdr;
  c.index_on_target = index_on_target;
  c.clear_color.kind = fw::ClearColorConfig::Kind::Custom;
  c.clear_color.color = fw::Color(clear);
  c.render_graph = render::CameraRenderGraph{fw::label<Core3d>()};
  render::ExtractedView v;
  v.main_texture_format = hdr ? fw::TextureFormat::Rgba16Float : fw::TextureFormat::Rgba8UnormSrgb;
  v.viewport = render::ViewRect{0, 0, size.x, size.y};
  fw::CameraMainTextureUsages usages;
  usages.usages = fw::texture_usages::RENDER_ATTACHMENT | fw::texture_usages::TEXTURE_BINDING;
  return world.spawn(std::move(c), std::move(v), usages, render::Msaa::Off, fw::Camera3d{}, render::Tonemapping::Reinhard)
      .id();
}

// Two HDR cameras on one image: the first clears and covers all of it, the
// second clears its own copy of the shared main textures and blends into
// the right half. Both write through one output attachment.
TEST(ViewPixels, hdr_clear_colours_reach_an_image_target_through_the_view_targets) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  ViewPixels p;
  const fw::LinearRgba left{2.0f, 0.5f, 0.1f, 1.0f}, right{0.05f, 0.8f, 3.0f, 1.0f};
  p.insert_resources();
  const fw::Entity first = p.add_camera(spawn_camera(p.world, p.image_target, left, 0, std::nullopt));
  const fw::Entity second =
      p.add_camera(spawn_camera(p.world, p.image_target, right, 1, fw::Viewport{{W / 2, 0}, {W / 2, H}, 0.0f, 1.0f}));
  p.image_frame();

  const render::ViewTarget& a = *p.world.get<render::ViewTarget>(first);
  const render::ViewTarget& b = *p.world.get<render::ViewTarget>(second);
  ASSERT_TRUE(a.output && b.output);
  EXPECT_EQ(a.output->first_use.get(), b.output->first_use.get()) << "one attachment for the target";
  EXPECT_EQ(a.index.get(), b.index.get()) << "one set of main textures";
  EXPECT_TRUE(a.output->written());
  const auto& n = p.counts();
  EXPECT_EQ(n.frames.load(), 1u);
  EXPECT_EQ(n.views.load(), 2u);
  EXPECT_EQ(n.opaque.load(), 2u);
  EXPECT_EQ(n.tonemapping.load(), 2u);
  EXPECT_EQ(n.upscaling.load(), 2u);
  EXPECT_EQ(n.submissions.load(), 1u) << "the frame's passes go out in one submission";

  p.expect_image("view_pixels_image_target.png", [&](std::uint32_t x, std::uint32_t y) {
    const fw::LinearRgba& c = x < W / 2 ? left : right;
    return reinhard_blit({c.red, c.green, c.blue, c.alpha}, x, y);
  });
  PostProcessGpu::expect_no_validation_errors();
}

// The game's pair of cameras: an HDR camera over the whole image, then a
// camera without HDR into the lower-right quarter, which is not tonemapped
// and is blended and scissored into its rectangle only.
TEST(ViewPixels, an_hdr_camera_and_a_plain_one_in_its_lower_right_quarter_share_the_output) {
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  ViewPixels p;
  const fw::LinearRgba game{1.25f, 0.3f, 0.05f, 1.0f}, demo{0.0f, 0.5f, 1.0f, 1.0f};
  p.insert_resources();
  p.add_camera(spawn_camera(p.world, p.image_target, game, 0, std::nullopt));
  p.add_camera(spawn_camera(p.world, p.image_target, demo, 1,
                            fw::Viewport{{W / 2, H / 2}, {W / 2, H / 2}, 0.0f, 1.0f}, fw::UVec2{W, H}, false));
  p.image_frame();
  const auto& n = p.counts();
  EXPECT_EQ(n.views.load(), 2u);
  EXPECT_EQ(n.tonemapping.load(), 1u) << "only the HDR camera is tonemapped";
  EXPECT_EQ(n.upscaling.load(), 2u);

  // The plain camera's colour passes through its sRGB main texture: encoded
  // to 8 bits there, decoded by the blit.
  auto through_srgb8 = [](float linear) { return fw::srgb_to_linear(float(unorm8(fw::linear_to_srgb(linear))) / 255.0f); };
  p.expect_image("view_pixels_two_cameras.png", [&](std::uint32_t x, std::uint32_t y) {
    if (x >= W / 2 && y >= H / 2)
      return std::array<float, 4>{through_srgb8(demo.red), through_srgb8(demo.green), through_srgb8(demo.blue), 1.0f};
    return reinhard_blit({game.red, game.green, game.blue, game.alpha}, x, y);
  });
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
  p.add_camera(spawn_camera(p.world, fw::NormalizedRenderTarget::window(main_window), clear, 0, std::nullopt));
  ref::Variant variant;
  variant.method = ref::Method::Reinhard;
  const ref::Vec4 t = ref::tonemapping_fragment({half_round(clear.red), half_round(clear.green), half_round(clear.blue), 1.0f},
                                                {0.5f, 0.5f}, ref::GpuColorGrading{}, variant);
  std::uint64_t acquired = 0, presented = 0;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    ASSERT_TRUE(p.window_frame(window));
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
  EXPECT_EQ(presented, 3u) << "written every frame, so presented every frame";
  EXPECT_EQ(p.counts().frames.load(), 3u);
  EXPECT_EQ(p.counts().upscaling.load(), 3u);
  EXPECT_EQ(p.gpu.core().surface_presented_count(surface_id), presented);
  PostProcessGpu::expect_no_validation_errors();
}

#if defined(KELVO_WINDOW_TESTS)
// An SDL window of its own on an Xvfb of its own, for the tests that read
// back what the X server shows. `skip` says why there is none; the window
// closes when this goes, after the views that drew into it.
struct XvfbWindow {
  fw::testing::Xvfb x{"320x240x24"};
  std::shared_ptr<fw::SdlBackend> sdl;
  fw::Entity main_window;
  std::uint32_t width = 0, height = 0;
  fw::RawHandles raw;
  const fw::RawWindowHandleXlib* xwindow = nullptr;
  const fw::RawDisplayHandleXlib* xdisplay = nullptr;
  std::string skip;

  XvfbWindow(fw::Entity entity, std::uint32_t w, std::uint32_t h) : main_window(entity), width(w), height(h) {
    if (x.display().empty()) {
      skip = "Xvfb did not start (Debian package xvfb)";
      return;
    }
    x.make_current();
    sdl = fw::SdlBackend::create();
    if (!sdl) {
      skip = "SDL could not open the Xvfb display";
      return;
    }
    fw::Window settings;
    settings.resolution = fw::WindowResolution(w, h);
    raw = sdl->create_window(main_window, settings);
    xwindow = std::get_if<fw::RawWindowHandleXlib>(&raw.window);
    xdisplay = std::get_if<fw::RawDisplayHandleXlib>(&raw.display);
    if (!xwindow || !xdisplay) skip = "SDL did not make an X11 window";
  }
  XvfbWindow(const XvfbWindow&) = delete;
  XvfbWindow& operator=(const XvfbWindow&) = delete;
  ~XvfbWindow() {
    if (sdl) sdl->close_window(main_window);
  }

  // The render world's record of the window, with its surface configured
  // on the test device; none when the surface cannot be made.
  std::optional<fw::Entity> spawn_record(ViewPixels& p) const {
    render::ExtractedWindow record;
    record.physical_width = width;
    record.physical_height = height;
    const fw::RawHandleWrapper handles{std::make_shared<fw::Mutex<fw::RawHandles>>(raw)};
    std::optional<render::SurfaceData> data =
        render::configure_new_surface(record, main_window, render::create_window_surface(p.gpu.instance(), handles),
                                      p.gpu.adapter(), p.gpu.device.device);
    if (!data) return std::nullopt;
    return p.world.spawn(fw::MainEntity{main_window}, std::move(record), std::move(*data)).id();
  }

  // The window's pixels once the presentation reached the server: read
  // until `shown` says so, for up to a second.
  template <class Shown>
  std::optional<std::vector<std::uint32_t>> read_after_present(Shown shown) const {
    std::optional<std::vector<std::uint32_t>> pixels;
    for (int attempt = 0; attempt < 50; ++attempt) {
      pixels = testing::read_x11_window(xdisplay->display, xwindow->window, width, height);
      if (pixels && shown(*pixels)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pixels;
  }
};
#endif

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
  constexpr std::uint32_t WW = 32, WH = 16;
  const XvfbWindow xw(fw::Entity::from_raw(41, 1), WW, WH);
  if (!xw.skip.empty()) GTEST_SKIP() << xw.skip;
  const fw::Entity main_window = xw.main_window;
  {
    ViewPixels p;
    p.insert_resources();
    const std::optional<fw::Entity> record = xw.spawn_record(p);
    ASSERT_TRUE(record.has_value());
    const fw::Entity window = *record;
    const fw::LinearRgba clear{1.5f, 0.4f, 0.05f, 1.0f};
    p.add_camera(spawn_camera(p.world, fw::NormalizedRenderTarget::window(main_window), clear, 0, std::nullopt,
                              fw::UVec2{WW, WH}));
    ASSERT_TRUE(p.window_frame(window));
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
    const std::optional<std::vector<std::uint32_t>> shown = xw.read_after_present(
        [&](const std::vector<std::uint32_t>& px) { return std::abs(int((px.front() >> 16) & 0xFF) - want[0]) <= 1; });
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
#endif
}

// A screenshot of an SDL window on an Xvfb of the test's own: the camera
// draws into the capture texture that stands in for the swap-chain view, the
// copy goes to the transfer buffer and the blit puts the frame back on the
// window. The picture is the tonemapped clear colour within 1/255, and after
// presentation the X server shows the picture's own bytes.
TEST(ViewPixels, an_sdl_windows_screenshot_is_the_drawn_colour_and_what_the_x_server_shows) {
#if !defined(KELVO_WINDOW_TESTS)
  GTEST_SKIP() << "built without SDL2 or Xlib";
#else
#if defined(KELVO_RACE_CHECKED)
  GTEST_SKIP() << "the Vulkan driver and SDL are not instrumented for the race checker";
#endif
  if (!PostProcessGpu::drawing()) GTEST_SKIP() << "draws only on the Vulkan back end";
  // 100 texels of 4 bytes: rows padded to 512 bytes in the transfer buffer.
  constexpr std::uint32_t WW = 100, WH = 6;
  const XvfbWindow xw(fw::Entity::from_raw(43, 1), WW, WH);
  if (!xw.skip.empty()) GTEST_SKIP() << xw.skip;
  const fw::Entity main_window = xw.main_window;
  {
    ViewPixels p;
    p.insert_resources();
    // The blit's shader modules, in the cache the view systems use.
    render::screenshot::ScreenshotBlitPipeline blit;
    std::uint32_t next_id = 1000;
    for (const render::EmbeddedShader& m : render::screenshot::screenshot_shader_library()) {
      const auto id = fw::AssetId<render::Shader>::from_index(next_id++, 0);
      render::Shader shader;
      shader.path = std::string(m.path);
      shader.import_path = render::shader_import_path(shader.path);
      shader.source = std::string(m.text);
      p.cache().set_shader(id, std::move(shader));
      if (m.path == render::screenshot::SCREENSHOT_SHADER_PATH) blit.shader = fw::Handle<render::Shader>::weak(id);
    }
    p.world.insert_resource(std::move(blit));
    p.world.insert_resource(render::screenshot::ScreenshotBlitPipelines{});
    p.world.insert_resource(render::RenderScreenshotsPrepared{});
    const fw::Entity request = fw::Entity::from_raw(77, 1);
    render::RenderScreenshotTargets targets;
    targets.targets.emplace(request, fw::NormalizedRenderTarget::window(main_window));
    p.world.insert_resource(std::move(targets));

    const std::optional<fw::Entity> record = xw.spawn_record(p);
    ASSERT_TRUE(record.has_value());
    const fw::Entity window = *record;
    const fw::LinearRgba clear{0.2f, 0.9f, 0.35f, 1.0f};
    p.add_camera(spawn_camera(p.world, fw::NormalizedRenderTarget::window(main_window), clear, 0, std::nullopt,
                              fw::UVec2{WW, WH}));

    // The frame as the render schedule orders it: the window's attachment,
    // then the capture in its place, the views, the copy and the blit.
    {
      render::ExtractedWindow& w = p.world.get_mut<render::ExtractedWindow>(window)->write();
      ASSERT_TRUE(render::acquire_window_texture(w, *p.world.get<render::SurfaceData>(window), p.gpu.device.device));
    }
    fw::run_system_once(p.world, fw::system("clear_view_attachments", &render::clear_view_attachments));
    fw::run_system_once(p.world, fw::system("prepare_view_attachments", &render::prepare_view_attachments));
    render::prepare_screenshot_captures(p.world);
    const auto& prepared = p.world.resource<render::RenderScreenshotsPrepared>().prepared;
    ASSERT_EQ(prepared.size(), 1u) << "the window's capture was prepared";
    const render::PreparedCapture& capture = prepared.begin()->second;
    p.cache().block_on_render_pipeline(capture.prepared.pipeline_id);
    p.frame();
    gpu_api::CommandEncoder encoder = p.gpu.device.device.create_command_encoder("screenshot copies");
    render::encode_screenshot_copies(p.world, encoder);
    ASSERT_TRUE(p.world.resource<render::RenderScreenshotsPrepared>().prepared.begin()->second.encoded);
    p.gpu.submit(std::move(encoder));
    render::ExtractedWindow& w = p.world.get_mut<render::ExtractedWindow>(window)->write();
    auto texture = std::exchange(*w.swap_chain_texture, std::nullopt);
    ASSERT_TRUE(texture.has_value());
    p.gpu.queue.queue.present(std::move(*texture));

    // The read-out, as the mapping's completion runs it.
    auto mapped = std::make_shared<std::atomic<bool>>(false);
    capture.prepared.buffer.object.whole().map_async(gpu_api::MapMode::Read, [mapped](gpu_api::MapResult r) {
      if (r) mapped->store(true);
    });
    p.gpu.flush();
    ASSERT_TRUE(mapped->load());
    auto [sender, receiver] = fw::unbounded<render::screenshot::ScreenshotResult>();
    ASSERT_TRUE(render::screenshot::read_out_screenshot(render::screenshot::ScreenshotReadOut{
        request, sender, capture.prepared.buffer, WW, WH, capture.format,
        render::screenshot::screenshot_texel_size(capture.format)}));
    auto result = receiver.try_recv();
    ASSERT_TRUE(result.has_value());
    const fw::Image& picture = result->second;
    ASSERT_TRUE(picture.data.has_value());
    ASSERT_EQ(picture.data->size(), std::size_t{WW} * WH * 4);
    const bool bgra = capture.format == fw::TextureFormat::Bgra8UnormSrgb || capture.format == fw::TextureFormat::Bgra8Unorm;
    const bool srgb = capture.format == fw::TextureFormat::Bgra8UnormSrgb || capture.format == fw::TextureFormat::Rgba8UnormSrgb;

    ref::Variant variant;
    variant.method = ref::Method::Reinhard;
    const ref::Vec4 t = ref::tonemapping_fragment({half_round(clear.red), half_round(clear.green),
                                                   half_round(clear.blue), 1.0f},
                                                  {0.5f, 0.5f}, ref::GpuColorGrading{}, variant);
    auto encode = [&](float v) { return unorm8(srgb ? fw::linear_to_srgb(half_round(v)) : half_round(v)); };
    const int want[3] = {encode(t.x), encode(t.y), encode(t.z)};
    // The picture's pixels as red, green, blue.
    std::vector<std::array<int, 3>> rgb(std::size_t{WW} * WH);
    std::vector<std::uint8_t> rgba;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      const std::uint8_t* px = picture.data->data() + i * 4;
      rgb[i] = bgra ? std::array<int, 3>{px[2], px[1], px[0]} : std::array<int, 3>{px[0], px[1], px[2]};
      rgba.insert(rgba.end(), {std::uint8_t(rgb[i][0]), std::uint8_t(rgb[i][1]), std::uint8_t(rgb[i][2]), 255});
    }
    const auto png = std::filesystem::path(KELVO_TEST_PNG_DIR) / "view_pixels_sdl_window_screenshot.png";
    (void)fw::write_png(fw::Image::create({WW, WH, 1}, fw::TextureDimension::D2, rgba, fw::TextureFormat::Rgba8Unorm,
                                          fw::RenderAssetUsages::all()),
                        png);
    for (std::size_t i = 0; i < rgb.size(); ++i)
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(rgb[i][ch], want[ch], 1) << "picture pixel " << i << " channel " << ch << "; picture in " << png;

    // The server shows the blitted frame once the presentation reached it.
    const std::optional<std::vector<std::uint32_t>> shown = xw.read_after_present(
        [&](const std::vector<std::uint32_t>& px) { return int((px.front() >> 8) & 0xFF) == rgb.front()[1]; });
    ASSERT_TRUE(shown.has_value()) << "XGetImage gave no 24-bit image";
    ASSERT_EQ(shown->size(), rgb.size());
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      const std::uint32_t px = (*shown)[i];
      const std::array<int, 3> on_screen{int((px >> 16) & 0xFF), int((px >> 8) & 0xFF), int(px & 0xFF)};
      ASSERT_EQ(on_screen, rgb[i]) << "pixel " << i << ": the server shows other bytes than the picture";
    }
    PostProcessGpu::expect_no_validation_errors();
  }
#endif
}

}  // namespace
}  // namespace kelvo::render_passes
