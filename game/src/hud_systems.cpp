/*
 * Connects the HUD link, the graphics options, look control and the status report to the ECS,
 * while the decisions are made by plain functions from other modules. The bridge, the graphics
 * options and look control follow one pattern: copy framework records and game resources into
 * plain structs, let a function change the copies, then write the window, loop, graphics and drive
 * records back only when something differs. That keeps change detection meaningful for systems
 * that react to those records. Functions named add_ insert resources or register systems at once;
 * those ending in _system return a system for the caller to schedule. The systems take their
 * resources as ResMut, so the add_ calls must come before the first frame.
 */
#include "hud_systems.hpp"

#include <span>

#include "fw/input/button_input.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/touch.hpp"
#include "fw/time.hpp"
#include "fw/window/window.hpp"
#include "fw/window/window_events.hpp"
#include "fw/window/window_loop_settings.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/game/characters/character_status.hpp"
#include "kelvo/game/hud/link.hpp"
#include "kelvo/game/json/document.hpp"
#include "kelvo/game/records/builtin_texts.hpp"
#include "kelvo/game/scene_look/game_camera.hpp"
#include "kelvo/game/scene_look/render_scene.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/render/raylit/raylit.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/game/weapons/weapon_range.hpp"
#include "kelvo/game/status/status_system.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/vehicle/fallback_spec.hpp"
#include "kelvo/game/vehicle/vehicle_choices.hpp"
#include "kelvo/game/vehicle/player_control.hpp"

