/*
 * Turns one frame of raw input into the action states that game code reads. The capture step runs
 * first and decides which devices are live; each Controls then picks its gamepad, evaluates its
 * bindings through an Evaluator and folds the combined result into the state of each action. All
 * Controls share the same capture result, suppression sets and cleaned motion, and none of them
 * uses these up for the others. Edges come from comparing with the active flag of the previous
 * update, so the step should run exactly once per frame.
 */
#include "kelvo/engine/controls/controls_update.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::engine::controls {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Compared with a squared length, so it stands for a magnitude of about 0.001 and avoids a square
// root.
constexpr float ON_THRESHOLD_SQ = 0.000001f;

struct SourceRead {
  bool pressed = false;
  bool just_pressed = false;
};

// Per-Controls view of the frame with the device permissions resolved.
struct Evaluator {
  // Held by reference, so the frame must outlive the evaluator.
  const ControlsFrame& frame;
  bool keyboard_allowed;
  bool mouse_allowed;
  const fw::Gamepad* pad;  // the gamepad in use, or null

  // A blocked or suppressed source reads as neither pressed nor just pressed, so held and tap
  // results vanish together.
  SourceRead read(const ButtonSource& s) const {
    return std::visit(Overload{
                          [&](fw::KeyCode k) {
                            if (!keyboard_allowed || frame.keys == nullptr || frame.suppressed->keys.contains(k))
                              return SourceRead{};
                            return SourceRead{frame.keys->pressed(k), frame.keys->just_pressed(k)};
                          },
                          [&](fw::MouseButton b) {
                            if (!mouse_allowed || frame.mouse == nullptr ||
                                frame.suppressed->mouse_buttons.contains(b))
                              return SourceRead{};
                            return SourceRead{frame.mouse->pressed(b), frame.mouse->just_pressed(b)};
                          },
                          [&](fw::GamepadButton b) {
                            // No suppression check is needed here: update_one_controls leaves pad
                            // null when the gamepad is blocked or suppressed.
                            if (pad == nullptr) return SourceRead{};
                            return SourceRead{pad->pressed(b), pad->just_pressed(b)};
                          },
                      },
                      s);
  }

  float p(const ButtonSource& s) const { return read(s).pressed ? 1.0f : 0.0f; }

  float analog(fw::GamepadInput in) const {
    if (pad == nullptr) return 0.0f;
    const std::optional<float> v = pad->get(in);
    // A missing or non-finite reading counts as centred, so NaN cannot reach the dead zone
    // arithmetic.
    if (!v || !std::isfinite(*v)) return 0.0f;
    return std::clamp(*v, -1.0f, 1.0f);
  }

