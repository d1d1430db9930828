#pragma once
// Lit windows that cast real light onto the street at night. The city has
// far more lit windows than the renderer can light, so six pooled point
// lights move to the windows nearest the view focus: slot 0 the nearest,
// slot 1 the next, and so on.
//
// Cost: a search visits every site but keeps only those within 32 units;
// it runs at most four times a second on the real clock, plus at once on
// a changed weather preset or quality controller. Lights are written only
// when a value changes, so a quiet frame marks nothing.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "fw/color/color.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec3.hpp"
#include "fw/scene/light.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/state/view_focus.hpp"

namespace kelvo::game::windows {

inline constexpr std::uint8_t WINDOW_LIGHT_COUNT = 6;
inline constexpr float WINDOW_REACH = 32.0f;  // units; farther windows are never lit

// One lit window.
struct WindowSite {
  fw::Vec3 position{};  // world space
  float warmth = 0.0f;  // tints the light from white towards amber
  float size = 0.0f;    // 1 or more: a large window
  friend bool operator==(const WindowSite&, const WindowSite&) = default;
};

// Resource: every lit window in catalog order; never changed once inserted.
struct WindowSites {
  std::vector<WindowSite> sites;
};

// Component of a pooled light: 0 shows the nearest window.
struct WindowLight {
  std::uint8_t slot = 0;
};

// What one slot shows; none: dark.
struct WindowPlacement {
  fw::Vec3 position{};
  fw::Color colour = fw::Color::WHITE;
  float intensity = 0.0f;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};
using WindowPlan = std::array<std::optional<WindowPlacement>, WINDOW_LIGHT_COUNT>;

// The six slots for a focus, an artificial light level and a quality tier
// (only power and ultra light windows).
WindowPlan plan_window_lights(const std::vector<WindowSite>& sites, const fw::Vec3& focus, float level,
                              std::uint8_t tier);

// The pooled light as it starts: white, dark, range 6.5, no shadows.
fw::PointLight window_point_light();

// Queues the site list and the six pooled lights (slots 0..5 in order).
void spawn_window_lights(fw::Commands& commands, std::vector<WindowSite> sites);

// The system's own memory: when the next search is due (real seconds).
struct WindowLightClock {
  double next_update = 0.0;
};

// Every frame.
void place_window_lights(fw::Option<fw::Res<fw::Time<fw::Real>>> clock, fw::Res<Weather> weather,
                         fw::Res<engine::DynamicQualityController> controller, fw::Option<fw::Res<ViewFocus>> focus,
                         fw::Option<fw::Res<WindowSites>> sites,
                         fw::Query<std::tuple<const WindowLight&, fw::Mut<fw::Transform>, fw::Mut<fw::PointLight>>> lights,
                         fw::Local<WindowLightClock> memory);

}  // namespace kelvo::game::windows
