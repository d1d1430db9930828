#pragma once
// The pooled street lights: 14 spot lights that stand in for the lamps
// nearest the camera, ahead of it first, fading out of one lamp and into
// the next. Only the budget's worth are lit (4 on Eco or a render scale
// below 0.8, 7 Balanced, 10 Power, 14 Ultra).
//
// Cost: a selection scores the lamps of the 4 x 4 or 5 x 5 cells within
// 88 units and happens only when lamps switch on or off, the budget
// changes, or the camera moves 0.75 units or turns noticeably; other frames
// only fade. No allocation in a steady frame. Lights are written only when
// a value changes.
//
// A lamp without a usable aim shines straight down; an aim along the
// world's +z (the usual up vector of the turn) is turned with +y as up, so
// no pooled light ever gets an undefined rotation.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scene_look/street_fixtures.hpp"
#include "kelvo/game/state/weather.hpp"

namespace kelvo::game::street_lights {

inline constexpr float LAMP_REACH = 88.0f;  // units, horizontal

struct LampLook {
  fw::Color colour;
  float intensity;
  float range;
  float outer_angle;  // radians; the inner angle is 0.47 of it
};
// Kinds 0..4; any other kind looks like kind 1.
const LampLook& lamp_look(std::uint8_t kind) noexcept;

// The lit budget for the controller's applied settings.
std::uint8_t street_light_budget(const engine::QualitySettings& applied) noexcept;

// Where a pooled light stands and how it points for a lamp: 0.08 units
// along the aim from the head, shining along the aim (down without one).
fw::Transform lamp_light_transform(const LampRecord& lamp) noexcept;

struct LampSlot {
  std::optional<LampRecord> current;
  std::optional<LampRecord> pending;
  float fade = 0.0f;  // 0..1
};

struct Candidate {
  float score;
  std::uint32_t order;  // visiting order, for stable ties
  const LampRecord* lamp;
};

// The system's memory between frames; starts empty.
struct StreetLightState {
  bool level_set = false;
  float level = 0.0f;  // smoothed artificial light level
  bool selected = false;
  float camera_x = 0.0f, camera_z = 0.0f, forward_x = 0.0f, forward_z = 0.0f;
  bool lamps_on = false;
  std::uint8_t budget = 0;
  std::array<LampSlot, STREET_LIGHT_COUNT> slots{};
  std::vector<Candidate> scratch;  // reused by every selection
};

struct StreetLightInputs {
  float target_level = 0.0f;  // artificial light level of the weather
  float frame_secs = 0.0f;
  std::uint8_t budget = 7;
  fw::Vec3 camera{};
  fw::Vec3 forward{0.0f, 0.0f, -1.0f};  // only x and z count
};

// What a pooled light shows after the frame.
struct SlotLight {
  bool visible = false;
  float intensity = 0.0f;
  bool placed = false;  // a lamp became current this frame: the fields below are new
  fw::Transform transform;
  fw::Color colour = fw::Color::WHITE;
  float range = 20.0f;
  float outer_angle = 0.0f;
  float inner_angle = 0.0f;
};

// One frame: gate, selection, slot assignment and fades. Returns true when
// a selection ran.
bool step_street_lights(StreetLightState& state, const StreetLampIndex& index, const StreetLightInputs& in,
                        std::array<SlotLight, STREET_LIGHT_COUNT>& out);

// The B lowest-scoring lamps within reach, lowest first (also used by the
// benchmark against a scan of every lamp).
void select_lamps(const StreetLampIndex& index, const StreetLightInputs& in, const std::array<LampSlot, STREET_LIGHT_COUNT>& slots,
                  std::vector<Candidate>& chosen);

// Every frame; skipped while there is not exactly one GameCamera or no
// lamp index.
void update_street_lights(
    fw::Option<fw::Res<StreetLampIndex>> index, fw::Res<Weather> weather,
    fw::Res<engine::DynamicQualityController> controller, fw::Res<fw::Time<>> time,
    fw::Query<const fw::GlobalTransform&, fw::With<GameCamera>> cameras,
    fw::Query<std::tuple<const StreetLight&, fw::Mut<fw::SpotLight>, fw::Mut<fw::Transform>, fw::Mut<fw::Visibility>>> lights,
    fw::Local<StreetLightState> state);

}  // namespace kelvo::game::street_lights
