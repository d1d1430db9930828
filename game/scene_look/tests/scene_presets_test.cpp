// Scene presets: the device profile rule, a frame-by-frame scenario through
// one controller, and the system in an application marking the controller
// changed only on hand-overs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scene_look/scene_look_plugin.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

using engine::DeviceCapabilities;
using engine::DeviceClass;
using engine::DeviceState;
using engine::GpuBackend;
using engine::QualityProfile;

// Checks how a device, the HUD, the keys and the start-up gate together decide the weather and the
// quality profile handed to the controller. The first test rates single devices, built by
// device(). The second feeds a list of frames through apply_scene_presets_step with one shared
// memory, selection and controller, so the order of the frames is part of the test. The last runs
// the same logic as a system in an application, with requests arriving through global slots, and
// logs in which frames the controller was marked changed.
DeviceCapabilities device(GpuBackend backend, DeviceClass cls, std::uint32_t tex, std::uint32_t storage,
                          bool compute = true, std::string name = "GPU") {
  DeviceCapabilities c;
  c.adapter_name = std::move(name);
  c.state = DeviceState::Present;
  c.backend = backend;
  c.device_class = cls;
  c.max_texture_dimension_2d = tex;
  c.max_storage_buffers_per_shader_stage = storage;
  c.compute_shaders = compute;
  return c;
}

TEST(ScenePresets, discovered_profile_rates_web_gpu_adapters_itself) {
  struct Case {
    const char* name;
    DeviceCapabilities caps;
    QualityProfile expected;
  };
  // The web rows sit on both sides of each limit. Missing compute, a texture limit under 4096,
  // fewer than 4 storage buffers or a software renderer's name in any letter case gives Eco.
  // Discrete with at least 8192 and 8 gives Power, and the rest Balanced. The Vulkan rows show
  // that storage buffers and the name do not count there, and a device that was not probed gets
  // Balanced.
  const Case cases[] = {
      {"web: no compute", device(GpuBackend::WebGpu, DeviceClass::Discrete, 16384, 16, false), QualityProfile::Eco},
      {"web: texture 4095", device(GpuBackend::WebGpu, DeviceClass::Discrete, 4095, 16), QualityProfile::Eco},
      {"web: 3 storage buffers", device(GpuBackend::WebGpu, DeviceClass::Discrete, 16384, 3), QualityProfile::Eco},
      {"web: SwiftShader with big limits",
       device(GpuBackend::WebGpu, DeviceClass::Discrete, 16384, 16, true, "Google SwiftShader"), QualityProfile::Eco},
      {"web: swiftshader lower case", device(GpuBackend::WebGpu, DeviceClass::Other, 8192, 8, true, "swiftshader"),
       QualityProfile::Eco},
      {"web: llvmpipe", device(GpuBackend::WebGpu, DeviceClass::Integrated, 8192, 8, true, "LLVMPIPE (LLVM 15.0.6)"),
       QualityProfile::Eco},
      {"web: software rasterizer",
       device(GpuBackend::WebGpu, DeviceClass::Discrete, 8192, 8, true, "Microsoft Basic Software Rasterizer"),
       QualityProfile::Eco},
      {"web: discrete 8192 and 8", device(GpuBackend::WebGpu, DeviceClass::Discrete, 8192, 8), QualityProfile::Power},
      {"web: discrete 8191", device(GpuBackend::WebGpu, DeviceClass::Discrete, 8191, 8), QualityProfile::Balanced},
      {"web: discrete 7 storage", device(GpuBackend::WebGpu, DeviceClass::Discrete, 8192, 7),
       QualityProfile::Balanced},
      {"web: integrated big", device(GpuBackend::WebGpu, DeviceClass::Integrated, 16384, 16),
       QualityProfile::Balanced},
      {"web: limits exactly 4096 and 4", device(GpuBackend::WebGpu, DeviceClass::Other, 4096, 4),
       QualityProfile::Balanced},
      {"vulkan: discrete 4096", device(GpuBackend::Vulkan, DeviceClass::Discrete, 4096, 0), QualityProfile::Power},
      {"vulkan: software name is not rated here",
       device(GpuBackend::Vulkan, DeviceClass::Discrete, 8192, 8, true, "llvmpipe"), QualityProfile::Power},
      {"vulkan: texture 4095", device(GpuBackend::Vulkan, DeviceClass::Discrete, 4095, 8), QualityProfile::Eco},
      {"not probed", DeviceCapabilities{}, QualityProfile::Balanced},
  };
  // The trace carries the case name, since every row fails on the same line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(discovered_profile(c.caps), c.expected);
  }
}