namespace kelvo::game {

namespace {

// The bridge's view of a window. A mode other than Windowed is reported as
// BorderlessFullscreenPrimary, because the copy distinguishes only these two. The changed flag
// starts false, and the write-back skips a window whose flag is still false.
hud::BridgeWindow bridge_window(const fw::Window& w) {
  return hud::BridgeWindow{
      .physical_width = w.physical_width(),
      .physical_height = w.physical_height(),
      .scale_factor = w.resolution.base_scale_factor(),
      .scale_factor_override = w.resolution.scale_factor_override(),
      .mode = std::holds_alternative<fw::WindowModeWindowed>(w.mode) ? hud::WindowMode::Windowed
                                                                      : hud::WindowMode::BorderlessFullscreenPrimary,
      .changed = false};
}

hud::BridgeLoopSettings bridge_loop(const fw::WindowLoopSettings& s) {
  hud::BridgeLoopSettings out;
  out.unfocused_mode = s.unfocused_mode.is_continuous() ? hud::UpdateMode::Continuous : hud::UpdateMode::ReactiveLowPower;
  // Only a reactive mode carries a wait time; for a continuous mode unfocused_wait_ns keeps its
  // default.
  if (const auto* reactive = std::get_if<fw::UpdateModeReactive>(&s.unfocused_mode.mode))
    out.unfocused_wait_ns = reactive->wait.as_nanos();
  return out;
}

}  // namespace

bool add_hud_link(fw::App& app) {
  std::optional<hud::HudInbox> inbox = hud::start_hud_link();
  // Without an inbox the function leaves before it inserts a resource or registers the system, so
  // the app runs as if there were no HUD.
  if (!inbox) return false;
  app.insert_resource(std::move(*inbox));
  app.insert_resource(HudCommandCount{});
  app.add_systems(
      fw::First{},
      fw::system("kelvo::bridge::apply_hud_commands",
                 [](fw::ResMut<hud::HudInbox> inbox, fw::Query<std::tuple<fw::Entity, fw::Mut<fw::Window>>, fw::With<fw::PrimaryWindow>> windows,
                    fw::Option<fw::ResMut<fw::WindowLoopSettings>> loop_settings,
                    fw::MessageWriter<fw::WindowResized> resized_out, fw::ResMut<HudCommandCount> count) {
                   // The bridge works on copies; the framework's records are
                   // written (and so marked changed) only when a command
                   // changed them.
                   std::vector<std::pair<fw::Entity, hud::BridgeWindow>> primaries;
                   for (auto [entity, window] : windows) primaries.emplace_back(entity, bridge_window(*window));
                   // The pointers are taken in a second pass, once primaries is full: a later
                   // emplace_back could move the elements and leave earlier pointers dangling.
                   std::vector<hud::BridgeWindow*> pointers;
                   for (auto& [entity, w] : primaries) pointers.push_back(&w);
                   hud::BridgeLoopSettings loop = loop_settings ? bridge_loop(**loop_settings) : hud::BridgeLoopSettings{};
                   std::vector<hud::WindowResized> resized;
                   hud::BridgeFrame frame;
                   frame.primary_windows = pointers;
                   // A null loop tells the bridge that there are no loop settings; the default
                   // copy above then only gives the variable a value.
                   frame.loop = loop_settings ? &loop : nullptr;
                   frame.resized = &resized;
                   // The catalog's two texts: garments per slot, and looks,
                   // haircuts and eyebrow styles.
                   frame.wardrobe_text = &characters::serializable_wardrobe;
                   frame.look_catalog_text = &characters::haircut_catalog;
                   // The inbox is drained through bypass_change_detection, so reading it each
                   // frame does not mark it changed. The counter below is likewise written only on
                   // frames that took at least one message.
                   const std::size_t taken = hud::apply_hud_commands(inbox.bypass_change_detection(), frame);
                   if (taken > 0) count.write().taken += taken;
                   for (auto& [entity, w] : primaries) {
                     if (!w.changed) continue;
                     // The entity is looked up again to get write access to the real window. A
                     // window the query no longer yields is skipped, and write() is reached only
                     // for one the bridge changed.
                     auto item = windows.get(entity);
                     if (!item) continue;
                     fw::Window& window = std::get<1>(*item).write();
                     window.resolution.set_physical_resolution(w.physical_width, w.physical_height);
                     window.mode = w.mode == hud::WindowMode::Windowed
                                       ? fw::WindowMode{fw::WindowModeWindowed{}}
                                       : fw::WindowMode{fw::WindowModeBorderlessFullscreen{fw::MonitorSelection::Primary}};
                     for (const hud::WindowResized& r : resized)
                       resized_out.write(fw::WindowResized{.window = entity, .width = r.width, .height = r.height});
                   }
                   // Both tests are needed: the settings resource may be absent, and an unchanged
                   // copy must not mark it changed. A negative wait is raised to 0 before it
                   // becomes a duration, so -5 ns is stored as 0 ns.
                   if (loop_settings && loop.changed) {
                     (*loop_settings).write().unfocused_mode =
                         loop.unfocused_mode == hud::UpdateMode::Continuous
                             ? fw::UpdateMode::continuous()
                             : fw::UpdateMode::reactive_low_power(
                                   fw::Duration::from_nanos(std::max<std::int64_t>(loop.unfocused_wait_ns, 0)));
                   }
                 }));
  return true;
}

namespace {
// Whether NativeRaylit existed on the system's previous run. It starts false, so a path installed
// before the first frame is reported as a device change on that frame.
struct RaylitSeen {
  bool present = false;
};
}  // namespace

// Both start at their defaults. The apply system takes them as ResMut and so needs them in place
// before it runs.
void add_graphics_settings(fw::App& app) {
  app.insert_resource(graphics::GraphicsOverrides{});
  app.insert_resource(graphics::SceneGraphics{});
}

namespace {

// Translates the engine's capability record for the options code. Only the Present state counts as
// detected; every other state is passed on as not detected.
graphics::DeviceFacts device_facts(const engine::DeviceCapabilities& caps) {
  return graphics::DeviceFacts{
      .detected = caps.state == engine::DeviceState::Present,
      .compute_shaders = caps.compute_shaders,
      .storage_textures_per_stage = caps.max_storage_textures_per_shader_stage,
      // The two numberings are the same: 0 Direct3D 12 .. 4 GL, 5 other.
      .backend = caps.backend,
      // Filled from the render device by the caller.
      .ray_tracing_features = false};
}

}  // namespace

// Collects what the options depend on, lets graphics::apply_graphics_options work out the result,
// and stores it. The controller, the capabilities, the gate, the ray-traced path and the render
// device are optional, so the system also runs while some of them are missing.
fw::SystemConfigs apply_graphics_options_system() {
  return fw::system(
      "kelvo::graphics::apply_graphics_options",
      [](fw::Option<fw::Res<engine::DynamicQualityController>> controller,
         fw::Option<fw::Res<engine::DeviceCapabilities>> caps, fw::Option<fw::Res<uploads::StartupGate>> gate,
         fw::Option<fw::Res<NativeRaylit>> raylit, fw::Option<fw::Res<render::RenderDevice>> render_device,
         fw::ResMut<graphics::GraphicsOverrides> overrides, fw::ResMut<graphics::SceneGraphics> scene,
         fw::Local<graphics::GraphicsApplyState> state, fw::Local<RaylitSeen> seen) {
        // The function edits these copies. Handing it the resources through write() would mark
        // them changed every frame, even when no option moved.
        graphics::GraphicsOverrides next_overrides = *overrides;
        graphics::SceneGraphics next_scene = *scene;
        graphics::GraphicsInputs inputs;
        // Without a controller the tier and the selection keep the defaults of GraphicsInputs.
        if (controller) {
          inputs.tier = (*controller)->applied().profile;
          inputs.selection_auto = (*controller)->selection() == engine::QualityProfile::Auto;
        }
        // This must come before the ray tracing line: device_facts returns a whole new record with
        // ray_tracing_features false and would overwrite a value set earlier. Without a render
        // device that feature stays false.
        if (caps) inputs.device = device_facts(**caps);
        // The tracer's features, as the path's adapter check reads them.
        inputs.device.ray_tracing_features =
            render_device && render::raylit::has_required_features((*render_device)->device.features());
        // A missing gate reads as not ready.
        inputs.startup_ready = gate && (*gate)->ready();
        // Ray-traced lighting counts as installed while its resource exists;
        // its removal (an adapter without ray tracing) is a device change.
        inputs.raylit_installed = raylit.has_value();
        // Compare first, then store; in the other order the two would always be equal. With the
        // path installed from the first frame and removed in the third, the runs give changed
        // (false to true), unchanged, changed (true to false).
        const bool raylit_changed = seen->present != inputs.raylit_installed;
        seen->present = inputs.raylit_installed;
        const graphics::GraphicsApplyResult r = graphics::apply_graphics_options(
            *state, inputs,
            graphics::GraphicsChanges{.quality_changed = controller && (*controller).is_changed(),
                                      .device_changed = (caps && (*caps).is_changed()) || raylit_changed},
            next_overrides, next_scene);
        // The two results are stored independently, so a change to the scene graphics alone leaves
        // the overrides unmarked.
        if (r.overrides_changed) overrides.write() = std::move(next_overrides);
        if (r.scene_changed) scene.write() = std::move(next_scene);
      });
}

void add_action_map(fw::App& app) { app.insert_resource(TouchDrive{}); }

fw::SystemConfigs install_action_map_system() {
  // Until this entity exists, the loop in look control has nothing to visit and the view stays as
  // it is.
  return fw::system("kelvo::install_action_map", [](fw::Commands commands) { commands.spawn(install_action_map()); });
}

// Gathers the frame's touches, keys, window size and drive state into plain values, runs
// look_control on them and copies the view back into Drive. LookMemory is local to the system and
// carries look control's own state from one frame to the next.
fw::SystemConfigs look_control_system() {
  return fw::system(
      "kelvo::look_control",
      [](fw::Res<fw::Time<>> time, fw::Query<fw::Mut<engine::controls::Controls>> controls,
         fw::ResMut<vehicle::Drive> drive, fw::ResMut<TouchDrive> touch, fw::Option<fw::Res<fw::Touches>> touches,
         fw::Option<fw::Res<fw::ButtonInput<fw::KeyCode>>> keys,
         fw::Query<const fw::Window&, fw::With<fw::PrimaryWindow>> windows, fw::Local<LookMemory> memory,
         fw::Option<fw::Res<weapons::WeaponRange>> range) {
        // The game spawns one Controls; look control acts on the first.
        for (fw::Mut<engine::controls::Controls> player : controls) {
          // Without a Touches resource both lists stay empty, which look control receives as a
          // frame with no fingers down.
          std::vector<TouchPoint> began, pressed;
          if (touches) {
            for (const fw::Touch& t : (*touches)->iter_just_pressed()) began.push_back({t.id, t.position});
            for (const fw::Touch& t : (*touches)->iter()) pressed.push_back({t.id, t.position});
          }
          LookInput input{.dt = time->delta_secs(), .touches_began = began, .touches_pressed = pressed, .keys = {}, .scale_factor_override = {}};
          if (range) input.weapon_state = (*range)->state_byte();
          // Held keys are read, not fresh presses, so a key acts for as long as it is down.
          // Without a keyboard resource the keys keep their defaults.
          if (keys) {
            const auto& k = **keys;
            input.keys = LookKeys{.key_x = k.pressed(fw::KeyCode::KeyX),
                                  .key_z = k.pressed(fw::KeyCode::KeyZ),
                                  .key_r = k.pressed(fw::KeyCode::KeyR),
                                  .key_f = k.pressed(fw::KeyCode::KeyF)};
          }
          // The query holds only the primary window. If there is none, for instance after it
          // closed, the size and scale fields keep the defaults of LookInput.
          for (const fw::Window& w : windows) {
            input.physical_width = static_cast<float>(w.physical_width());
            input.scale_factor = w.resolution.base_scale_factor();
            input.scale_factor_override = w.resolution.scale_factor_override();
          }
          // Look control keeps the view angles, the look rate and the lamps of
          // the drive state.
          const vehicle::Drive& d = *drive;
          // A working copy of the drive fields look control may alter. The driving flag only
          // informs it: neither that nor after_headlamps is copied back below.
          LookDrive look{.camera_yaw = d.view_yaw,
                         .camera_pitch = d.view_pitch,
                         .look_offset = d.drive_look_yaw,
                         .look_rate = d.look_rate,
                         .driving = d.driving(),
                         .headlamps = d.headlamps,
                         .after_headlamps = 0};
          // The controls and the touch state go in through write() on every run, so they count as
          // changed each frame; only Drive is held back until a value differs.
          look_control(input, player.write(), look, touch.write(), *memory);
          // The comparison is exact on purpose, since untouched values come back bit for bit. A
          // yaw that stays 0.50 causes no write, while 0.50 to 0.51 does. A field added to the
          // write-back below must also be added to this test, or its change is lost whenever the
          // others stand still.
          if (look.camera_yaw != d.view_yaw || look.camera_pitch != d.view_pitch ||
              look.look_offset != d.drive_look_yaw || look.look_rate != d.look_rate || look.headlamps != d.headlamps) {
            vehicle::Drive& w = drive.write();
            w.view_yaw = look.camera_yaw;
            w.view_pitch = look.camera_pitch;
            w.drive_look_yaw = look.look_offset;
            w.look_rate = look.look_rate;
            // A change of the headlamps in either direction also clears the high beam. This sits
            // inside the test so that merely turning the view leaves the high beam as it was.
            if (look.headlamps != w.headlamps) {
              w.headlamps = look.headlamps;
              w.high_beam = false;
            }
          }
          break;
        }
      });
}

void add_status_report(fw::App& app) {
  add_render_scene(app);
  // The qualifier matters: without the status namespace this name would find the enclosing
  // function, which would then call itself.
  status::add_status_report(app);
}

}  // namespace kelvo::game
