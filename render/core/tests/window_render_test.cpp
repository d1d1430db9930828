/*
 * Checks how a window gets a surface it can present to: which format and present mode are chosen,
 * what a resize or a failed acquisition leaves behind, and when a window is acquired at all. Tests
 * on WindowSurfaces call configure_new_surface, acquire_window_texture and reconfigure_surface
 * directly, with hand-made records and virtual surfaces whose capabilities are scripted. Tests on
 * WindowFrames go the long way: they change the main-world window, run an app update and read the
 * twin entity in the render world. In both fixtures one update has run before a test body starts,
 * and the render resources and records are read only after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fw/testing/log_capture.hpp"
#include "fw/window/window.hpp"
#include "kelvo/render/core/render_graph.hpp"
#include "kelvo/render/core/window_render.hpp"
#include "render_app.hpp"

namespace kelvo::render {
namespace {

using gpu_core::PresentMode;
using gpu_core::TextureFormat;
using testing::render_app;
using testing::render_world;

// Default handles behind a new mutex on each call, for entities that must carry the handle
// component although no native window exists.
fw::RawHandleWrapper headless_handles() {
  return fw::RawHandleWrapper{std::make_shared<fw::Mutex<fw::RawHandles>>(fw::RawHandles{})};
}

class WindowSurfaces : public ::testing::Test {
protected:
  void SetUp() override { app.update(); }
  fw::World& render() { return render_world(app); }
  const gpu_api::Instance& instance() { return render().resource<RenderInstance>().instance; }
  const gpu_api::Adapter& adapter() { return render().resource<RenderAdapter>().adapter; }
  const gpu_api::Device& device() { return render().resource<RenderDevice>().device; }

  // A virtual surface offering these formats and modes.
  gpu_api::Surface surface(std::vector<TextureFormat> formats, std::vector<PresentMode> modes) {
    // The counter is raised before use, so the first target is 101 and no two surfaces of one test
    // share a window number. The creation result is dereferenced unchecked, so it has to succeed.
    gpu_api::Surface s = std::move(*instance().create_surface_unsafe(
        gpu_core::SurfaceTarget{gpu_core::SurfaceTarget::Kind::Window, ++next_window}));
    gpu_core::SurfaceCapabilities caps;
    caps.formats = std::move(formats);
    caps.present_modes = std::move(modes);
    caps.alpha_modes = {gpu_core::CompositeAlphaMode::Opaque, gpu_core::CompositeAlphaMode::PreMultiplied};
    // Has to happen before the surface is handed out: configure_new_surface picks format and
    // present mode from what the surface offers at that moment.
    instance().core().surface_set_capabilities(s.id(), caps);
    return s;
  }
  // A 64x48 record with everything but the present mode left at its default. The latency stays
  // unset, which is why the format test expects the fallback of 2.
  ExtractedWindow window(fw::PresentMode mode = fw::PresentMode::Fifo) {
    ExtractedWindow w;
    w.physical_width = 64;
    w.physical_height = 48;
    w.present_mode = mode;
    return w;
  }

  fw::App app = render_app();
  std::uint64_t next_window = 100;
};

// An eight-bit sRGB format wins over the offered order: {Rgba16Float, Rgba8UnormSrgb} gives the
// second entry. With no such format on offer the first entry is taken, so {Bgra8Unorm,
// Rgba16Float} gives Bgra8Unorm.
TEST_F(WindowSurfaces, the_format_is_the_first_srgb_eight_bit_one_else_the_first_offered) {
  struct Case {
    std::vector<TextureFormat> offered;
    TextureFormat format;
    // Empty when the chosen format is already sRGB. Otherwise it is the sRGB twin, or the format
    // itself where there is none, as with Rgb10a2Unorm.
    std::optional<TextureFormat> view_format;
  };
  const Case cases[] = {
      {{TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba16Float},
       TextureFormat::Bgra8UnormSrgb, std::nullopt},
      {{TextureFormat::Bgra8Unorm, TextureFormat::Rgba16Float}, TextureFormat::Bgra8Unorm,
       TextureFormat::Bgra8UnormSrgb},
      {{TextureFormat::Rgba16Float, TextureFormat::Rgba8UnormSrgb}, TextureFormat::Rgba8UnormSrgb, std::nullopt},
      {{TextureFormat::Rgb10a2Unorm}, TextureFormat::Rgb10a2Unorm, TextureFormat::Rgb10a2Unorm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(gpu_core::texture_format_name(c.format));
    auto data = configure_new_surface(window(), fw::Entity::from_raw(1, 1), surface(c.offered, {PresentMode::Fifo}),
                                      adapter(), device());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->configuration.format, c.format);
    EXPECT_EQ(data->view_format, c.view_format);
    // The optional becomes a list of one or none: choosing Bgra8Unorm expects {Bgra8UnormSrgb},
    // choosing Bgra8UnormSrgb expects an empty list.
    const std::vector<TextureFormat> view_formats =
        c.view_format ? std::vector<TextureFormat>{*c.view_format} : std::vector<TextureFormat>{};
    EXPECT_EQ(data->configuration.view_formats, view_formats);
    EXPECT_EQ(data->configuration.usage, gpu_core::texture_usage::RENDER_ATTACHMENT);
    EXPECT_EQ(data->configuration.width, 64u);
    EXPECT_EQ(data->configuration.height, 48u);
    EXPECT_EQ(data->configuration.desired_maximum_frame_latency, 2u);  // none asked for
  }
}

// The requested mode's own preference list decides, not the order in which the surface offers its
// modes. Mailbox over {Fifo, Immediate} ends at Immediate although Fifo comes first, and AutoVsync
// takes FifoRelaxed ahead of Fifo.
TEST_F(WindowSurfaces, present_modes_fall_back_along_their_lists) {
  struct Case {
    fw::PresentMode requested;
    std::vector<PresentMode> offered;
    PresentMode chosen;
    // Null where nothing may be logged. The Auto modes leave the choice open, so AutoNoVsync
    // ending at Fifo is silent, while an explicit mode that is replaced has to say so.
    const char* info;  // the fallback message, when one is due
  };
  const Case cases[] = {
      {fw::PresentMode::Mailbox, {PresentMode::Fifo, PresentMode::Immediate}, PresentMode::Immediate,
       "PresentMode Mailbox requested but not available. Falling back to Immediate"},
      {fw::PresentMode::AutoNoVsync, {PresentMode::Fifo}, PresentMode::Fifo, nullptr},
      {fw::PresentMode::AutoVsync, {PresentMode::Fifo, PresentMode::FifoRelaxed}, PresentMode::FifoRelaxed, nullptr},
      {fw::PresentMode::Fifo, {PresentMode::Fifo, PresentMode::Mailbox}, PresentMode::Fifo, nullptr},
      {fw::PresentMode::Immediate, {PresentMode::Fifo}, PresentMode::Fifo,
       "PresentMode Immediate requested but not available. Falling back to Fifo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(present_mode_name(c.requested)));
    // A new capture for each case keeps the count at 0 or 1. One shared by the loop would still
    // hold Mailbox's message when AutoNoVsync expects none.
    fw::testing::LogCapture logs;
    auto data = configure_new_surface(window(c.requested), fw::Entity::from_raw(1, 1),
                                      surface({TextureFormat::Bgra8UnormSrgb}, c.offered), adapter(), device());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->configuration.present_mode, c.chosen);
    EXPECT_EQ(logs.count("requested but not available"), c.info ? 1u : 0u);
    if (c.info) {
      EXPECT_TRUE(logs.contains(c.info));
    }
  }
}

// Fifo is the last resort of the mode choice, so its absence yields an empty result and a log
// entry that lists what was offered, and the program goes on.
TEST_F(WindowSurfaces, a_surface_without_fifo_is_refused_with_the_offered_modes_instead_of_stopping) {
  fw::testing::LogCapture logs;
  auto data = configure_new_surface(window(), fw::Entity::from_raw(3, 1),
                                    surface({TextureFormat::Bgra8UnormSrgb}, {PresentMode::Immediate, PresentMode::Mailbox}),
                                    adapter(), device());
  EXPECT_FALSE(data.has_value());
  EXPECT_TRUE(logs.contains("offers no Fifo present mode (requested Fifo, offered: [Immediate, Mailbox])"));
  // Empty capabilities (a surface the adapter cannot present to) take the same way.
  EXPECT_FALSE(configure_new_surface(window(), fw::Entity::from_raw(3, 1), surface({}, {}), adapter(), device()));
  // Both refusals share one capture, but the first message has names between its brackets, so only
  // the second can match here.
  EXPECT_TRUE(logs.contains("offered: [])"));
}

TEST_F(WindowSurfaces, a_resize_reconfigures_size_and_mode_and_keeps_the_rest) {
  ExtractedWindow w = window(fw::PresentMode::Mailbox);
  w.desired_maximum_frame_latency = 3;
  w.alpha_mode = fw::CompositeAlphaMode::PreMultiplied;
  auto data = configure_new_surface(w, fw::Entity::from_raw(1, 1),
                                    surface({TextureFormat::Bgra8Unorm}, {PresentMode::Fifo, PresentMode::Mailbox}),
                                    adapter(), device());
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->configuration.present_mode, PresentMode::Mailbox);
  EXPECT_EQ(data->configuration.desired_maximum_frame_latency, 3u);
  // Gives the record a texture and a view first. Without this the two emptiness checks after the
  // reconfiguration would hold even if nothing were released.
  ASSERT_TRUE(acquire_window_texture(w, *data, device()));
  w.physical_width = 100;
  w.physical_height = 20;
  // The surface offers Fifo and Mailbox only. Immediate falls to Fifo, not to Mailbox, even though
  // Mailbox is the mode in use until now.
  w.present_mode = fw::PresentMode::Immediate;
  ASSERT_TRUE(reconfigure_surface(w, fw::Entity::from_raw(1, 1), *data, adapter(), device()));
  EXPECT_FALSE(w.swap_chain_view.has_value());
  // The holder itself stays in the record and only its content is emptied, so it can still be
  // dereferenced after a reconfiguration.
  EXPECT_FALSE(w.swap_chain_texture->has_value());
  EXPECT_EQ(data->configuration.width, 100u);
  EXPECT_EQ(data->configuration.height, 20u);
  EXPECT_EQ(data->configuration.present_mode, PresentMode::Fifo);  // Immediate is not offered
  EXPECT_EQ(data->configuration.format, TextureFormat::Bgra8Unorm);
  EXPECT_EQ(data->configuration.alpha_mode, gpu_core::CompositeAlphaMode::PreMultiplied);
  EXPECT_EQ(data->configuration.desired_maximum_frame_latency, 3u);
  EXPECT_EQ(data->configuration.view_formats, std::vector<TextureFormat>{TextureFormat::Bgra8UnormSrgb});
}

// Good and Suboptimal both attach a texture. Outdated leads to a reconfiguration and one more
// attempt, whose outcome then counts. Lost, Timeout and Occluded leave the window without a
// texture, and Occluded does so without a log entry.
TEST_F(WindowSurfaces, acquisition_statuses_attach_retry_or_log) {
  using S = gpu_core::SurfaceStatus;
  struct Case {
    const char* name;
    // The answers to successive acquisition attempts. The Outdated cases need two entries, one for
    // the first try and one for the try after configuring again.
    std::vector<gpu_core::AcquireScriptEntry> script;
    bool attached;
    const char* message;  // logged, when one is due
    // False only where the second attempt fails. A first attempt that ends in Lost, Timeout or
    // Occluded still leaves the format set on the record.
    bool format_set;
  };
  const Case cases[] = {
      {"good", {{S::Good, true, {}}}, true, nullptr, true},
      {"suboptimal", {{S::Suboptimal, true, {}}}, true, nullptr, true},
      {"outdated then good", {{S::Outdated, false, {}}, {S::Good, true, {}}}, true, nullptr, true},
      {"outdated then timeout", {{S::Outdated, false, {}}, {S::Timeout, false, {}}}, false,
       "Couldn't get swap chain texture after configuring. Cause: 'Timeout'", false},
      {"lost", {{S::Lost, false, {}}}, false, "Couldn't get swap chain texture: Lost", true},
      {"timeout", {{S::Timeout, false, {}}}, false, "Couldn't get swap chain texture: Timeout", true},
      {"occluded", {{S::Occluded, false, {}}}, false, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtractedWindow w = window();
    auto data = configure_new_surface(w, fw::Entity::from_raw(1, 1),
                                      surface({TextureFormat::Bgra8Unorm}, {PresentMode::Fifo}), adapter(), device());
    ASSERT_TRUE(data.has_value());
    instance().core().surface_script_acquisitions(data->surface.id(), c.script);
    // Starts after the surface is configured and takes warnings and above, so the record count
    // below covers the acquisition alone and must be exactly 0 or 1.
    fw::testing::LogCapture logs(fw::LogLevel::Warn);
    EXPECT_EQ(acquire_window_texture(w, *data, device()), c.attached);
    EXPECT_EQ(w.swap_chain_texture->has_value(), c.attached);
    EXPECT_EQ(w.swap_chain_view.has_value(), c.attached);
    EXPECT_EQ(logs.records().size(), c.message ? 1u : 0u);
    if (c.message) {
      EXPECT_TRUE(logs.contains(c.message));
    }
    EXPECT_EQ(w.swap_chain_format.has_value(), c.format_set);
    if (c.format_set) {
      // This is the format the surface is configured with, not the sRGB format of the view, which
      // is kept apart in swap_chain_view_format.
      EXPECT_EQ(*w.swap_chain_format, TextureFormat::Bgra8Unorm);
    }
  }
}

// The view format on the record is filled in even where the surface data has none: for
// Bgra8UnormSrgb the data holds no view format, and the record then gets the configured format
// itself. Rgba16Float has no sRGB twin and is viewed as it is.
TEST_F(WindowSurfaces, an_attached_texture_is_viewed_in_its_srgb_twin) {
  const std::pair<TextureFormat, TextureFormat> cases[] = {
      {TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb},
      {TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8UnormSrgb},
      {TextureFormat::Rgba16Float, TextureFormat::Rgba16Float},
  };
  for (const auto& [format, view] : cases) {
    ExtractedWindow w = window();
    auto data = configure_new_surface(w, fw::Entity::from_raw(1, 1), surface({format}, {PresentMode::Fifo}),
                                      adapter(), device());
    ASSERT_TRUE(data.has_value());
    ASSERT_TRUE(acquire_window_texture(w, *data, device()));
    EXPECT_EQ(w.swap_chain_view_format, view);
    EXPECT_FALSE(w.swap_chain_written());  // a fresh flag with each texture
  }
}

TEST(WindowSurfaceRefusal, a_window_whose_surface_cannot_present_is_left_without_one_and_retried_on_resize) {
  // An adapter that presents to no surface: its capabilities are empty.
  fw::App app = render_app({}, testing::platform({testing::adapter("Headless GPU", gpu_core::DeviceType::DiscreteGpu,
                                                                   /*can_present=*/false)}));
  app.update();
  fw::World& render = render_world(app);
  ExtractedWindow record;
  record.physical_width = 32;
  record.physical_height = 32;
  // Spawned straight into the render world with no main-world window behind it, so the test itself
  // decides when size_changed is set.
  const fw::Entity w = render.spawn(std::move(record), headless_handles()).id();
  auto configure = fw::system("configure", &configure_window_surfaces);
  auto needs_configuration = [&] {
    bool out = false;
    // The condition takes a query, which only a system can receive, so a one-off system runs it
    // and hands the answer out through the captured reference. The Has terms report presence
    // without demanding it, so a window with neither component still matches.
    fw::run_system_once(render, fw::system("probe", [&out](fw::Query<std::tuple<const ExtractedWindow&, fw::Has<SurfaceData>, fw::Has<SurfaceRefused>>> q) {
      out = window_surfaces_need_configuration(std::move(q));
    }));
    return out;
  };
  fw::testing::LogCapture logs(fw::LogLevel::Error);
  EXPECT_TRUE(needs_configuration());
  fw::run_system_once(render, configure);
  EXPECT_EQ(render.get<SurfaceData>(w), nullptr);
  EXPECT_NE(render.get<SurfaceRefused>(w), nullptr);
  EXPECT_EQ(logs.count("offers no Fifo present mode"), 1u);
  // The window still has no SurfaceData, so it is the SurfaceRefused marker that holds back a new
  // attempt. Without it the same error would be logged each frame.
  EXPECT_FALSE(needs_configuration());  // not retried every frame

  render.get_mut<ExtractedWindow>(w)->write().size_changed = true;
  EXPECT_TRUE(needs_configuration());
  fw::run_system_once(render, configure);
  EXPECT_EQ(logs.count("offers no Fifo present mode"), 2u);  // tried again on the resize
  EXPECT_EQ(render.get<SurfaceData>(w), nullptr);
}

