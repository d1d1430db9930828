// Per-frame cost of the controls update: the capture step and one Controls
// with the built-in binding set, keys and a gamepad stick held.

#include <benchmark/benchmark.h>

#include "kelvo/engine/controls/controls_update.hpp"

namespace kelvo::engine::controls {
namespace {

void BM_UpdateControlsDefaultSet(benchmark::State& state) {
  InputCapture settings;
  Suppressed suppressed;
  fw::ButtonInput<fw::KeyCode> keys;
  keys.press(fw::KeyCode::KeyW);
  keys.press(fw::KeyCode::KeyD);
  fw::ButtonInput<fw::MouseButton> mouse;
  fw::Gamepad pad;
  pad.analog.set(fw::GamepadAxis::of(fw::GamepadAxisKind::LeftStickY), 0.6f);
  const GamepadView pads[] = {{fw::Entity::from_raw(2, 1), &pad}};
  const WindowView windows[] = {{fw::Entity::from_raw(1, 1), true, true}};
  Controls c = *Controls::make(ActionBindings::defaults());
  Controls* list[] = {&c};
  const CaptureInput in{windows, &keys, &mouse, pads, {}};
  for (auto _ : state) {
    update_controls_step(settings, suppressed, in, fw::Vec2(3.0f, -1.0f), list);
    benchmark::DoNotOptimize(c.states.begin()->second.value);
  }
}
BENCHMARK(BM_UpdateControlsDefaultSet);

}  // namespace
}  // namespace kelvo::engine::controls