// One frame of the scenario and what must hold after it.
struct Frame {
  const char* name;
  std::vector<std::string> keys;  // actions pressed this frame, in press order
  // Empty means that the HUD asked for nothing this frame, which is not the same as asking for
  // Auto.
  std::optional<QualityProfile> hud_profile;
  // Keys win over this: a HUD request for Sunset in the same frame as the rain key ends in Rain.
  std::optional<Weather> hud_weather;
  // When empty, the device from earlier frames stays in force.
  std::optional<DeviceCapabilities> new_device;  // a change of DeviceCapabilities
  // The controller is held at Eco until this reaches 4, and again if it falls back below.
  std::uint8_t gate = 0;
  // When set, the gate is ignored: at stage 1 the controller still receives the real selection.
  bool raylit = false;
  // Expected after the frame.
  Weather weather;
  // What the player has chosen. It is updated at once, even while the gate holds the controller
  // elsewhere.
  QualityProfile selection;
  // What the controller was last given. It differs from the selection while the gate is shut, for
  // example Eco against Ultra.
  QualityProfile controller_selection;
  // The concrete profile in use. With Auto selected this is the one found for the device, such as
  // Power.
  QualityProfile applied;
  const char* reason;
  // In this scenario 185 goes with Ultra and 80 with the other profiles.
  float shadow_distance;
  // Separate from the figures, because a hand-over can leave them unchanged: the new device under
  // a manual Ultra is one.
  bool handed_over;
};

