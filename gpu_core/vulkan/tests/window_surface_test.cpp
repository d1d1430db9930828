// Presentation to a real window: the framework's SDL window back end opens
// a window on an Xvfb of the test's own, its raw handles become the core's
// native window, and cleared frames are read back from the X server. Skips
// (with the reason) where no display, SDL or presentable device exists.

#include <chrono>
#include <cstdlib>
#include <thread>

#include "vulkan_fixture.hpp"
#include "window_readback.hpp"

#if defined(KELVO_WINDOW_TESTS)
#include "fw/testing/xvfb.hpp"
#include "fw/window_sdl/sdl_backend.hpp"
#endif

namespace kelvo::gpu_core::vulkan::testing {
namespace {

#if defined(KELVO_WINDOW_TESTS)

class VulkanWindowSurface : public VulkanTest {
protected:
  // An SDL window of `w` x `h` on an Xvfb of the test's own; skips the test
  // where there is none.
  void open_window(std::uint32_t w, std::uint32_t h) {
    xvfb_ = std::make_unique<fw::testing::Xvfb>("640x480x24");
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb did not start (Debian package xvfb)";
    xvfb_->make_current();
    sdl_ = fw::SdlBackend::create();
    if (!sdl_) GTEST_SKIP() << "SDL could not open the Xvfb display";
    record_.title = "Kelvo surface test";
    record_.resolution = fw::WindowResolution(w, h);
    record_.resizable = true;
    const fw::RawHandles handles = sdl_->create_window(ENTITY, record_);
    const auto* xw = std::get_if<fw::RawWindowHandleXlib>(&handles.window);
    const auto* xd = std::get_if<fw::RawDisplayHandleXlib>(&handles.display);
    ASSERT_TRUE(xw != nullptr && xd != nullptr) << "SDL did not open an X11 window";
    xlib_ = XlibWindow{xd->display, xw->window};
  }
  // The core (and any surface a failed test left) goes before the window.
  void TearDown() override {
    VulkanTest::TearDown();
    if (sdl_) sdl_->close_window(ENTITY);
    sdl_.reset();
    xvfb_.reset();
  }
  static constexpr fw::Entity ENTITY = fw::Entity::from_raw(1, 1);
  std::unique_ptr<fw::testing::Xvfb> xvfb_;
  std::shared_ptr<fw::SdlBackend> sdl_;
  fw::Window record_;
  XlibWindow xlib_;

  // Acquires a frame, clears it to `colour` on the device and presents it.
  // Returns the status and the frame's texels as read back before presenting.
  struct Frame {
    SurfaceStatus status = SurfaceStatus::Good;
    bool texture = false;
    std::vector<std::byte> texels;
  };
  Frame show(SurfaceId s, const Color& colour) {
    Frame f;
    auto out = core->surface_get_current_texture(s);
    EXPECT_TRUE(out.has_value()) << out.error().message;
    if (!out) return f;
    f.status = out->status;
    f.texture = out->texture.has_value();
    if (!out->texture) return f;
    auto view = core->texture_create_view(*out->texture, {});
    EXPECT_FALSE(view.error);
    CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
    RenderPassDescriptor pd;
    pd.color_attachments.push_back(ColorAttachment{view.id, std::nullopt, std::nullopt, LoadOpKind::Clear, colour});
    auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
    EXPECT_FALSE(err);
    EXPECT_FALSE(core->render_pass_end(pass));
    submit(e);
    f.texels = core->debug_read_texture(*out->texture);
    core->texture_view_drop(view.id);
    EXPECT_FALSE(core->queue_present(queue, s));
    return f;
  }

  // The X server and Mesa's presentation thread run beside the test and,
  // on a loaded machine, far behind it: the checks below wait for what
  // they expect, for as long as WAIT_LIMIT, instead of a fixed number of
  // tries. Only a stalled server reaches the limit; a quick one costs
  // nothing more.
  static constexpr auto WAIT_LIMIT = std::chrono::seconds(20);

  // Waits for the window to show `rgb` at (x, y).
  bool window_shows(const std::string& display, std::uint64_t window, int x, int y, const std::array<int, 3>& rgb) {
    std::optional<std::array<int, 3>> seen;
    const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
    do {
      seen = window_pixel(display, window, x, y);
      if (seen && std::abs((*seen)[0] - rgb[0]) <= 2 && std::abs((*seen)[1] - rgb[1]) <= 2 && std::abs((*seen)[2] - rgb[2]) <= 2)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < give_up);
    if (seen) ADD_FAILURE() << "the window shows " << (*seen)[0] << "," << (*seen)[1] << "," << (*seen)[2];
    return false;
  }

