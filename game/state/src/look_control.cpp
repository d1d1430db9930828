/*
 * Turns a frame of mouse, HUD, touch and key input into camera yaw and pitch, or into a bounded
 * look offset while driving. look_control gathers the inputs, lets pointer_look choose the pointer
 * source, then adds touch and rate movement into one vector w, whose x is subtracted from the yaw
 * and whose y is subtracted from the pitch. New touches must be claimed before the claimed ones
 * are followed. What has to outlive the frame sits in the caller's LookDrive, TouchDrive and
 * LookMemory.
 */
#include "kelvo/game/state/look_control.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
constexpr float PI = std::numbers::pi_v<float>;

const TouchPoint* find_touch(std::span<const TouchPoint> touches, std::uint64_t id) {
  for (const TouchPoint& t : touches) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Gives the same angle in [-π, π), so 3π/2 becomes -π/2. fmod keeps the sign of its input, hence
// the correction for negative remainders.
float wrap_pi(float a) {
  a = std::fmod(a + PI, TAU);
  if (a < 0.0f) a += TAU;
  return a - PI;
}

float wrap_tau(float a) {
  a = std::fmod(a, TAU);
  if (a < 0.0f) a += TAU;
  // Adding TAU to a tiny negative remainder can round to TAU itself; returning 0 then keeps the
  // range half-open.
  return a >= TAU ? 0.0f : a;
}

// The look change of this frame from the mouse and the HUD; none when
// walking is suspended.
std::optional<fw::Vec2> pointer_look(const HudView& view, fw::Vec2 mouse, fw::Vec2 hud, float dt, bool drag,
                                     LookMemory& memory) {
  if (view.walk_ui[0]) {
    memory.pending_hud_look = fw::Vec2{0.0f, 0.0f};
    return std::nullopt;
  }
  if (view.walk_ui[3]) {
    // Ease the forwarded look in over a few frames.
    const fw::Vec2 t = hud + memory.pending_hud_look;
    // At 60 frames a second this applies about 88% of the waiting look and keeps the rest. Below a
    // length of 1e-5 the remainder is applied whole, so the pending look reaches exactly zero.
    const fw::Vec2 w = t.dot(t) >= 1e-10f ? t * (1.0f - std::exp(-dt / 0.008f)) : t;
    memory.pending_hud_look = t - w;
    return w;
  }
  memory.pending_hud_look = fw::Vec2{0.0f, 0.0f};
  return drag ? mouse : fw::Vec2{0.0f, 0.0f};
}

void take_new_touches(std::span<const TouchPoint> began, bool touch_look, float width, TouchDrive& touch) {
  for (const TouchPoint& t : began) {
    // A touch on the left half takes the stick if it is free; otherwise it falls through to
    // looking, wherever it landed. With both roles taken it is ignored.
    if (!touch_look && t.position.x < 0.5f * width && !touch.move_present) {
      touch.move_present = true;
      touch.move_id = t.id;
      touch.move_start = t.position;
    } else if (!touch.look_present) {
      touch.look_present = true;
      touch.look_id = t.id;
      touch.look_last = t.position;
    }
  }
}

void follow_move_touch(std::span<const TouchPoint> pressed, float width, TouchDrive& touch) {
  if (!touch.move_present) return;
  fw::Vec2 stick{0.0f, 0.0f};
  if (const TouchPoint* t = find_touch(pressed, touch.move_id)) {
    // The radius follows the width between about 238 and 525 pixels and is fixed outside that
    // range.
    const float r = std::clamp(0.16f * width, 38.0f, 84.0f);
    stick = fw::Vec2{(t->position.x - touch.move_start.x) / r, -(t->position.y - touch.move_start.y) / r};
    const float len = std::sqrt(stick.dot(stick));
    if (len > 1.0f) stick = stick / len;
  } else {
    touch.move_present = false;
  }
  touch.stick = stick;
}

void follow_look_touch(std::span<const TouchPoint> pressed, TouchDrive& touch, fw::Vec2& w) {
  if (!touch.look_present) return;
  if (const TouchPoint* t = find_touch(pressed, touch.look_id)) {
    // Adds the movement since the last frame, so look_last must advance here or the same movement
    // would count again.
    w += (t->position - touch.look_last) * 0.004f;
    touch.look_last = t->position;
  } else {
    touch.look_present = false;
  }
}

}  // namespace