  BindingValue eval(const InputBinding& b) const {
    return std::visit(
        Overload{
            [&](const ButtonBinding& x) {
              const SourceRead r = read(x.source);
              return BindingValue{{r.pressed ? 1.0f : 0.0f, 0.0f}, r.just_pressed};
            },
            [&](const ChordBinding& x) {
              // An empty chord never fires, although "all pressed" would be trivially true for it.
              bool all = !x.sources.empty();
              bool any_just = false;
              for (const ButtonSource& s : x.sources) {
                const SourceRead r = read(s);
                all = all && r.pressed;
                any_just = any_just || r.just_pressed;
              }
              // The tap falls on the frame in which the last missing source goes down while the
              // others are held, so the order of pressing does not matter.
              return BindingValue{{all ? 1.0f : 0.0f, 0.0f}, all && any_just};
            },
            [&](const ButtonAxisBinding& x) { return BindingValue{{p(x.positive) - p(x.negative), 0.0f}, false}; },
            [&](const ButtonPadBinding& x) {
              // Opposite keys within one pad cancel: left and right together give 0.
              float vx = p(x.right) - p(x.left);
              float vy = p(x.up) - p(x.down);
              const float len_sq = vx * vx + vy * vy;
              // Keeps diagonals from being faster: right and up give (1, 1), which is scaled to
              // about (0.707, 0.707).
              if (len_sq > 1.0f) {
                const float len = std::sqrt(len_sq);
                vx /= len;
                vy /= len;
              }
              return BindingValue{{vx, vy}, false};
            },
            [&](const AnalogAxisBinding& x) {
              const float r = analog(x.axis);
              // The dead zone works on the magnitude, and copysign puts the direction back. With a
              // zone of 0.2, a reading of -0.6 gives -(0.4 / 0.8) = -0.5.
              float v = std::copysign(rescale_dead_zone(std::fabs(r), x.dead_zone), r);
              if (v == 0.0f) v = 0.0f;  // no negative zero from copysign
              if (x.invert) v = -v;
              return BindingValue{{v, 0.0f}, false};
            },
            [&](const AnalogStickBinding& x) {
              const float sx = analog(x.x_axis);
              float sy = analog(x.y_axis);
              if (x.invert_y) sy = -sy;
              const float m = std::sqrt(sx * sx + sy * sy);
              // Also covers a centred stick with a zero dead zone, where m is 0 and the division
              // below would fail.
              if (x.dead_zone >= m) return BindingValue{};
              // Scaling both axes by one factor keeps the direction. With a zone of 0.15, (0.6, 0)
              // gives 0.45 / 0.85, about 0.53, while a corner reading of (1, 1) comes out with
              // length 1.
              const float k = rescale_dead_zone(m, x.dead_zone) / m;
              return BindingValue{{sx * k, sy * k}, false};
            },
            [&](const AnalogButtonBinding& x) {
              // An analog button has no negative side, so readings below 0 count as released.
              const float r = std::clamp(analog(x.button), 0.0f, 1.0f);
              return BindingValue{{rescale_dead_zone(r, x.dead_zone), 0.0f}, false};
            },
            [&](const PointerMotionBinding& x) {
              if (!mouse_allowed) return BindingValue{};
              return BindingValue{{x.scale_x * frame.motion.x, x.scale_y * frame.motion.y}, false};
            },
            [&](const WheelBinding& x) {
              if (!mouse_allowed) return BindingValue{};
              return BindingValue{{x.scale_x * frame.capture->wheel.x, x.scale_y * frame.capture->wheel.y}, false};
            },
        },
        b);
  }
};

const fw::Gamepad* find_pad(std::span<const GamepadView> pads, fw::Entity e) {
  for (const GamepadView& g : pads)
    if (g.entity == e && g.gamepad != nullptr) return g.gamepad;
  return nullptr;
}

// The result is empty when a given gamepad is not connected; there is no fallback to another one.
std::optional<fw::Entity> resolve_gamepad(const Controls& c, std::span<const GamepadView> pads) {
  return std::visit(Overload{
                        [&](const GamepadGiven& g) -> std::optional<fw::Entity> {
                          if (find_pad(pads, g.gamepad) != nullptr) return g.gamepad;
                          return std::nullopt;
                        },
                        [&](const GamepadAutomatic&) -> std::optional<fw::Entity> {
                          // Automatic choice stays with the current gamepad while it is present,
                          // so connecting another does not switch players' input midway.
                          if (c.active_gamepad && find_pad(pads, *c.active_gamepad) != nullptr)
                            return c.active_gamepad;
                          std::optional<fw::Entity> best;
                          // Otherwise the lowest entity bits win, which makes the choice
                          // independent of the order of the span.
                          for (const GamepadView& g : pads)
                            if (g.gamepad != nullptr && (!best || g.entity.to_bits() < best->to_bits()))
                              best = g.entity;
                          return best;
                        },
                        [&](const NoGamepad&) -> std::optional<fw::Entity> { return std::nullopt; },
                    },
                    c.gamepad);
}

std::uint8_t saturating_inc(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

}  // namespace

// Magnitudes above 1 count as 1. The caller must keep dead_zone below 1, or the divisor is no
// longer positive.
float rescale_dead_zone(float magnitude, float dead_zone) {
  if (dead_zone >= magnitude) return 0.0f;
  return (std::min(magnitude, 1.0f) - dead_zone) / (1.0f - dead_zone);
}

