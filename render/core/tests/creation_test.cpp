/*
 * Creates renderers from settings, environment variables and lists of made-up adapters, and checks
 * what comes out. Most tests go through one helper, which starts the initialisation on a fake
 * platform and takes the finished resources out of the shared slot. Tests that expect no result,
 * bring their own device or pass creation hooks call the initialisation themselves. The checks
 * then look at the chosen adapter, the device's features and limits, or the log.
 */
#include <gtest/gtest.h>

#include <memory>

#include "fake_platform.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render {
namespace {

using gpu_core::DeviceType;
using testing::adapter;
using testing::FakeEnv;

RenderResources create(const std::vector<gpu_core::AdapterConfig>& adapters, WebvaneSettings settings,
                       FakeEnv env = {}, std::optional<fw::RawHandleWrapper> window = std::nullopt) {
  FutureRenderResources future;
  const bool ran = start_renderer_initialization(RenderCreation::automatic(std::move(settings)), future, window, {},
                                                 testing::platform(adapters, env));
  EXPECT_TRUE(ran);
  // On the fake platform the slot is already filled when the start call returns, so nothing waits
  // here. The resources are copied out while the lock is held.
  auto guard = future.slot->lock().unwrap();
  if (!guard->has_value()) fw::fatal("nothing created");
  return **guard;
}

// The empty fake environment keeps variables set on the host out of the settings.
WebvaneSettings plain() { return WebvaneSettings::from_env(FakeEnv{}.env()); }

TEST(RenderCreation, mappable_primary_buffers_only_off_integrated_devices) {
  const auto discrete = create({adapter("Discrete", DeviceType::DiscreteGpu)}, plain());
  // A discrete adapter loses this one feature, while others such as the one checked next are still
  // taken over; an integrated adapter keeps it.
  EXPECT_EQ(discrete.device.device.features().native & gpu_core::feature::MAPPABLE_PRIMARY_BUFFERS, 0u);
  EXPECT_NE(discrete.device.device.features().native & gpu_core::feature::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES, 0u);
  const auto integrated = create({adapter("Integrated", DeviceType::IntegratedGpu)}, plain());
  EXPECT_NE(integrated.device.device.features().native & gpu_core::feature::MAPPABLE_PRIMARY_BUFFERS, 0u);
  // Functionality takes the adapter's own limits.
  EXPECT_EQ(integrated.device.device.limits(), gpu_core::default_adapter_config().limits);
}

TEST(RenderCreation, web_gpu_priority_asks_for_the_settings_only) {
  auto s = plain();
  s.priority = SettingsPriority::WebGpu;
  s.limits.max_bind_groups = 4;
  const auto r = create({adapter("Discrete", DeviceType::DiscreteGpu)}, s);
  // Compares the whole set, not single bits: nothing else that the adapter offers may be asked
  // for. The native features come first, the WebGPU ones second.
  EXPECT_EQ(r.device.device.features(), (gpu_core::Features{gpu_core::feature::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES, 0}));
  EXPECT_EQ(r.device.device.limits().max_bind_groups, 4u);
}

TEST(RenderCreation, disabled_features_and_constrained_limits) {
  auto s = plain();
  s.disabled_features = gpu_core::Features{gpu_core::feature::PIPELINE_CACHE, gpu_core::feature::TIMESTAMP_QUERY};
  gpu_core::Limits bound;
  bound.max_texture_dimension_2d = 4096;
  // For an alignment the stricter bound is the larger value, the reverse of a maximum. Taking the
  // smaller value for both kinds of limit would loosen this one.
  bound.min_uniform_buffer_offset_alignment = 1024;
  s.constrained_limits = bound;
  const auto r = create({adapter("Integrated", DeviceType::IntegratedGpu)}, s);
  EXPECT_EQ(r.device.device.features().native & gpu_core::feature::PIPELINE_CACHE, 0u);
  EXPECT_EQ(r.device.device.features().webgpu & gpu_core::feature::TIMESTAMP_QUERY, 0u);
  EXPECT_EQ(r.device.device.limits().max_texture_dimension_2d, 4096u);
  EXPECT_EQ(r.device.device.limits().min_uniform_buffer_offset_alignment, 1024u);
}

TEST(RenderCreation, cpu_adapter_warns_and_goes_on) {
  fw::testing::LogCapture logs;
  const auto r = create({adapter("Soft", DeviceType::Cpu)}, plain());
  EXPECT_EQ(r.adapter_info.device_type, DeviceType::Cpu);
  int warnings = 0;
  bool info_line = false;
  for (const auto& m : logs.messages()) {
    if (m.starts_with("The selected adapter is using a driver that only supports software rendering.")) ++warnings;
    if (m == r.adapter_info.debug()) info_line = true;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(info_line);
}

TEST(RenderCreation, no_adapter_is_fatal) {
  // An empty list would give the core's pinned default adapter; asking for a
  // fallback adapter where there is none leaves nothing to choose.
  auto s = plain();
  s.force_fallback_adapter = true;
  EXPECT_FATAL(create({adapter("Real", DeviceType::DiscreteGpu)}, s), "Unable to find a GPU! Make sure you have installed required drivers!");
}

TEST(RenderCreation, no_backends_creates_nothing) {
  auto s = plain();
  // create() would not do here, as it demands a started initialisation and a filled slot. Without
  // backends the call returns false and the slot stays empty.
  s.backends.reset();
  FutureRenderResources future;
  EXPECT_FALSE(start_renderer_initialization(RenderCreation::automatic(s), future, std::nullopt, {},
                                             testing::platform({adapter("A", DeviceType::DiscreteGpu)})));
  EXPECT_FALSE(future.slot->lock().unwrap()->has_value());
}

TEST(RenderCreation, manual_shares_the_callers_device) {
  const auto made = create({adapter("A", DeviceType::DiscreteGpu)}, plain());
  FutureRenderResources future;
  EXPECT_TRUE(start_renderer_initialization(RenderCreation::manual(made), future, std::nullopt, {}));
  auto guard = future.slot->lock().unwrap();
  // Equal ids and the same inner object show that the caller's device is shared and no second one
  // is made.
  EXPECT_EQ((*guard)->device.device.id(), made.device.device.id());
  EXPECT_EQ((*guard)->queue.queue.id(), made.queue.queue.id());
  EXPECT_EQ((*guard)->device.device.inner(), made.device.device.inner());
}

// The handles are empty; passing a window at all is what brings can_present into the choice of
// adapter.
fw::RawHandleWrapper headless_window() {
  return fw::RawHandleWrapper{std::make_shared<fw::Mutex<fw::RawHandles>>(fw::RawHandles{})};
}

TEST(RenderCreation, adapter_by_name) {
  // The order matters. The first Alpha matches the name but cannot present, Beta is the first that
  // can, and the other Alpha comes last, so it can win only through its name; a choice that
  // ignores the name ends at Beta.
  const std::vector<gpu_core::AdapterConfig> adapters = {
      adapter("Alpha Integrated", DeviceType::IntegratedGpu, /*can_present=*/false),
      adapter("Beta Discrete", DeviceType::DiscreteGpu),
      adapter("Alpha Discrete", DeviceType::DiscreteGpu),
  };
  struct Case {
    std::optional<std::string> var;
    std::string expected;
  };
  const Case cases[] = {
      {"ALPHA", "Alpha Discrete"},   // upper-case fragment; the unpresentable one is skipped
      {"", "Beta Discrete"},         // empty: first adapter that can present
      {"gamma", "Beta Discrete"},    // no match: the request decides (first high-performance match)
      {std::nullopt, "Beta Discrete"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    // Set only in the platform's environment, not in the one plain() reads, so it acts during
    // creation and not through the settings. nullopt leaves it out altogether.
    if (c.var) env.vars["WEBVANE_ADAPTER_NAME"] = *c.var;
    const auto r = create(adapters, plain(), env, headless_window());
    EXPECT_EQ(r.adapter_info.name, c.expected) << c.var.value_or("<unset>");
  }
}

TEST(RenderCreation, fallback_variable) {
  auto fallback = adapter("Fallback", DeviceType::Cpu);
  fallback.is_fallback = true;
  const std::vector<gpu_core::AdapterConfig> adapters = {adapter("Real", DeviceType::DiscreteGpu), fallback};
  struct Case {
    std::optional<std::string> var;
    bool settings_flag;
    std::string expected;
  };
  // A variable that is set beats the settings flag in both directions: "0" with the flag on gives
  // Real, "1" with the flag off gives Fallback. The flag decides only when the variable is unset.
  const Case cases[] = {
      {"0", true, "Real"},        {"false", true, "Real"},  {"", true, "Real"},
      {"1", false, "Fallback"},   {"FALSE", false, "Fallback"},  // as specified: only lower-case "false" disables
      {"no", false, "Fallback"},  {std::nullopt, true, "Fallback"}, {std::nullopt, false, "Real"},
  };
  for (const auto& c : cases) {
    FakeEnv env;
    if (c.var) env.vars["WEBVANE_FORCE_FALLBACK_ADAPTER"] = *c.var;
    auto s = plain();
    s.force_fallback_adapter = c.settings_flag;
    EXPECT_EQ(create(adapters, s, env).adapter_info.name, c.expected) << c.var.value_or("<unset>");
  }
}

TEST(RenderCreation, creation_hooks_run_on_the_front_ends_records) {
  int instance_calls = 0, device_calls = 0;
  RawVulkanInitSettings hooks;
  // Both hooks capture locals by reference, so they must not run after the test returns. The
  // counters are declared before the hooks and outlive them.
  hooks.instance_callbacks.push_back(std::make_shared<const InstanceCreationHook>(
      [&](gpu_api::VulkanInstanceCreation& c, AdditionalVulkanFeatures& f) {
        ++instance_calls;
        c.extensions->push_back("VK_EXT_debug_utils");
        f.insert(FeatureIdentity{1, 2});
      }));
  hooks.device_callbacks.push_back(std::make_shared<const DeviceCreationHook>(
      [&](VulkanDeviceCreation& c, const gpu_api::Adapter&, AdditionalVulkanFeatures& f) {
        ++device_calls;
        EXPECT_NE(c.descriptor, nullptr);
        // Differs from the instance hook's identity, so the checks at the end can tell that what
        // each of the two stages adds reaches the finished resources.
        f.insert(FeatureIdentity{3, 4});
      }));
  FutureRenderResources future;
  ASSERT_TRUE(start_renderer_initialization(RenderCreation::automatic(plain()), future, std::nullopt, hooks,
                                            testing::platform({adapter("A", DeviceType::DiscreteGpu)})));
  EXPECT_EQ(instance_calls, 1);
  EXPECT_EQ(device_calls, 1);
  auto guard = future.slot->lock().unwrap();
  EXPECT_TRUE((*guard)->additional_vulkan_features.has(FeatureIdentity{1, 2}));
  EXPECT_TRUE((*guard)->additional_vulkan_features.has(FeatureIdentity{3, 4}));
}

}  // namespace
}  // namespace kelvo::render