void look_control(const LookInput& in, engine::controls::Controls& controls, LookDrive& drive, TouchDrive& touch,
                  LookMemory& memory) {
  const float dt = in.dt;
  // Caps timed turning, so that a long frame cannot swing the camera far. Pointer easing uses the
  // uncapped dt.
  const float g = std::min(dt, 0.06f);

  // 1. Inputs of the frame; the HUD's look is taken in one locked step so
  //    nothing it adds between frames is lost.
  const fw::Vec2 mouse = controls.take_axis("look_delta");
  const MouseLook h = MOUSE_LOOK.replace(MouseLook{0.0f, 0.0f});
  const HudView view = HUD_VIEW.get();
  const bool survival = SURVIVAL_MODE.get();

  // 2. Pointer look.
  const std::optional<fw::Vec2> pointer =
      pointer_look(view, mouse, fw::Vec2{h[0], h[1]}, dt, controls.action("drag").active, memory);
  // This return comes before take_press below, so a headlamps press made while walking is
  // suspended stays waiting.
  if (!pointer) {
    touch.move_present = false;
    touch.look_present = false;
    touch.heading_latched = false;
    touch.stick = fw::Vec2{0.0f, 0.0f};
    return;
  }
  fw::Vec2 w = *pointer;
  const bool hud_forwards = view.walk_ui[3];
  const bool touch_look = view.walk_ui[4];

  // 3.-6. Touches.
  const float scale = in.scale_factor_override.value_or(in.scale_factor);
  const float width = std::max(in.physical_width / scale, 1.0f);
  take_new_touches(in.touches_began, touch_look, width, touch);
  follow_move_touch(in.touches_pressed, width, touch);
  follow_look_touch(in.touches_pressed, touch, w);

  // 7. Rate input: full deflection turns 1.7 radians a second.
  fw::Vec2 rate;
  if (touch_look) {
    rate = fw::Vec2{(in.keys.key_x ? 1.0f : 0.0f) - (in.keys.key_z ? 1.0f : 0.0f),
                    (in.keys.key_r ? 1.0f : 0.0f) - (in.keys.key_f ? 1.0f : 0.0f)};
    if (drive.driving || in.weapon_state == 1 || survival) rate = fw::Vec2{0.0f, 0.0f};
  } else {
    rate = controls.action("look_rate").value;
  }
  drive.look_rate = rate;
  w += rate * (1.7f * g);

  // 8. Turn toward the HUD's walk direction.
  const fw::Vec2 s{view.walk_x, view.walk_z};
  if (drive.driving || in.weapon_state != 0 || survival || in.wardrobe_view_mode == 2 || view.map_zoom != 0.0f ||
      s.dot(s) <= 0.001f) {
    touch.heading_latched = false;
  } else {
    // The heading is latched when walking starts and then moves with the player's own look.
    // Measured from the current yaw instead, the error would never shrink and the camera would
    // keep spinning.
    float p = touch.heading_latched ? touch.heading : drive.camera_yaw;
    touch.heading_latched = true;
    p = p - w.x;
    touch.heading = p;
    if (!touch.look_present && w.dot(w) < 1e-6f && !hud_forwards) {
      const float a = std::atan2(s.x, s.y);
      const float e = wrap_pi(p - a - drive.camera_yaw);
      const float step = std::clamp((1.0f - std::exp(-4.2f * g)) * e, -2.8f * g, 2.8f * g);
      drive.camera_yaw = drive.camera_yaw + step;
    }
  }

  // 9. Yaw, or the in-vehicle look offset that drifts back to straight ahead.
  if (drive.driving) {
    drive.look_offset = std::clamp(drive.look_offset - w.x, -1.35f, 1.35f);
    // Drifts back while there is no sideways look, keeping about 94% of the offset per frame at 60
    // frames a second.
    if (std::fabs(w.x) < 1e-4f) drive.look_offset *= std::exp(-3.4f * g);
  } else {
    drive.camera_yaw = wrap_tau(drive.camera_yaw - w.x);
  }

  // 10. Pitch.
  const float upper = (drive.driving || in.weapon_state == 1 || in.wardrobe_view_mode == 2) ? 0.6f : 1.48f;
  // A lower upper limit acts at once: a pitch of 1.2 drops to 0.6 on the first driving frame.
  drive.camera_pitch = std::clamp(drive.camera_pitch - w.y, -0.75f, upper);

  // 11. Headlamps.
  if (controls.take_press("headlamps")) {
    drive.headlamps = !drive.headlamps;
    drive.after_headlamps = 0;
  }
}

}  // namespace kelvo::game