void update_action_state(ActionState& s, ActionKind kind, fw::Vec2 v, bool tap) {
  const bool prev = s.active;
  // Delta actions are never active and so have no press or release edges from being held; their
  // movement goes into accumulated instead.
  const bool on = kind != ActionKind::Delta && v.x * v.x + v.y * v.y > ON_THRESHOLD_SQ;
  // A tap counts even if the button is already up again. From an inactive state, a tap with value
  // 0 sets both just_pressed and just_released, adding one press and one release while active
  // stays false.
  s.just_pressed = !prev && (on || tap);
  s.just_released = (prev || tap) && !on;
  s.active = on;
  s.value = v;
  if (s.just_pressed) s.presses = saturating_inc(s.presses);
  if (s.just_released) s.releases = saturating_inc(s.releases);
  // Each sum is cleaned again, so movement that nobody takes stops at the limit instead of growing
  // without bound.
  if (kind == ActionKind::Delta)
    s.accumulated = fw::Vec2(clean_input_value(s.accumulated.x + v.x), clean_input_value(s.accumulated.y + v.y));
}

void update_one_controls(Controls& c, const ControlsFrame& frame) {
  const CaptureResult& cap = *frame.capture;
  // Resolved even while input is inactive or blocked, so the automatic choice is remembered until
  // input returns.
  c.active_gamepad = resolve_gamepad(c, frame.gamepads);
  const fw::Gamepad* pad = nullptr;
  if (c.active_gamepad && cap.active && c.enabled && !frame.settings->block_gamepad &&
      !frame.suppressed->gamepads.contains(*c.active_gamepad))
    pad = find_pad(frame.gamepads, *c.active_gamepad);

  const Evaluator ev{frame, cap.keyboard_live && c.keyboard_enabled && c.enabled,
                     cap.mouse_live && c.mouse_enabled && c.enabled, pad};
  // Clearing comes before evaluation. When a Controls is disabled its sources read as zero, so a
  // held action still records one release this frame, which the next update clears if it is still
  // disabled.
  if (!cap.stable || !c.enabled) c.clear_pending();

  for (const auto& [name, spec] : c.bindings.actions) {
    fw::Vec2 value{};
    bool tap = false;
    for (const InputBinding& b : spec.bindings) {
      const BindingValue bv = ev.eval(b);
      tap = tap || bv.tap;
      // Movement from several bindings adds up, while the other kinds take the strongest one. For
      // example, D held with the stick at (-0.5, 0) gives (1, 0).
      if (spec.kind == ActionKind::Delta) {
        value.x += bv.value.x;
        value.y += bv.value.y;
      } else if (bv.value.x * bv.value.x + bv.value.y * bv.value.y > value.x * value.x + value.y * value.y) {
        // Strictly longer only: the first of equal candidates wins and
        // opposite inputs do not cancel.
        value = bv.value;
      }
    }
    value = fw::Vec2(clean_input_value(value.x), clean_input_value(value.y));
    auto it = c.states.find(name);
    // The binding set is a public member and can gain actions after make, so a missing state is
    // created on first use.
    if (it == c.states.end()) it = c.states.emplace(name, ActionState{}).first;
    update_action_state(it->second, spec.kind, value, tap);
  }
}

void update_controls_step(const InputCapture& settings, Suppressed& suppressed, const CaptureInput& input,
                          fw::Vec2 raw_motion, std::span<Controls* const> controls) {
  // Must precede the loop and run once, however many Controls there are, because it updates the
  // shared suppression sets.
  const CaptureResult cap = run_capture_step(settings, suppressed, input);
  // The frame points at the local capture result, so it must not be kept beyond this call.
  const ControlsFrame frame{&cap,
                            &settings,
                            &suppressed,
                            input.keys,
                            input.mouse,
                            input.gamepads,
                            fw::Vec2(clean_input_value(raw_motion.x), clean_input_value(raw_motion.y))};
  for (Controls* c : controls) update_one_controls(*c, frame);
}

}  // namespace kelvo::engine::controls