TEST(ScenePresets, frame_by_frame_scenario) {
  const DeviceCapabilities swiftshader =
      device(GpuBackend::WebGpu, DeviceClass::Discrete, 16384, 16, true, "Google SwiftShader (Subzero)");
  const DeviceCapabilities discrete = device(GpuBackend::Vulkan, DeviceClass::Discrete, 16384, 16);
  using enum QualityProfile;
  // Each frame starts from the state the previous one left, so frames cannot be moved or removed
  // alone. For example, Ultra is asked for in the third frame with the gate at 0, is only stored,
  // and reaches the controller in the fourth, when the gate is 4. Later the same discrete device
  // is announced twice and only the first announcement causes a hand-over.
  const Frame frames[] = {
      {"first frame hands Eco over while starting", {}, std::nullopt, std::nullopt, {}, 0, false,
       Weather::Daylight, Auto, Eco, Eco, "manual_selection", 80.0f, true},
      {"nothing new", {}, std::nullopt, std::nullopt, {}, 0, false, Weather::Daylight, Auto, Eco, Eco, "manual_selection", 80.0f, false},
      {"HUD asks Ultra; still starting", {}, Ultra, std::nullopt, {}, 0, false,
       Weather::Daylight, Ultra, Eco, Eco, "manual_selection", 80.0f, false},
      {"gate ready: Ultra handed over", {}, std::nullopt, std::nullopt, {}, 4, false,
       Weather::Daylight, Ultra, Ultra, Ultra, "manual_selection", 185.0f, true},
      {"Ultra key again changes nothing", {"quality_ultra"}, std::nullopt, std::nullopt, {}, 4, false,
       Weather::Daylight, Ultra, Ultra, Ultra, "manual_selection", 185.0f, false},
      {"eco then ultra in one frame leaves Ultra", {"quality_eco", "quality_ultra"}, std::nullopt, std::nullopt, {}, 4, false,
       Weather::Daylight, Ultra, Ultra, Ultra, "manual_selection", 185.0f, false},
      {"SwiftShader discovered: reset to the Ultra row", {}, std::nullopt, std::nullopt, swiftshader, 4, false,
       Weather::Daylight, Ultra, Ultra, Ultra, "manual_selection", 185.0f, true},
      {"HUD asks Auto: SwiftShader's Eco", {}, Auto, std::nullopt, {}, 4, false,
       Weather::Daylight, Auto, Auto, Eco, "auto_selected", 80.0f, true},
      {"discrete Vulkan adopted", {}, std::nullopt, std::nullopt, discrete, 4, false,
       Weather::Daylight, Auto, Auto, Power, "device_discovered", 80.0f, true},
      {"same device again: no hand-over", {}, std::nullopt, std::nullopt, discrete, 4, false,
       Weather::Daylight, Auto, Auto, Power, "device_discovered", 80.0f, false},
      {"gate not ready again: Eco", {}, std::nullopt, std::nullopt, {}, 1, false,
       Weather::Daylight, Auto, Eco, Eco, "manual_selection", 80.0f, true},
      {"ray-traced lighting skips the gate", {}, std::nullopt, std::nullopt, {}, 1, true,
       Weather::Daylight, Auto, Auto, Power, "auto_selected", 80.0f, true},
      {"power key", {"quality_power"}, std::nullopt, std::nullopt, {}, 1, true,
       Weather::Daylight, Power, Power, Power, "manual_selection", 80.0f, true},
      {"HUD Balanced", {}, Balanced, std::nullopt, {}, 1, true,
       Weather::Daylight, Balanced, Balanced, Balanced, "manual_selection", 80.0f, true},
      {"HUD sunset, then keys night and rain: rain", {"night", "rain"}, std::nullopt, Weather::Sunset, {}, 1, true,
       Weather::Rain, Balanced, Balanced, Balanced, "manual_selection", 80.0f, false},
      {"HUD sunset", {}, std::nullopt, Weather::Sunset, {}, 1, true,
       Weather::Sunset, Balanced, Balanced, Balanced, "manual_selection", 80.0f, false},
      {"haze key and auto key", {"haze", "quality_auto"}, std::nullopt, std::nullopt, {}, 1, true,
       Weather::Haze, Auto, Auto, Power, "auto_selected", 80.0f, true},
      {"requests of 255 and unknown keys", {"sunrise", "quality_balanced"}, std::nullopt, std::nullopt, {}, 1, true,
       Weather::Haze, Auto, Auto, Power, "auto_selected", 80.0f, false},
  };

  // These objects live outside the loop because the step's behaviour depends on what it remembers
  // between frames.
  ScenePresetsMemory memory;
  DeviceCapabilities caps;
  engine::DynamicQualityController controller;
  QualitySelection selection;
  Weather weather = Weather::Daylight;
  engine::controls::Controls controls;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    // Only a count per action is kept, so the step is not told which of two keys came first.
    // Indexing creates the entry for a key that has not been used yet.
    for (const std::string& key : f.keys) controls.states[key].presses += 1;
    if (f.new_device) caps = *f.new_device;
    // capabilities_changed only says that a device was announced, not that it differs, so the step
    // has to compare it itself. The repeated discrete device covers this.
    const ScenePresetInputs in{.profile_request = f.hud_profile,
                               .weather_request = f.hud_weather,
                               .controls = &controls,
                               .capabilities = &caps,
                               .capabilities_changed = f.new_device.has_value(),
                               .gate_stage = f.gate,
                               .native_raylit = f.raylit};
    // One call is one frame. It changes the selection, weather and controller in place and reports
    // whether it handed a profile over.
    const ScenePresetOutcome out = apply_scene_presets_step(memory, in, selection, weather, controller);
    EXPECT_EQ(weather, f.weather);
    EXPECT_EQ(selection.profile, f.selection);
    EXPECT_EQ(controller.selection(), f.controller_selection);
    EXPECT_EQ(controller.applied().profile, f.applied);
    EXPECT_EQ(controller.reason(), f.reason);
    EXPECT_EQ(controller.applied().shadow_distance, f.shadow_distance);
    EXPECT_EQ(out.handed_over, f.handed_over);
    // Every press of a preset key is consumed in its frame.
    for (const char* action : {"quality_auto", "quality_eco", "quality_power", "quality_ultra", "daylight", "haze",
                               "night", "after_rain", "rain"}) {
      // A count left standing would act again in the next frame. This also covers presses with no
      // effect, such as the Ultra key while Ultra is already selected.
      EXPECT_EQ(controls.action(action).presses, 0) << action;
    }
  }
}