  // Waits until the server has given the window its new size (none: until
  // the window is gone).
  bool window_has_size(const std::string& display, std::uint64_t window, std::optional<std::array<int, 2>> size) {
    const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
    do {
      if (window_size(display, window) == size) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < give_up);
    return false;
  }
};

// The red, green and blue of the first texel of a frame (B8G8R8A8 or R8G8B8A8).
std::array<int, 3> first_texel(const std::vector<std::byte>& t, TextureFormat f) {
  if (t.size() < 4) return {-1, -1, -1};
  const int a = static_cast<int>(t[0]), b = static_cast<int>(t[1]), c = static_cast<int>(t[2]);
  return f == TextureFormat::Bgra8Unorm ? std::array<int, 3>{c, b, a} : std::array<int, 3>{a, b, c};
}

TEST_F(VulkanWindowSurface, cleared_frames_reach_an_sdl_window_under_xvfb_and_a_resize_is_reported_then_survived) {
  open_window(160, 120);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string display = xvfb_->display();
  const std::uint64_t window = xlib_.window;

  SurfaceTarget target;
  target.native = xlib_;
  auto surface = core->instance_create_surface(target);
  ASSERT_TRUE(surface.has_value()) << surface.error().message;
  const SurfaceId s = *surface;
  auto caps = core->surface_get_capabilities(s, adapter);
  if (!caps) {
    core->surface_drop(s);
    GTEST_SKIP() << "the Vulkan device cannot present to the window: " << caps.error().message;
  }
  EXPECT_TRUE(core->adapter_is_surface_supported(adapter, s));
  EXPECT_TRUE(core->request_adapter(RequestAdapterOptions{PowerPreference::None, false, s, false}).has_value());
  const auto& formats = caps->formats;
  const bool bgra = std::find(formats.begin(), formats.end(), TextureFormat::Bgra8Unorm) != formats.end();
  const bool rgba = std::find(formats.begin(), formats.end(), TextureFormat::Rgba8Unorm) != formats.end();
  ASSERT_TRUE(bgra || rgba) << "no 8-bit presentable format";
  EXPECT_NE(std::find(caps->present_modes.begin(), caps->present_modes.end(), PresentMode::Fifo), caps->present_modes.end());
  ASSERT_NE(caps->usages & texture_usage::RENDER_ATTACHMENT, 0u);

  SurfaceConfiguration config;
  config.usage = texture_usage::RENDER_ATTACHMENT | (caps->usages & texture_usage::COPY_SRC);
  config.format = bgra ? TextureFormat::Bgra8Unorm : TextureFormat::Rgba8Unorm;
  config.width = 160;
  config.height = 120;
  config.present_mode = PresentMode::Fifo;
  ASSERT_FALSE(core->surface_configure(s, device, config));
  const bool readable = (config.usage & texture_usage::COPY_SRC) != 0;

  // Several frames, each a colour of its own; the window ends on the last.
  const Color colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0.5, 0.25, 1}};
  for (const Color& c : colours) {
    const Frame f = show(s, c);
    EXPECT_EQ(f.status, SurfaceStatus::Good);
    ASSERT_TRUE(f.texture);
    if (readable) {
      EXPECT_EQ(f.texels.size(), 160u * 120u * 4u);
      const auto rgb = first_texel(f.texels, config.format);
      EXPECT_EQ(rgb[0], static_cast<int>(c.r * 255 + 0.5));
      EXPECT_EQ(rgb[2], static_cast<int>(c.b * 255 + 0.5));
    }
  }
  EXPECT_EQ(core->surface_presented_count(s), 4u);
  EXPECT_TRUE(window_shows(display, window, 80, 60, {255, 128, 64}));

  // A frame given back unshown leaves the window as it was; the next one shows.
  auto unshown = core->surface_get_current_texture(s);
  ASSERT_TRUE(unshown.has_value() && unshown->texture);
  ASSERT_FALSE(core->surface_texture_discard(s));
  EXPECT_EQ(show(s, Color{0, 0, 1, 1}).status, SurfaceStatus::Good);
  EXPECT_EQ(core->surface_presented_count(s), 5u);
  EXPECT_TRUE(window_shows(display, window, 10, 10, {0, 0, 255}));