// The list grows step by step. It stays false while empty, with a camera on the window whose
// output mode is Skip, and with a camera that has no target. The first camera that both targets
// the window and writes its output turns it true.
TEST(WindowDrawnTo, only_cameras_that_write_their_window_count) {
  const fw::Entity a = fw::Entity::from_raw(5, 1), b = fw::Entity::from_raw(6, 1);
  SortedCameras cameras;
  EXPECT_FALSE(window_is_drawn_to(cameras, a));
  fw::CameraOutputMode skip;
  skip.kind = fw::CameraOutputMode::Kind::Skip;
  cameras.cameras.push_back(SortedCamera{fw::Entity::from_raw(9, 1), 0, fw::NormalizedRenderTarget::window(a), skip});
  cameras.cameras.push_back(SortedCamera{fw::Entity::from_raw(10, 1), 0, std::nullopt, {}});
  EXPECT_FALSE(window_is_drawn_to(cameras, a));
  cameras.cameras.push_back(SortedCamera{fw::Entity::from_raw(11, 1), 0, fw::NormalizedRenderTarget::window(a), {}});
  EXPECT_TRUE(window_is_drawn_to(cameras, a));
  // Three cameras are listed by now but none targets b, so the match is made per window entity.
  EXPECT_FALSE(window_is_drawn_to(cameras, b));
}

