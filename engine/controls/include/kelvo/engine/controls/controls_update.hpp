#pragma once
// The per-frame refresh of every Controls: the capture step, then each
// action's bindings evaluated, combined and folded into its ActionState.

#include <span>

#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/engine/controls/input_capture.hpp"

namespace kelvo::engine::controls {

// What one Controls sees of the frame, after the capture step.
struct ControlsFrame {
  const CaptureResult* capture = nullptr;
  const InputCapture* settings = nullptr;
  const Suppressed* suppressed = nullptr;
  const fw::ButtonInput<fw::KeyCode>* keys = nullptr;
  const fw::ButtonInput<fw::MouseButton>* mouse = nullptr;
  std::span<const GamepadView> gamepads;
  fw::Vec2 motion{};  // cleaned accumulated pointer motion of the frame
};

// The value and tap flag one binding gives.
struct BindingValue {
  fw::Vec2 value{};
  bool tap = false;
};

// The rescaled radial dead zone: 0 inside, growing from 0 at the edge to 1 at
// full deflection without a jump.
float rescale_dead_zone(float magnitude, float dead_zone);

// Folds one frame's combined value and tap flag into the state.
void update_action_state(ActionState& state, ActionKind kind, fw::Vec2 value, bool tap);

// Refreshes one Controls (resolve gamepad, clear pending when unstable or
// disabled, evaluate every action in name order).
void update_one_controls(Controls& controls, const ControlsFrame& frame);

// The whole update: capture step, motion cleaning, every Controls.
void update_controls_step(const InputCapture& settings, Suppressed& suppressed, const CaptureInput& input,
                          fw::Vec2 raw_motion, std::span<Controls* const> controls);

}  // namespace kelvo::engine::controls
