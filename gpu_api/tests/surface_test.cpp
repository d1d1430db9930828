/*
 * Follows a surface from creation through configuration to the fate of each acquired frame. Tests
 * script the core's next acquisition with a status, a texture flag and optionally an error, then
 * check which alternative of the result variant comes back. A held frame texture ends in one of
 * three ways: presented, discarded when dropped, or released when dropped during stack unwinding.
 * Errors reach the handler of the device that configured the surface, so an acquisition before the
 * first configuration has nowhere to report and is fatal.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using gpu_core::AcquireScriptEntry;
using gpu_core::SurfaceStatus;

class Surfaces : public ApiTest {
public:
  Surface make_surface() {
    auto s = instance.create_surface_unsafe(SurfaceTarget{SurfaceTarget::Kind::Window, 42});
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }
  // Size is the only input; the format is fixed and the remaining fields keep their defaults.
  // `frame_texture_follows_the_configuration` relies on both, expecting this format and the
  // default usage.
  static SurfaceConfiguration config(std::uint32_t w = 32, std::uint32_t h = 16) {
    SurfaceConfiguration c;
    c.width = w;
    c.height = h;
    c.format = gpu_core::TextureFormat::Bgra8UnormSrgb;
    return c;
  }
};

struct AcquireCase {
  AcquireScriptEntry step;
  std::size_t expected_index;  // alternative of SurfaceAcquireResult
};

// Results are compared by variant index, so reordering the alternatives of `SurfaceAcquireResult`
// breaks this table. Index 5 appears twice: for a lost surface and for a suboptimal status that
// arrives without a texture.
TEST_F(Surfaces, acquisition_statuses_map_to_results) {
  auto surface = make_surface();
  surface.configure(device(), config());
  const AcquireCase cases[] = {
      {{SurfaceStatus::Good, true}, 0},        {{SurfaceStatus::Suboptimal, true}, 1},
      {{SurfaceStatus::Timeout, false}, 2},    {{SurfaceStatus::Occluded, false}, 3},
      {{SurfaceStatus::Outdated, false}, 4},   {{SurfaceStatus::Lost, false}, 5},
      {{SurfaceStatus::Suboptimal, false}, 5},  // suboptimal without a texture is lost
  };
  for (const auto& c : cases) {
    // Each script holds a single step, used up by the acquisition below. The result dies at the
    // end of the iteration, so no frame is still held when the next case starts.
    core().surface_script_acquisitions(surface.id(), {c.step});
    auto r = surface.get_current_texture_view();
    EXPECT_EQ(r.index(), c.expected_index) << gpu_core::surface_status_name(c.step.status);
  }
}

TEST_F(Surfaces, acquisition_error_on_configured_surface_is_reported_as_validation) {
  auto seen = install_recording_handler();
  auto surface = make_surface();
  surface.configure(device(), config());
  // The step carries a good status and a texture along with the error; the error wins, and the
  // caller gets the validation alternative as well as the handler report.
  core().surface_script_acquisitions(surface.id(), {{SurfaceStatus::Good, true, gpu_core::validation_error("swapchain broke")}});
  auto r = surface.get_current_texture_view();
  EXPECT_TRUE(std::holds_alternative<SurfaceAcquireValidation>(r));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Surface::get_current_texture_view\n    swapchain broke"), std::string::npos);
}

// Only the prefix is compared, up to the indentation of the first cause, which leaves the core's
// own wording free to change.
TEST_F(Surfaces, unconfigured_surface_acquisition_is_fatal) {
  auto surface = make_surface();
  EXPECT_FATAL_PREFIX((void)surface.get_current_texture_view(),
                      "Error in Surface::get_current_texture_view: Validation Error\n\nCaused by:\n  ");
}

TEST_F(Surfaces, frame_texture_follows_the_configuration) {
  auto surface = make_surface();
  surface.configure(device(), config(40, 20));
  auto r = surface.get_current_texture_view();
  // `ok` points into `r`, so `r` has to stay alive for the checks that follow.
  auto* ok = std::get_if<SurfaceAcquireSuccess>(&r);
  ASSERT_TRUE(ok);
  const auto& d = ok->texture.texture().descriptor();
  EXPECT_EQ(d.size, (Extent3d{40, 20, 1}));
  EXPECT_EQ(d.format, gpu_core::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(d.usage, gpu_core::texture_usage::RENDER_ATTACHMENT);
  EXPECT_TRUE(d.label.empty());
}

// The log is not cleared between the two scopes. The first frame is dropped unpresented and adds
// one discard; the second is moved into `present`, and the count staying at 1 shows that neither
// the moved-from result nor the presented texture discards again.
TEST_F(Surfaces, unpresented_texture_is_discarded_and_presented_one_is_not) {
  auto surface = make_surface();
  surface.configure(device(), config());
  core().clear_call_log();
  { auto r = surface.get_current_texture_view(); }
  EXPECT_EQ(log_lines({"surface_texture_discard"}).size(), 1u);
  {
    auto r = surface.get_current_texture_view();
    queue().present(std::move(std::get<SurfaceAcquireSuccess>(r).texture));
  }
  EXPECT_EQ(log_lines({"surface_texture_discard"}).size(), 1u);
  EXPECT_EQ(core().surface_presented_count(surface.id()), 1u);
}

// `fw::fatal` throws, so `r` is destroyed during unwinding. Its cleanup must then take the release
// path instead of the discard path, which the two log checks tell apart.
TEST_F(Surfaces, texture_dropped_while_unwinding_is_released) {
  auto surface = make_surface();
  surface.configure(device(), config());
  core().clear_call_log();
  try {
    auto r = surface.get_current_texture_view();
    fw::fatal("stop while a frame is held");
  } catch (const fw::Fatal&) {
  }
  EXPECT_EQ(log_lines({"surface_texture_release"}).size(), 1u);
  EXPECT_TRUE(log_lines({"surface_texture_discard"}).empty());
}

// After a refused reconfiguration the surface is split between two devices. The refusal goes to
// the second device's handler, later acquisition errors still go to the first one's, yet the
// stored configuration is the new 64 x 8 one.
TEST_F(Surfaces, refused_reconfiguration_keeps_first_sink_and_stores_config) {
  auto surface = make_surface();
  surface.configure(device(), config(32, 16));
  auto second = request_device();
  auto first_seen = install_recording_handler();
  auto second_seen = std::make_shared<std::vector<std::string>>();
  // The handler holds its own reference to the vector, so the list lives as long as either of
  // them.
  second.first.set_error_handler(
      std::make_shared<const UncapturedErrorHandler>([second_seen](Error e) { second_seen->push_back(e.text()); }));
  // Injected after the first `configure`, so the fault hits the second.
  core().inject_fault("surface_configure", gpu_core::validation_error("refused"));
  surface.configure(second.first, config(64, 8));
  ASSERT_EQ(second_seen->size(), 1u);
  EXPECT_NE(second_seen->front().find("In Surface::configure"), std::string::npos);
  core().surface_script_acquisitions(surface.id(), {{SurfaceStatus::Good, true, gpu_core::validation_error("later")}});
  (void)surface.get_current_texture_view();
  EXPECT_EQ(first_seen->size(), 1u);
  // The one scripted step is used up, so this acquisition succeeds and exposes the size taken from
  // the stored configuration.
  auto r = surface.get_current_texture_view();
  auto* ok = std::get_if<SurfaceAcquireSuccess>(&r);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->texture.texture().size(), (Extent3d{64, 8, 1}));
}

// The inherited `instance` is not used here, since the adapter has to be built with `can_present`
// off. Empty format and present mode lists tell a caller that this pairing cannot present; the
// alpha mode and usage still hold one default each.
TEST_F(Surfaces, capabilities_fall_back_when_the_adapter_cannot_present) {
  gpu_core::AdapterConfig cfg = gpu_core::default_adapter_config();
  cfg.can_present = false;
  auto inst = Instance::from_core(gpu_core::Core::create_software({cfg}));
  auto s = inst.create_surface_unsafe(SurfaceTarget{SurfaceTarget::Kind::Window, 7});
  ASSERT_TRUE(s.has_value());
  auto a = inst.request_adapter({}).poll();
  ASSERT_TRUE(a.has_value());
  auto caps = s->get_capabilities(*a);
  EXPECT_TRUE(caps.formats.empty());
  EXPECT_TRUE(caps.present_modes.empty());
  EXPECT_EQ(caps.alpha_modes, std::vector<gpu_core::CompositeAlphaMode>{gpu_core::CompositeAlphaMode::Opaque});
  EXPECT_EQ(caps.usages, gpu_core::texture_usage::RENDER_ATTACHMENT);
}

// Unsupported platform handles come back as ordinary error values, not as fatal stops, so callers
// can try another path. The device error wraps its message one level deeper than the surface error
// does.
TEST_F(Surfaces, direct3d_targets_and_raw_vulkan_are_unsupported_here) {
  auto s = instance.create_surface_unsafe(SurfaceTarget{SurfaceTarget::Kind::SwapChainPanel, 1});
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().message.find("unsupported on this platform"), std::string::npos);
  auto d = adapter.create_device_from_core(RawVulkanDevice{}, DeviceDescriptor{});
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().error.message.find("unsupported on this platform"), std::string::npos);
  EXPECT_FALSE(Instance::from_core_instance(RawVulkanInstance{}).has_value());
}

// The text is matched exactly from its first character, so renaming or reordering the leading
// fields fails here.
TEST_F(Surfaces, never_configured_surface_debug_text_has_no_sink) {
  auto surface = make_surface();
  EXPECT_NE(surface.debug_text().find("error_sink: None"), std::string::npos);
  EXPECT_EQ(surface.debug_text().rfind("Surface { _handle_source: None, inner: CoreSurface { context: "
                                       "ContextWebvaneCore { type: \"Native\" }",
                                       0),
            0u);
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