// The plugin's systems over a headless main-world window.
class WindowFrames : public ::testing::Test {
protected:
  // The window is spawned before the first update, so that update already extracts it, configures
  // its surface and presents it once. The test bodies start from that state.
  void SetUp() override {
    fw::Window record;
    record.resolution = fw::WindowResolution(0, 0);  // minimised
    main_window = app.world().spawn(std::move(record), headless_handles(), fw::PrimaryWindow{}).id();
    app.update();
  }
  fw::World& render() { return render_world(app); }
  // Follows the link from the main-world window to its render-world entity. Valid only after an
  // update has made the twin and while the main window still carries the link.
  fw::Entity twin() { return app.world().get<fw::SubEntity>(main_window)->entity; }
  // Looked up anew at each use, so no test keeps a pointer into the render world across an update.
  const ExtractedWindow* record() { return render().get<ExtractedWindow>(twin()); }
  fw::Window& window() { return app.world().get_mut<fw::Window>(main_window)->write(); }
  const WindowFrameCounts& counts() { return render().resource<WindowFrameCounts>(); }

  fw::App app = render_app();
  fw::Entity main_window;
};

// The 0x0 resolution is raised to 1x1, and the new record does not count as resized. The later log
// line therefore starts from 1x1, not 0x0.
TEST_F(WindowFrames, a_minimised_window_is_extracted_as_one_pixel_and_resizes_for_one_frame) {
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->physical_width, 1u);
  EXPECT_EQ(record()->physical_height, 1u);
  EXPECT_FALSE(record()->size_changed);
  EXPECT_NE(render().get<SurfaceData>(twin()), nullptr);
  EXPECT_NE(render().get<fw::PrimaryWindow>(twin()), nullptr);

  fw::testing::LogCapture logs;
  window().resolution.set_physical_resolution(1280, 720);
  app.update();
  EXPECT_TRUE(record()->size_changed);
  EXPECT_FALSE(record()->present_mode_changed);
  EXPECT_TRUE(logs.contains("Window size changed from 1x1 to 1280x720"));
  EXPECT_EQ(render().get<SurfaceData>(twin())->configuration.width, 1280u);
  // Nothing changed before this update, so the flag must fall back. If it stayed set, the window
  // would ask for configuration in every frame.
  app.update();
  EXPECT_FALSE(record()->size_changed);

  window().present_mode = fw::PresentMode::Mailbox;
  app.update();
  EXPECT_TRUE(record()->present_mode_changed);
  // The two change flags are independent: a new present mode reconfigures the surface without
  // being reported as a resize.
  EXPECT_FALSE(record()->size_changed);
  EXPECT_TRUE(logs.contains("Window Present Mode changed from Fifo to Mailbox"));
  EXPECT_EQ(render().get<SurfaceData>(twin())->configuration.present_mode, PresentMode::Mailbox);

  // Alpha mode and latency are taken once, when the record is made.
  window().composite_alpha_mode = fw::CompositeAlphaMode::PostMultiplied;
  window().desired_maximum_frame_latency = 5;
  app.update();
  EXPECT_EQ(record()->alpha_mode, fw::CompositeAlphaMode::Auto);
  EXPECT_FALSE(record()->desired_maximum_frame_latency.has_value());
}

