#pragma once
// Installs the controls layer: the framework's keyboard, mouse and gamepad
// input, the capture resources, and `update_controls` in the pre-update
// schedule after the framework's input processing, so the game's update
// systems read this frame's Controls.

#include "fw/app/app.hpp"
#include "fw/app/plugin.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/input/gamepad.hpp"
#include "fw/input/key_code.hpp"
#include "fw/input/mouse.hpp"
#include "fw/window/window.hpp"
#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/engine/controls/input_capture.hpp"

namespace kelvo::engine::controls {

// The system set of `update_controls` (its only member).
struct ControlsSet {};

class SorvikControlsPlugin : public fw::Plugin {
public:
  void build(fw::App& app) override;
};

void update_controls(fw::Res<InputCapture> capture, fw::ResMut<Suppressed> suppressed,
                     fw::Res<fw::ButtonInput<fw::KeyCode>> keys, fw::Res<fw::ButtonInput<fw::MouseButton>> mouse,
                     fw::Res<fw::AccumulatedMouseMotion> motion, fw::MessageReader<fw::MouseWheel> wheel,
                     fw::Query<std::tuple<fw::Entity, const fw::Gamepad&>> gamepads,
                     fw::Query<std::tuple<fw::Entity, const fw::Window&, fw::Has<fw::PrimaryWindow>>> windows,
                     fw::Query<fw::Mut<Controls>> controls);

}  // namespace kelvo::engine::controls