  // The window grows: once the server has resized it, an acquisition soon
  // says the images no longer fit (Suboptimal with a frame, or Outdated
  // without one). Mesa learns of the new size from the server's
  // notification on its own connection, so frames go on until it has.
  record_.resolution.set_physical_resolution(240, 180);
  sdl_->update_window(ENTITY, record_);
  (void)sdl_->pump_events();
  ASSERT_TRUE(window_has_size(display, window, std::array<int, 2>{240, 180})) << "the server never resized the window";
  std::optional<SurfaceStatus> told;
  const auto give_up = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!told && std::chrono::steady_clock::now() < give_up) {
    const Frame f = show(s, Color{0, 1, 0, 1});
    if (f.status == SurfaceStatus::Suboptimal) {
      EXPECT_TRUE(f.texture);
    }
    if (f.status == SurfaceStatus::Outdated) {
      EXPECT_FALSE(f.texture);
    }
    if (f.status != SurfaceStatus::Good) told = f.status;
  }
  ASSERT_TRUE(told.has_value()) << "no acquisition reported the resize";
  EXPECT_TRUE(*told == SurfaceStatus::Suboptimal || *told == SurfaceStatus::Outdated) << surface_status_name(*told);

  // Configured again at the new size, frames fill the whole window.
  config.width = 240;
  config.height = 180;
  ASSERT_FALSE(core->surface_configure(s, device, config));
  const Frame grown = show(s, Color{0, 1, 0, 1});
  EXPECT_EQ(grown.status, SurfaceStatus::Good);
  if (readable) {
    EXPECT_EQ(grown.texels.size(), 240u * 180u * 4u);
  }
  EXPECT_TRUE(window_shows(display, window, 230, 170, {0, 255, 0}));

  // A size the window does not have: X11 windows keep their own, so frames
  // come at the window's size and say the configuration does not fit.
  config.width = 200;
  config.height = 150;
  ASSERT_FALSE(core->surface_configure(s, device, config));
  const Frame misfit = show(s, Color{1, 0, 0, 1});
  EXPECT_EQ(misfit.status, SurfaceStatus::Suboptimal);
  EXPECT_TRUE(misfit.texture);
  if (readable) {
    EXPECT_EQ(misfit.texels.size(), 240u * 180u * 4u);
  }

  core->surface_drop(s);  // before its window goes
}

TEST_F(VulkanWindowSurface, an_xcb_connection_of_its_own_presents_to_the_same_window) {
  open_window(96, 64);
  if (IsSkipped() || HasFatalFailure()) return;
  void* connection = open_xcb(xvfb_->display());
  if (connection == nullptr) GTEST_SKIP() << "built without XCB, or no XCB connection opens";
  SurfaceTarget target;
  target.native = XcbWindow{connection, static_cast<std::uint32_t>(xlib_.window)};
  auto surface = core->instance_create_surface(target);
  ASSERT_TRUE(surface.has_value()) << surface.error().message;
  auto caps = core->surface_get_capabilities(*surface, adapter);
  if (caps) {
    SurfaceConfiguration config;
    config.format = caps->formats.at(0);
    config.width = 96;
    config.height = 64;
    config.alpha_mode = CompositeAlphaMode::Auto;
    config.present_mode = PresentMode::AutoVsync;
    ASSERT_FALSE(core->surface_configure(*surface, device, config));
    const bool srgb = config.format == TextureFormat::Bgra8UnormSrgb || config.format == TextureFormat::Rgba8UnormSrgb;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(show(*surface, Color{0, srgb ? 0.2140 : 0.5, 1, 1}).status, SurfaceStatus::Good);
    EXPECT_TRUE(window_shows(xvfb_->display(), xlib_.window, 48, 32, {0, 128, 255}));
  }
  core->surface_drop(*surface);
  close_xcb(connection);
  if (!caps) GTEST_SKIP() << "the Vulkan device cannot present to the window: " << caps.error().message;
}

TEST_F(VulkanWindowSurface, a_window_destroyed_under_its_surface_is_reported_not_crashed_on) {
  open_window(64, 48);
  if (IsSkipped() || HasFatalFailure()) return;
  SurfaceTarget target;
  target.native = xlib_;
  auto surface = core->instance_create_surface(target);
  ASSERT_TRUE(surface.has_value()) << surface.error().message;
  auto caps = core->surface_get_capabilities(*surface, adapter);
  if (!caps) {
    core->surface_drop(*surface);
    GTEST_SKIP() << "the Vulkan device cannot present to the window: " << caps.error().message;
  }
  SurfaceConfiguration config;
  config.format = caps->formats.at(0);
  config.width = 64;
  config.height = 48;
  ASSERT_FALSE(core->surface_configure(*surface, device, config));
  EXPECT_EQ(show(*surface, Color{1, 1, 1, 1}).status, SurfaceStatus::Good);
  // The window goes first (a game's window closed under its renderer):
  // every later acquisition says so, none waits or hands out an image.
  sdl_->close_window(ENTITY);
  // Mesa asks the server on a connection of its own, so the destruction
  // must have reached the server first.
  ASSERT_TRUE(window_has_size(xvfb_->display(), xlib_.window, std::nullopt)) << "the window was never destroyed";
  std::optional<SurfaceStatus> first;
  for (int i = 0; i < 4; ++i) {
    auto out = core->surface_get_current_texture(*surface);
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_FALSE(out->texture);
    if (!first) first = out->status;
    EXPECT_EQ(out->status, *first) << "acquisition " << i;
  }
  EXPECT_TRUE(*first == SurfaceStatus::Lost || *first == SurfaceStatus::Outdated) << surface_status_name(*first);
  // Configuring a lost window's surface again is refused, not fatal.
  EXPECT_TRUE(core->surface_configure(*surface, device, config));
  core->surface_drop(*surface);
}

#else

TEST(VulkanWindowSurface, cleared_frames_reach_an_sdl_window_under_xvfb_and_a_resize_is_reported_then_survived) {
  GTEST_SKIP() << "built without SDL2 or the X11 client library";
}

#endif

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