// The update in SetUp has already done the single acquire and present, so both counts are 1 on
// entry. Two more frames without a camera on the window must leave them there.
TEST_F(WindowFrames, a_window_nobody_draws_is_acquired_and_presented_once) {
  EXPECT_EQ(counts().acquired, 1u);
  EXPECT_EQ(counts().presented, 1u);
  EXPECT_FALSE(record()->awaiting_first_present);
  app.update();
  app.update();
  EXPECT_EQ(counts().acquired, 1u);
  EXPECT_EQ(counts().presented, 1u);
  EXPECT_FALSE(record()->swap_chain_view.has_value());  // released after its present
}

TEST_F(WindowFrames, closing_and_primary_removal_reach_the_twin) {
  app.world().remove<fw::PrimaryWindow>(main_window);
  app.update();
  EXPECT_EQ(render().get<fw::PrimaryWindow>(twin()), nullptr);
  app.world().insert(main_window, fw::PrimaryWindow{});
  app.update();
  EXPECT_NE(render().get<fw::PrimaryWindow>(twin()), nullptr);

  // Kept before the window closes, because twin() reads the link from the main window and may find
  // nothing to follow afterwards.
  const fw::Entity render_twin = twin();
  // Only the message is written and the test leaves the window entity alone, so the message by
  // itself must clear the record, surface and handles from the twin.
  app.world().write_message(fw::WindowClosing{main_window});
  app.update();
  EXPECT_EQ(render().get<ExtractedWindow>(render_twin), nullptr);
  EXPECT_EQ(render().get<SurfaceData>(render_twin), nullptr);
  EXPECT_EQ(render().get<fw::RawHandleWrapper>(render_twin), nullptr);
}

}  // namespace
}  // namespace kelvo::render
