/*
 * Connects the controls update to the framework. Building the plugin makes sure the input plugins
 * and capture resources exist, then schedules one system behind the framework's input processing.
 * Each frame that system copies the world's windows, gamepads and wheel events into plain views
 * and passes them on with the list of Controls, so the update logic itself needs no queries.
 */
#include "kelvo/engine/controls/controls_plugin.hpp"

#include <vector>

#include "fw/app/main_schedule.hpp"
#include "fw/input/input_plugin.hpp"
#include "kelvo/engine/controls/controls_update.hpp"

namespace kelvo::engine::controls {

void SorvikControlsPlugin::build(fw::App& app) {
  // The guards let an app add these plugins itself beforehand without a second copy being added.
  if (!app.is_plugin_added<fw::InputPlugin>()) app.add_plugins(fw::InputPlugin{});
  if (!app.is_plugin_added<fw::GamepadPlugin>()) app.add_plugins(fw::GamepadPlugin{});
  // A resource inserted earlier is kept, so a game can set its own capture options before adding
  // this plugin.
  if (!app.world().contains_resource<InputCapture>()) app.insert_resource(InputCapture{});
  if (!app.world().contains_resource<Suppressed>()) app.insert_resource(Suppressed{});
  // Running after InputSystems matters: ahead of it, the update would read key and pad state from
  // before this frame's input processing.
  app.add_systems(fw::PreUpdate{}, fw::SystemConfigs(fw::system("kelvo::engine::controls::update_controls",
                                                                &update_controls))
                                       .in_set(fw::label<ControlsSet>())
                                       .after(fw::label<fw::InputSystems>()));
}

void update_controls(fw::Res<InputCapture> capture, fw::ResMut<Suppressed> suppressed,
                     fw::Res<fw::ButtonInput<fw::KeyCode>> keys, fw::Res<fw::ButtonInput<fw::MouseButton>> mouse,
                     fw::Res<fw::AccumulatedMouseMotion> motion, fw::MessageReader<fw::MouseWheel> wheel,
                     fw::Query<std::tuple<fw::Entity, const fw::Gamepad&>> gamepads,
                     fw::Query<std::tuple<fw::Entity, const fw::Window&, fw::Has<fw::PrimaryWindow>>> windows,
                     fw::Query<fw::Mut<Controls>> controls) {
  // Per-frame scratch; a handful of windows and gamepads at most.
  std::vector<WindowView> window_views;
  for (auto [e, w, primary] : windows) window_views.push_back({e, w.focused, primary});
  std::vector<GamepadView> pad_views;
  // The tuple element is a reference, so the pointer leads to the component itself and not to a
  // loop copy. It is used only within this call.
  for (auto [e, g] : gamepads) pad_views.push_back({e, &g});
  std::vector<fw::MouseWheel> wheel_events;
  for (const fw::MouseWheel& ev : wheel.read()) wheel_events.push_back(ev);
  std::vector<Controls*> list;
  for (fw::Mut<Controls> c : controls) list.push_back(&c.write());

  // The input holds spans over the local vectors, so they must be filled before this point and not
  // grow afterwards.
  const CaptureInput input{window_views, &*keys, &*mouse, pad_views, wheel_events};
  update_controls_step(*capture, suppressed.write(), input, motion->delta, list);
}

}  // namespace kelvo::engine::controls
