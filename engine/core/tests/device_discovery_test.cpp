/*
 * Calls discover_render_device_step and apply_engine_config_step directly, without an app, and
 * checks the capabilities record, the quality controller and the log they leave behind. Two small
 * builders supply the adapter and device values from which a quality profile is recommended. Where
 * a test is about change between frames, it passes the same capabilities and controller again,
 * because the step compares what it finds with what the previous call stored. The config tests
 * then build a startup controller, with or without a probed device, and check that invalid input
 * falls back as a whole.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/log_capture.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/engine_config.hpp"

namespace kelvo::engine {
namespace {

// The defaults describe a discrete Vulkan GPU, which leads to the Power profile when the device
// limits allow it, so a test names only the property it is about.
RenderAdapter adapter(std::string name, AdapterDeviceType type = AdapterDeviceType::DiscreteGpu,
                      AdapterBackend backend = AdapterBackend::Vulkan) {
  return RenderAdapter{AdapterInfo{std::move(name), type, backend}};
}

// The defaults pass the rule for Power: 8192 is above the 4096 texture edge and the workgroup
// count is not zero. The parameters are not in the order of the DeviceLimits braces, where
// storage_tex is third and workgroups last, so take care when adding one.
RenderDevice device(std::uint32_t max_tex = 8192, std::uint32_t workgroups = 65535, std::uint32_t storage_tex = 8) {
  return RenderDevice{DeviceLimits{max_tex, 8, storage_tex, workgroups}, DeviceFeatures{0x40, 0x80}};
}

TEST(DeviceDiscovery, recommended_profile_rule) {
  struct Case {
    std::uint32_t max_tex;
    std::uint32_t workgroups;
    AdapterDeviceType type;
    QualityProfile expected;
  };
  // 4096 is the lowest texture size that still counts, so 4095 drops a discrete GPU to Eco. Zero
  // workgroups also gives Eco, even with 8192. A device that passes both limits but is not
  // discrete gets Balanced, however large its textures: the Cpu row has 16384 and still does not
  // reach Power.
  const Case cases[] = {
      {4096, 65535, AdapterDeviceType::DiscreteGpu, QualityProfile::Power},
      {4095, 65535, AdapterDeviceType::DiscreteGpu, QualityProfile::Eco},
      {8192, 0, AdapterDeviceType::DiscreteGpu, QualityProfile::Eco},
      {4096, 65535, AdapterDeviceType::IntegratedGpu, QualityProfile::Balanced},
      {16384, 65535, AdapterDeviceType::Cpu, QualityProfile::Balanced},
  };
  for (const Case& k : cases) {
    // Fresh objects for each row, so that no row is compared with the values stored by the row
    // before it.
    DeviceCapabilities caps;
    DynamicQualityController ctl;
    const RenderAdapter a = adapter("gpu", k.type);
    const RenderDevice d = device(k.max_tex, k.workgroups);
    discover_render_device_step(&a, &d, true, caps, ctl);
    EXPECT_EQ(caps.recommended_profile(), k.expected) << k.max_tex;
  }
  // Without a probe the answer is Balanced, not Eco: unknown limits are not treated as low ones.
  DeviceCapabilities not_probed;
  EXPECT_EQ(not_probed.recommended_profile(), QualityProfile::Balanced);
  // Filled in by hand to meet the conditions that give Power in the table above. The Gl hint alone
  // brings the result down to Balanced.
  DeviceCapabilities hinted;
  hinted.state = DeviceState::Present;
  hinted.max_texture_dimension_2d = 8192;
  hinted.compute_shaders = true;
  hinted.device_class = DeviceClass::Discrete;
  hinted.backend_hint = GpuBackend::Gl;
  EXPECT_EQ(hinted.recommended_profile(), QualityProfile::Balanced);
}

TEST(DeviceDiscovery, before_the_device_exists) {
  fw::testing::LogCapture logs;
  DeviceCapabilities caps;
  DynamicQualityController ctl;
  // Calls without a device are not compared with the last one. Each reports a change and raises
  // the revision, so three identical calls end at 3.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(discover_render_device_step(nullptr, nullptr, false, caps, ctl).capabilities_changed);
  EXPECT_EQ(caps.revision, 3u);
  EXPECT_EQ(caps.state, DeviceState::NotProbed);
  EXPECT_EQ(caps.adapter_name, "not probed");
  // A device that was never present cannot be lost, so waiting for it logs no warning.
  EXPECT_TRUE(logs.records().empty());
}

TEST(DeviceDiscovery, detects_rebases_and_ignores_unchanged) {
  fw::testing::LogCapture logs;
  DeviceCapabilities caps;
  DynamicQualityController ctl;
  const RenderAdapter a = adapter("GeForce");
  const RenderDevice d = device();
  // The controller starts on Balanced and this device recommends Power, so the first successful
  // call changes both the capabilities and the controller.
  const auto out = discover_render_device_step(&a, &d, true, caps, ctl);
  EXPECT_TRUE(out.controller_changed);
  EXPECT_EQ(caps.state, DeviceState::Present);
  EXPECT_EQ(caps.revision, 1u);
  EXPECT_EQ(caps.device_class, DeviceClass::Discrete);
  EXPECT_EQ(caps.backend, GpuBackend::Vulkan);
  EXPECT_TRUE(caps.compute_shaders);
  EXPECT_TRUE(caps.timestamp_queries);
  EXPECT_EQ(ctl.base_profile(), QualityProfile::Power);
  EXPECT_EQ(ctl.reason(), "device_discovered");
  auto recs = logs.records();
  // The order is part of the check: the rebase is logged before the detection, and the records are
  // read by index below.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].message, "Drovan Auto quality rebased after device discovery");
  EXPECT_EQ(recs[0].target, "drovan_engine::render");
  EXPECT_EQ(recs[0].fields, (std::vector<std::pair<std::string, std::string>>{{"profile", "Power"}}));
  EXPECT_EQ(recs[1].message, "Drovan render device detected");
  EXPECT_EQ(recs[1].fields,
            (std::vector<std::pair<std::string, std::string>>{{"gpu", "GeForce"}, {"backend", "Vulkan"}}));

  logs.clear();
  // The third argument does not count as a change by itself. With false nothing is rewritten, and
  // with true the values are compared and found equal, so the revision stays at 1 in both cases.
  EXPECT_FALSE(discover_render_device_step(&a, &d, false, caps, ctl).capabilities_changed);
  EXPECT_FALSE(discover_render_device_step(&a, &d, true, caps, ctl).capabilities_changed);  // same values
  EXPECT_EQ(caps.revision, 1u);
  EXPECT_TRUE(logs.records().empty());
}

TEST(DeviceDiscovery, auto_already_on_recommended_only_logs_detection) {
  fw::testing::LogCapture logs;
  DeviceCapabilities caps;
  DynamicQualityController ctl;  // Balanced
  const RenderAdapter a = adapter("iGPU", AdapterDeviceType::IntegratedGpu);
  const RenderDevice d = device();
  // An integrated GPU recommends Balanced, which is already the base. There is nothing to rebase,
  // so the reason keeps its startup value and the rebase message is absent.
  EXPECT_FALSE(discover_render_device_step(&a, &d, true, caps, ctl).controller_changed);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Drovan render device detected"});
  EXPECT_EQ(ctl.reason(), "initial_auto");
}

TEST(DeviceDiscovery, manual_selection_never_changes) {
  DeviceCapabilities caps;
  // The adapter and device below would recommend Power. Because Eco was chosen explicitly and not
  // through Auto, discovery updates the capabilities but leaves the controller alone.
  DynamicQualityController ctl(QualityProfile::Eco, QualityProfile::Auto, 60.0f);
  const RenderAdapter a = adapter("GeForce");
  const RenderDevice d = device();
  discover_render_device_step(&a, &d, true, caps, ctl);
  EXPECT_EQ(ctl.base_profile(), QualityProfile::Eco);
  EXPECT_EQ(ctl.reason(), "manual");
}

TEST(DeviceDiscovery, empty_adapter_name_takes_backend_name) {
  DeviceCapabilities caps;
  DynamicQualityController ctl;
  const RenderAdapter a = adapter("", AdapterDeviceType::Other, AdapterBackend::Vulkan);
  const RenderDevice d = device();
  discover_render_device_step(&a, &d, true, caps, ctl);
  EXPECT_EQ(caps.adapter_name, "Vulkan");
  // The same capabilities record is reused, so this also shows that a different adapter overwrites
  // the name and backend stored by the call before.
  const RenderAdapter web = adapter("", AdapterDeviceType::Other, AdapterBackend::BrowserWebGpu);
  discover_render_device_step(&web, &d, true, caps, ctl);
  EXPECT_EQ(caps.adapter_name, "WebGpu");
  EXPECT_EQ(caps.backend, GpuBackend::WebGpu);
  // A backend with no counterpart in GpuBackend becomes Unknown instead of keeping the WebGpu
  // value from the previous call.
  const RenderAdapter noop = adapter("", AdapterDeviceType::Other, AdapterBackend::Noop);
  discover_render_device_step(&noop, &d, true, caps, ctl);
  EXPECT_EQ(caps.backend, GpuBackend::Unknown);
}

TEST(DeviceDiscovery, loss_warns_once_and_return_rewrites) {
  fw::testing::LogCapture logs;
  DeviceCapabilities caps;
  DynamicQualityController ctl;
  const RenderAdapter a = adapter("GeForce");
  const RenderDevice d = device();
  discover_render_device_step(&a, &d, true, caps, ctl);
  logs.clear();
  // A missing device is enough for Lost, even while the adapter is still there. The revision goes
  // from 1 to 2 here and to 3 with the next call, but only this first call logs the warning.
  discover_render_device_step(&a, nullptr, true, caps, ctl);
  // Once a device has been seen, having neither adapter nor device still means Lost. The state
  // does not go back to NotProbed.
  discover_render_device_step(nullptr, nullptr, false, caps, ctl);
  EXPECT_EQ(caps.state, DeviceState::Lost);
  EXPECT_EQ(caps.revision, 3u);
  auto recs = logs.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, fw::LogLevel::Warn);
  EXPECT_EQ(recs[0].message, "Drovan render device no longer available");
  EXPECT_EQ(recs[0].target, "drovan_engine::render");

  logs.clear();
  // The Lost state forces a rewrite although the third argument is false. The controller has been
  // on Power since the first discovery, so only the detection is logged and no rebase.
  discover_render_device_step(&a, &d, false, caps, ctl);  // same values, but back from Lost
  EXPECT_EQ(caps.state, DeviceState::Present);
  EXPECT_EQ(caps.revision, 4u);
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Drovan render device detected"});
}

TEST(DeviceDiscovery, revision_saturates) {
  DeviceCapabilities caps;
  // A call without a device normally adds one, as the tests above show. At the maximum an unsigned
  // counter would wrap to 0 and look older than before, so it has to stay where it is.
  caps.revision = std::numeric_limits<std::uint64_t>::max();
  DynamicQualityController ctl;
  discover_render_device_step(nullptr, nullptr, false, caps, ctl);
  EXPECT_EQ(caps.revision, std::numeric_limits<std::uint64_t>::max());
}

TEST(EngineConfig, valid_ranges_and_fallback) {
  struct Case {
    double hz;
    float fps;
    bool valid;
  };
  // Both rates must lie within 15 to 240, edges included: 240.0 Hz with 15 fps passes, while 14.99
  // and 240.01 fail for either one. NaN and the infinities fail as well, and one bad field is
  // enough to reject the whole config.
  const Case cases[] = {
      {240.0, 15.0f, true},         {60.0, 60.0f, true},          {14.99, 60.0f, false},
      {240.01, 60.0f, false},       {60.0, 14.99f, false},        {60.0, 240.01f, false},
      {std::nan(""), 60.0f, false}, {INFINITY, 60.0f, false},     {60.0, -INFINITY, false},
  };
  for (const Case& k : cases) {
    // Created inside the loop, so the expected count of one warning is for this row alone.
    fw::testing::LogCapture logs;
    const EngineConfig cfg{.fixed_update_hz = k.hz, .target_fps = k.fps, .quality = QualityProfile::Ultra};
    const EngineStartup s = apply_engine_config_step(cfg, DeviceCapabilities{});
    if (k.valid) {
      EXPECT_EQ(s.effective.fixed_update_hz, k.hz);
      // Exact comparison of floats works here because the expected value is the same
      // single-precision division.
      EXPECT_EQ(s.controller.budget_ms(), 1000.0f / k.fps);
      EXPECT_EQ(s.controller.selection(), QualityProfile::Ultra);
      EXPECT_EQ(s.controller.reason(), "manual");
      EXPECT_TRUE(logs.records().empty());
    } else {
      EXPECT_EQ(s.effective.fixed_update_hz, 60.0);
      EXPECT_EQ(s.fixed_timestep_secs, 1.0 / 60.0);
      EXPECT_EQ(s.controller.selection(), QualityProfile::Auto);  // even the valid quality falls back
      EXPECT_EQ(s.controller.applied().profile, QualityProfile::Balanced);
      auto recs = logs.records();
      ASSERT_EQ(recs.size(), 1u) << k.hz << " " << k.fps;
      EXPECT_EQ(recs[0].level, fw::LogLevel::Warn);
      EXPECT_EQ(recs[0].message, "invalid EngineConfig; using defaults");
    }
  }
}

TEST(EngineConfig, quality_byte_that_is_no_profile_falls_back_with_the_one_warning) {
  for (const int bad : {5, 9, 200}) {
    SCOPED_TRACE(bad);
    fw::testing::LogCapture logs;
    // Both rates are within range, so the quality value alone makes this config invalid.
    const EngineConfig cfg{.fixed_update_hz = 120.0, .target_fps = 30.0f, .quality = static_cast<QualityProfile>(bad)};
    const EngineStartup s = apply_engine_config_step(cfg, DeviceCapabilities{});
    EXPECT_EQ(s.effective.quality, QualityProfile::Auto);
    EXPECT_EQ(s.effective.fixed_update_hz, 60.0);  // the valid rates fall back too
    EXPECT_EQ(s.controller.selection(), QualityProfile::Auto);
    EXPECT_EQ(s.controller.applied(), quality_settings_for(QualityProfile::Balanced));
    EXPECT_EQ(logs.count("invalid EngineConfig; using defaults"), 1u);
  }
  fw::testing::LogCapture logs;
  // The counterpart to the loop: the same rates with Auto keep 120 Hz and log nothing, so the
  // fallback above is caused by the bad quality value.
  const EngineConfig auto_cfg{.fixed_update_hz = 120.0, .target_fps = 30.0f, .quality = QualityProfile::Auto};
  EXPECT_EQ(apply_engine_config_step(auto_cfg, DeviceCapabilities{}).effective.fixed_update_hz, 120.0);
  EXPECT_TRUE(logs.records().empty());
}

TEST(EngineConfig, auto_starts_from_the_probed_device) {
  DeviceCapabilities caps;
  // The discovery step needs a controller to rebase, but this test reads only the capabilities.
  // The startup step builds its own controller from them.
  DynamicQualityController ignored;
  const RenderAdapter a = adapter("GeForce");
  const RenderDevice d = device(4096);
  discover_render_device_step(&a, &d, true, caps, ignored);
  const EngineStartup s = apply_engine_config_step(EngineConfig{}, caps);
  EXPECT_EQ(s.controller.applied().profile, QualityProfile::Power);
  // The profile was known when the controller was built, so the reason is the initial one and not
  // "device_discovered", which belongs to a later rebase.
  EXPECT_EQ(s.controller.reason(), "initial_auto");
  const EngineStartup fresh = apply_engine_config_step(EngineConfig{}, DeviceCapabilities{});
  EXPECT_EQ(fresh.controller.applied().profile, QualityProfile::Balanced);
  EXPECT_NEAR(fresh.controller.budget_ms(), 16.666666f, 1e-5f);
  EXPECT_EQ(fresh.fixed_timestep_secs, 1.0 / 60.0);
}

}  // namespace
}  // namespace kelvo::engine
