#include "hud_systems.hpp"

#include <span>

#include "fw/time.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/hud/link.hpp"
#include "kelvo/game/json/document.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/status/status_system.hpp"
#include "kelvo/game/vehicle/fallback_spec.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"

namespace kelvo::game {

bool add_hud_link(fw::App& app, std::uint32_t surface_width, std::uint32_t surface_height) {
  std::optional<hud::HudInbox> inbox = hud::start_hud_link();
  if (!inbox) return false;
  app.insert_resource(std::move(*inbox));
  HudWindowState window;
  window.window.physical_width = surface_width;
  window.window.physical_height = surface_height;
  app.insert_resource(std::move(window));
  app.insert_resource(HudCommandCount{});
  app.add_systems(fw::First{},
                  fw::system("kelvo::bridge::apply_hud_commands",
                             [](fw::ResMut<hud::HudInbox> inbox, fw::ResMut<HudWindowState> window,
                                fw::ResMut<HudCommandCount> count) {
                               // The window state is marked changed only when a
                               // command changes it, as the framework expects.
                               HudWindowState& w = window.bypass_change_detection();
                               hud::BridgeWindow* primary[] = {&w.window};
                               hud::BridgeFrame frame;
                               frame.primary_windows = primary;
                               frame.loop = &w.loop;
                               frame.resized = &w.resized;
                               // The character systems own these texts; until they
                               // exist the catalog offers nothing to choose from.
                               frame.wardrobe_text = [] { return std::string("[]"); };
                               frame.look_catalog_text = [] {
                                 return std::string(R"({"brows":[],"hair":[],"looks":[]})");
                               };
                               const bool window_before = w.window.changed || w.loop.changed;
                               const std::size_t taken = hud::apply_hud_commands(inbox.bypass_change_detection(), frame);
                               if (!window_before && (w.window.changed || w.loop.changed)) (void)window.write();
                               if (taken > 0) count.write().taken += taken;
                             }));
  return true;
}

namespace {
struct RaylitSeen {
  bool present = false;
};
}  // namespace

void add_graphics_settings(fw::App& app) {
  app.insert_resource(graphics::GraphicsOverrides{});
  app.insert_resource(graphics::SceneGraphics{});
  app.insert_resource(GraphicsSources{});
}

fw::SystemConfigs apply_graphics_options_system() {
  return fw::system("kelvo::graphics::apply_graphics_options",
                             [](fw::Res<GraphicsSources> sources, fw::Option<fw::Res<NativeRaylit>> raylit,
                                fw::ResMut<graphics::GraphicsOverrides> overrides,
                                fw::ResMut<graphics::SceneGraphics> scene, fw::Local<graphics::GraphicsApplyState> state,
                                fw::Local<RaylitSeen> seen) {
                               graphics::GraphicsOverrides next_overrides = *overrides;
                               graphics::SceneGraphics next_scene = *scene;
                               graphics::GraphicsInputs inputs = sources->inputs;
                               // Ray-traced lighting counts as installed while its
                               // resource exists; its removal (an adapter without ray
                               // tracing) is a device change.
                               inputs.raylit_installed = raylit.has_value();
                               const bool raylit_changed = seen->present != inputs.raylit_installed;
                               seen->present = inputs.raylit_installed;
                               const graphics::GraphicsApplyResult r = graphics::apply_graphics_options(
                                   *state, inputs,
                                   graphics::GraphicsChanges{.quality_changed = sources.is_changed(),
                                                             .device_changed = sources.is_changed() || raylit_changed},
                                   next_overrides, next_scene);
                               if (r.overrides_changed) overrides.write() = std::move(next_overrides);
                               if (r.scene_changed) scene.write() = std::move(next_scene);
                             });
}

void add_action_map(fw::App& app) {
  app.insert_resource(DriveStandIn{});
  app.insert_resource(TouchDrive{});
}

fw::SystemConfigs install_action_map_system() {
  return fw::system("kelvo::install_action_map", [](fw::Commands commands) {
    commands.insert_resource(ControlsStandIn{.map = install_action_map(), .look = {}});
  });
}

fw::SystemConfigs look_control_system() {
  return fw::system("kelvo::look_control",
                             [](fw::Res<fw::Time<>> time, fw::Option<fw::ResMut<ControlsStandIn>> controls,
                                fw::ResMut<DriveStandIn> drive, fw::ResMut<TouchDrive> touch,
                                fw::Local<LookMemory> memory) {
                               if (!controls) return;
                               // No window or input devices in a headless run: no
                               // touches, no keys, the default surface width.
                               const LookInput input{.dt = time->delta_secs()};
                               look_control(input, (*controls).write().look, drive.write().look, touch.write(),
                                            *memory);
                             });
}

void add_status_report(fw::App& app) {
  add_game_camera(app);
  status::add_status_report(app);
}

}  // namespace kelvo::game
