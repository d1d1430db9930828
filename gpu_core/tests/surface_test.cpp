/*
 * Takes surfaces through their life on the core: creation from a window target, configuration,
 * acquiring a frame texture, then presenting or discarding it. A surface must be configured before
 * a frame can be acquired, and one frame may be out at a time. Scripted statuses and capabilities
 * stand in for a window system, so rare outcomes can be produced at will. Targets are a plain
 * window number or native handles, and both kinds are checked at creation.
 */
#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

class Surface : public CoreTest {
protected:
  // Gives a surface configured as 8 x 4 on the fixture's device. The check is an EXPECT because
  // gtest's ASSERT macros need a function that returns void.
  SurfaceId make_configured() {
    SurfaceId s = core->instance_create_surface(SurfaceTarget{SurfaceTarget::Kind::Window, 42, std::nullopt}).value();
    SurfaceConfiguration c;
    c.width = 8;
    c.height = 4;
    EXPECT_FALSE(core->surface_configure(s, device, c));
    return s;
  }
};

TEST_F(Surface, scripted_acquisition_statuses_come_out_in_order) {
  SurfaceId s = make_configured();
  CoreError failure = validation_error("swap chain failure");
  // Each entry serves one acquisition: a status, whether a texture comes with it, and an optional
  // error.
  core->surface_script_acquisitions(s, {
                                           {SurfaceStatus::Good, true, std::nullopt},
                                           {SurfaceStatus::Suboptimal, true, std::nullopt},
                                           {SurfaceStatus::Suboptimal, false, std::nullopt},
                                           {SurfaceStatus::Timeout, false, std::nullopt},
                                           {SurfaceStatus::Occluded, false, std::nullopt},
                                           {SurfaceStatus::Outdated, false, std::nullopt},
                                           {SurfaceStatus::Lost, false, std::nullopt},
                                           {SurfaceStatus::Good, true, failure},
                                       });
  struct Expect {
    SurfaceStatus status;
    bool texture;
  };
  const Expect expected[] = {{SurfaceStatus::Good, true},     {SurfaceStatus::Suboptimal, true}, {SurfaceStatus::Suboptimal, false},
                             {SurfaceStatus::Timeout, false}, {SurfaceStatus::Occluded, false},  {SurfaceStatus::Outdated, false},
                             {SurfaceStatus::Lost, false}};
  // Seven of the eight entries are walked here. Timeout, Lost and the like arrive as values
  // carrying a status, not as errors.
  for (const auto& x : expected) {
    auto out = core->surface_get_current_texture(s);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status, x.status);
    EXPECT_EQ(out->texture.has_value(), x.texture);
    // A texture has to be given back before the next acquisition, which would otherwise be
    // refused.
    if (out->texture) { ASSERT_FALSE(core->surface_texture_discard(s)); }
  }
  // The eighth entry asks for Good with a texture, but its error wins.
  auto err = core->surface_get_current_texture(s);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "swap chain failure");
  auto after = core->surface_get_current_texture(s);  // script exhausted: good
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, SurfaceStatus::Good);
}

TEST_F(Surface, frame_texture_is_a_host_image_and_present_ends_it) {
  SurfaceId s = make_configured();
  auto out = core->surface_get_current_texture(s);
  ASSERT_TRUE(out.has_value() && out->texture);
  // 8 x 4 texels of 4 bytes each, 128 bytes in all.
  EXPECT_EQ(core->debug_read_texture(*out->texture).size(), 8u * 4u * 4u);
  EXPECT_TRUE(core->surface_get_current_texture(s).has_value() == false);  // already acquired
  ASSERT_FALSE(core->queue_present(queue, s));
  EXPECT_EQ(core->surface_presented_count(s), 1u);
  auto view = core->texture_create_view(*out->texture, {});
  EXPECT_TRUE(view.error);  // destroyed after presentation
  EXPECT_TRUE(core->queue_present(queue, s));  // nothing acquired any more
}