// Records whether the controller was marked changed each frame.
struct ChangeLog {
  // One entry per update, so the index is the frame number less one.
  std::vector<bool> controller_changed;
};

TEST(ScenePresets, system_marks_the_controller_changed_only_on_hand_over) {
  // The request slots are global, so anything left by an earlier test in this process is emptied
  // before the first frame.
  GRAPHICS_PROFILE_REQUEST.take();
  WEATHER_REQUEST.take();
  fw::App app;
  app.insert_resource(engine::DynamicQualityController{});
  app.insert_resource(DeviceCapabilities{});
  // The start-up gate as the upload plugin makes it: one byte the render
  // world holds a second reference to.
  const uploads::StartupGate render_side;
  // The copy and render_side refer to the same byte, so a store through render_side below is seen
  // by the application without touching its resource.
  app.insert_resource(render_side);
  app.add_plugins(SceneLookPlugin{});
  app.init_resource<ChangeLog>();
  // Logging happens in PostUpdate, after the frame's Update systems, so a hand-over made there
  // shows up in the same frame's entry.
  app.add_systems(fw::PostUpdate{},
                  fw::system("test::log_controller_changes",
                             [](fw::Res<engine::DynamicQualityController> c, fw::ResMut<ChangeLog> log) {
                               log.write().controller_changed.push_back(c.is_changed());
                             }));
  // Read before any frame has run: the plugin itself must provide the resource, with its default
  // values.
  EXPECT_EQ(app.world().resource<SceneSunlight>(), SceneSunlight{});
  app.update();
  app.update();
  // The gate has not been opened, so two frames leave the controller at Eco.
  EXPECT_EQ(app.world().resource<engine::DynamicQualityController>().applied().profile, QualityProfile::Eco);

  // The HUD's requests arrive; the gate opens a frame later.
  GRAPHICS_PROFILE_REQUEST.set(GraphicsProfileRequest{QualityProfile::Ultra});
  WEATHER_REQUEST.set(WeatherRequest{Weather::Sunset});
  app.update();
  // Weather does not wait for the gate and applies in the frame the request arrives.
  EXPECT_EQ(app.world().resource<Weather>(), Weather::Sunset);
  // The choice is stored at once too; the controller is what has to wait.
  EXPECT_EQ(app.world().resource<QualitySelection>().profile, QualityProfile::Ultra);
  // A gate on its way (1..3) still holds the controller at Eco; 4 from the
  // other world's reference opens it.
  render_side.store(3);
  app.update();
  EXPECT_EQ(app.world().resource<engine::DynamicQualityController>().applied().profile, QualityProfile::Eco);
  render_side.store(uploads::STARTUP_READY);
  app.update();
  const auto& controller = app.world().resource<engine::DynamicQualityController>();
  // The request was taken two frames earlier and is not sent again, so Ultra can only come from
  // the stored selection.
  EXPECT_EQ(controller.applied().profile, QualityProfile::Ultra);
  EXPECT_EQ(controller.applied().shadow_distance, 185.0f);
  // Both slots must be empty by now, or the old requests would override later choices on every
  // frame.
  EXPECT_EQ(GRAPHICS_PROFILE_REQUEST.get().profile, std::nullopt);
  EXPECT_EQ(WEATHER_REQUEST.get().preset, std::nullopt);
  // Frame 1 hands over; so does frame 5 (the gate reaching 4). The resource
  // was also inserted before frame 1, which counts as a change there.
  EXPECT_EQ(app.world().resource<ChangeLog>().controller_changed, (std::vector<bool>{true, false, false, false, true}));
  // With the gate still open and nothing new, another frame must not mark the controller, or
  // systems that react to its changes would run every frame.
  app.update();
  EXPECT_EQ(app.world().resource<ChangeLog>().controller_changed.back(), false);
}

}  // namespace
}  // namespace kelvo::game
