#pragma once
// Look control: once a frame it turns mouse motion (while the drag button
// is held), the HUD's forwarded mouse look, touches and rate input (stick,
// arrow keys, or X/Z/R/F in touch-look mode) into the camera angles, keeps
// the touch walk stick, turns the camera toward the HUD's walk direction,
// and toggles the headlamps on the `headlamps` action.
//
// Angles are radians; touch positions are logical pixels. Every constant is
// a 32-bit float. Out-of-range angles are clamped or wrapped every frame,
// so nothing here can fail.

#include <cstdint>
#include <optional>
#include <span>

#include "fw/math/vec2.hpp"
#include "kelvo/engine/controls/controls.hpp"

namespace kelvo::game {

// The touch state the look system keeps (a main-world resource); the
// player controller reads its stick as walk input.
struct TouchDrive {
  bool move_present = false;
  std::uint64_t move_id = 0;
  fw::Vec2 move_start{0.0f, 0.0f};
  bool look_present = false;
  std::uint64_t look_id = 0;
  fw::Vec2 look_last{0.0f, 0.0f};
  bool heading_latched = false;
  float heading = 0.0f;
  fw::Vec2 stick{0.0f, 0.0f};  // length at most 1
  friend bool operator==(const TouchDrive&, const TouchDrive&) = default;
};

// The fields of the player's drive state that look control reads and writes.
struct LookDrive {
  float camera_yaw = 0.0f;    // kept in 0..2π
  float camera_pitch = 0.0f;  // -0.75..1.48 on foot, ..0.6 driving
  float look_offset = 0.0f;   // in-vehicle look offset, -1.35..1.35
  fw::Vec2 look_rate{0.0f, 0.0f};
  bool driving = false;
  bool headlamps = false;
  std::uint8_t after_headlamps = 0;  // cleared when the headlamps toggle
};

// What look control reads of the frame: touches, the four touch-look keys
// and the primary window, gathered by the caller from the framework's input.
struct TouchPoint {
  std::uint64_t id = 0;
  fw::Vec2 position{0.0f, 0.0f};  // logical pixels
};
struct LookKeys {
  bool key_x = false;
  bool key_z = false;
  bool key_r = false;
  bool key_f = false;
};

struct LookInput {
  float dt = 0.0f;  // seconds of the last frame
  std::span<const TouchPoint> touches_began;
  std::span<const TouchPoint> touches_pressed;
  LookKeys keys;
  float physical_width = 1180.0f;
  float scale_factor = 1.0f;
  std::optional<float> scale_factor_override;
  std::uint8_t weapon_state = 0;        // WeaponRange state byte; 0 idle
  std::uint8_t wardrobe_view_mode = 0;  // 2 = inspect
};

// Memory kept between runs.
struct LookMemory {
  fw::Vec2 pending_hud_look{0.0f, 0.0f};
};

// One frame. Takes `look_delta`'s movement, reads `drag` and `look_rate`,
// and consumes a `headlamps` press of the player's Controls; reads
// MOUSE_LOOK (replaced with zero), HUD_VIEW and SURVIVAL_MODE from the
// shared slots.
void look_control(const LookInput& in, engine::controls::Controls& controls, LookDrive& drive, TouchDrive& touch,
                  LookMemory& memory);

}  // namespace kelvo::game