TEST_F(Surface, configuration_is_checked_against_scripted_capabilities) {
  SurfaceId s = core->instance_create_surface(SurfaceTarget{SurfaceTarget::Kind::Window, 7, std::nullopt}).value();
  // Narrows the surface to one format, one present mode and one alpha mode, so that a format
  // outside the list can be refused.
  core->surface_set_capabilities(s, SurfaceCapabilities{{TextureFormat::Rgba8Unorm}, {PresentMode::Fifo}, {CompositeAlphaMode::Opaque},
                                                        texture_usage::RENDER_ATTACHMENT});
  SurfaceConfiguration c;
  c.width = 4;
  c.height = 4;
  c.format = TextureFormat::Bgra8UnormSrgb;
  auto refused = core->surface_configure(s, device, c);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "Surface does not support the format Bgra8UnormSrgb");
  // A refusal leaves the surface usable: it takes a supported format straight after.
  c.format = TextureFormat::Rgba8Unorm;
  EXPECT_FALSE(core->surface_configure(s, device, c));
  // A zero width is refused even on a surface that is already configured with a good format.
  c.width = 0;
  EXPECT_TRUE(core->surface_configure(s, device, c));
}

TEST_F(Surface, unconfigured_surface_and_incapable_adapter_fail) {
  SurfaceId s = core->instance_create_surface(SurfaceTarget{SurfaceTarget::Kind::Window, 9, std::nullopt}).value();
  EXPECT_FALSE(core->surface_get_current_texture(s).has_value());
  // Window number 0 counts as no window and is refused at creation.
  EXPECT_FALSE(core->instance_create_surface(SurfaceTarget{SurfaceTarget::Kind::Window, 0, std::nullopt}).has_value());

  // A second core whose adapter cannot present. Creating the surface still works there; what fails
  // is pairing it with the adapter. The surface and adapter ids come from this core, not from the
  // fixture's.
  AdapterConfig headless = default_adapter_config();
  headless.can_present = false;
  auto other = Core::create_software({headless});
  SurfaceId s2 = other->instance_create_surface(SurfaceTarget{SurfaceTarget::Kind::Window, 9, std::nullopt}).value();
  AdapterId a = other->enumerate_adapters(ALL_BACKENDS_MASK).at(0);
  EXPECT_FALSE(other->surface_get_capabilities(s2, a).has_value());
  EXPECT_FALSE(other->adapter_is_surface_supported(a, s2));
  EXPECT_FALSE(other->request_adapter(RequestAdapterOptions{PowerPreference::None, false, s2, false}).has_value());
}

TEST_F(Surface, native_windows_stay_virtual_on_a_back_end_that_cannot_present) {
  // Handles are only kept: no windowing system is reached through them.
  if (vulkan_requested()) GTEST_SKIP() << "the Vulkan back end presents to the window the handles name";
  // The address of a local serves as a non-null display handle.
  int display = 0;
  SurfaceTarget xlib;
  xlib.native = XlibWindow{&display, 0x400001};
  auto s = core->instance_create_surface(xlib);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  SurfaceConfiguration c;
  c.width = 8;
  c.height = 4;
  ASSERT_FALSE(core->surface_configure(*s, device, c));
  auto frame = core->surface_get_current_texture(*s);
  ASSERT_TRUE(frame.has_value() && frame->texture);
  EXPECT_EQ(core->debug_read_texture(*frame->texture).size(), 8u * 4u * 4u);
  EXPECT_FALSE(core->queue_present(queue, *s));
  EXPECT_EQ(core->surface_presented_count(*s), 1u);
  EXPECT_TRUE(core->adapter_is_surface_supported(adapter, *s));
}

TEST_F(Surface, native_windows_with_incomplete_handles_are_refused) {
  // Locals give non-null pointers, so each row lacks one handle alone. For example, {&display, 0}
  // has a display but no window.
  int display = 0, wl_surface = 0;
  struct Row {
    NativeWindow window;
    const char* message;
  };
  const Row refused[] = {
      {XlibWindow{nullptr, 0x400001}, "The Xlib window handles are incomplete"},
      {XlibWindow{&display, 0}, "The Xlib window handles are incomplete"},
      {XcbWindow{&display, 0}, "The XCB window handles are incomplete"},
      {WaylandWindow{&display, nullptr}, "The Wayland window handles are incomplete"},
      {WaylandWindow{nullptr, &wl_surface}, "The Wayland window handles are incomplete"},
  };
  for (const Row& r : refused) {
    SurfaceTarget t;
    t.native = r.window;
    auto made = core->instance_create_surface(t);
    ASSERT_FALSE(made.has_value()) << r.message;
    EXPECT_EQ(made.error().message, r.message);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
