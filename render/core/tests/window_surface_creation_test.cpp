// Creation with a real window: an SDL window of the framework's window back
// end on an Xvfb of the test's own, and the Vulkan back end, which makes the
// primary window's surface on the window's X11 handles and chooses an
// adapter that can present to it. Skips (with the reason) where no display,
// SDL or Vulkan device exists.

#include <gtest/gtest.h>

// The race checker's run leaves it out: the Vulkan loader, the driver's
// threads and SDL are not instrumented, so their accesses cannot be checked.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVO_RACE_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KELVO_RACE_CHECKED 1
#endif

#if defined(KELVO_WINDOW_TESTS)
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "fake_platform.hpp"
#include "fw/testing/xvfb.hpp"
#include "fw/window_sdl/sdl_backend.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"
#include "kelvo/render/core/settings.hpp"
#endif

namespace kelvo::render {
namespace {

#if defined(KELVO_WINDOW_TESTS)

TEST(RenderWindowCreation, the_primary_windows_surface_is_a_vulkan_surface_on_its_x11_window) {
#if defined(KELVO_RACE_CHECKED)
  GTEST_SKIP() << "the Vulkan driver and SDL are not instrumented for the race checker";
#endif
  if (gpu_core::vulkan::make_vulkan_backend()->adapters().empty()) GTEST_SKIP() << "no Vulkan device on this machine";
  fw::testing::Xvfb x("640x480x24");
  if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start (Debian package xvfb)";
  x.make_current();
  auto sdl = fw::SdlBackend::create();
  if (!sdl) GTEST_SKIP() << "SDL could not open the Xvfb display";
  fw::Window record;
  record.resolution = fw::WindowResolution(128, 96);
  const fw::Entity entity = fw::Entity::from_raw(1, 1);
  const fw::RawHandleWrapper window{std::make_shared<fw::Mutex<fw::RawHandles>>(sdl->create_window(entity, record))};

  std::mutex mutex;
  std::vector<std::string> validation_errors;
  std::shared_ptr<gpu_core::Core> core;
  RenderPlatform platform = testing::platform({});
  platform.make_instance = [&](const gpu_core::InstanceDescriptor& d) {
    gpu_core::vulkan::VulkanOptions options;
    options.validation = true;
    options.on_validation_error = [&](const std::string& m) {
      std::lock_guard<std::mutex> lock(mutex);
      validation_errors.push_back(m);
    };
    core = gpu_core::vulkan::create_vulkan_core(d, options);
    return gpu_api::Instance::from_core(core);
  };
  WebvaneSettings settings = WebvaneSettings::from_env(testing::FakeEnv{}.env());
  settings.backends = gpu_core::backend_bit(gpu_core::BackendKind::Vulkan);
  {
    FutureRenderResources future;
    ASSERT_TRUE(start_renderer_initialization(RenderCreation::automatic(settings), future, window, {}, platform));
    auto guard = future.slot->lock().unwrap();
    ASSERT_TRUE(guard->has_value());
    EXPECT_EQ((*guard)->adapter_info.backend, gpu_core::BackendKind::Vulkan);
    const auto log = core->call_log();
    const bool native = std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.starts_with("instance_create_surface") && l.find("native=Xlib ->") != std::string::npos;
    });
    EXPECT_TRUE(native) << "the surface was not made on the X11 window";
  }
  core.reset();
  sdl->close_window(entity);
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& e : validation_errors) ADD_FAILURE() << "Vulkan validation error: " << e;
}

#else

TEST(RenderWindowCreation, the_primary_windows_surface_is_a_vulkan_surface_on_its_x11_window) {
  GTEST_SKIP() << "built without SDL2";
}

#endif

}  // namespace
}  // namespace kelvo::render
