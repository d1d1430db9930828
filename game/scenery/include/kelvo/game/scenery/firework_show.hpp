#pragma once
// The nightly firework show over the town-hall square, 23:00 to 23:30
// town-hall time. It keeps no state between frames: each frame works out
// from the town-hall time alone which shells of the score are rising or
// bursting, rebuilds the spark mesh from scratch and places up to three
// point lights. The day index seeds every variation, so machines whose
// clocks agree show the same rockets and each night differs from the last.
//
//   FireworkScratch scratch;   // reused frame to frame (no steady-state allocation)
//   const ShowFrame frame = plan_show_frame(score, town_hall_time(ms), settings, scratch);
//   // frame.visibility, frame.lights; scratch.buffers holds the vertices
//
// Cost: at most the cues of the cycles that meet a 7.2 s window, and at
// most 14,400 vertices (2,400 streaks) a frame; nothing beyond the score's
// visibility range. The shell list and vertex buffers keep their storage;
// only the copies handed to the mesh allocate.
//
// The score must satisfy score_fault() (show_score.hpp): the scheduling
// divides by the cycle and the pad and palette counts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/asset/assets.hpp"
#include "fw/color/color.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/core/quality_profile.hpp"
#include "kelvo/game/records/firework_score.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/game/scenery/clock_fixtures.hpp"
#include "kelvo/game/scenery/town_hall_time.hpp"
#include "kelvo/game/state/graphics_options.hpp"
#include "kelvo/game/state/weather.hpp"

namespace kelvo::game::shahrdari {

inline constexpr std::uint32_t GOLDEN = 0x9E3779B9u;
inline constexpr float SHOW_CENTRE_X = 0.0f, SHOW_CENTRE_Z = -19.0f;
inline constexpr float LAUNCH_HEIGHT = 1.6f;
inline constexpr std::uint32_t WINDOW_MS = 7200;       // no shell lives longer after its launch
inline constexpr std::uint32_t CYCLE_LEAD_MS = 4060;   // a cycle launches at most this much before its start
inline constexpr std::uint32_t QUIET_LEAD_MS = 12000;  // the sparks turn visible this long before the start
inline constexpr std::uint32_t FINALE_CYCLE = 128;
inline constexpr std::size_t MAX_SPARK_VERTICES = 14400;  // 2,400 streaks
inline constexpr std::size_t FIREWORK_LIGHT_COUNT = 3;
inline constexpr float LIGHT_REACH = 265.0f;  // no show lights from this far from the centre
inline constexpr float GLINT_REACH = 75.0f;   // no surface glints from this far

// The lowbias32 integer hash (32-bit wrapping).
constexpr std::uint32_t lowbias32(std::uint32_t x) noexcept {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// One scheduled rocket, rebuilt every frame.
struct FireworkShell {
  std::uint64_t palette = 0;  // below the score's palette count
  std::uint32_t launch_ms = 0;  // ms of the day
  std::uint32_t burst_ms = 0;   // ms of the day
  fw::Vec3 start{};
  fw::Vec3 burst{};
  float radius = 0.0f;
  std::uint8_t kind = 0;
  friend bool operator==(const FireworkShell&, const FireworkShell&) = default;
};

struct ScheduleContext {
  std::uint32_t day = 0;
  const Score* score = nullptr;
  std::uint32_t repeat_end_ms = 0;  // showStart + repeatUntil: the cycles' launch limit
  std::uint32_t window_start_ms = 0;  // now - 7200, or 0
  std::uint32_t now_ms = 0;
};

// Appends the shells of one cue list: cycle `cycle` based at `base_ms`, or
// the finale (`finale` true, cycle 128, based at showStart).
void schedule_cues(const ScheduleContext& context, std::span<const Cue> cues, std::uint32_t cycle,
                   std::uint32_t base_ms, bool finale, std::vector<FireworkShell>& shells);

// The frame's shells at this time, sorted by launch (stable); empty outside
// the show. `shells` is cleared first.
void collect_shells(const Score& score, TownHallTime time, std::vector<FireworkShell>& shells);

// The frame's vertices: three lists of equal length, at most 14,400.
struct SparkBuffers {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec4> colours;
  std::vector<fw::Vec2> uvs;
  fw::Vec3 camera{};
  float pull = 1.0f;        // K: every vertex is pulled towards the camera by this factor
  float brightness = 1.0f;  // beta
  void clear() noexcept {
    positions.clear();
    colours.clear();
    uvs.clear();
  }
};

// Appends one tapered ribbon from `tail` to `head` (six vertices), facing
// the camera or, when `flat`, lying level. Skipped when the intensity is
// below 0.016 or the buffers are full.
void push_streak(SparkBuffers& buffers, fw::Vec3 tail, fw::Vec3 head, float width, const fw::LinearRgba& colour,
                 float intensity, bool flat);

// What the show reads of the scene each frame.
struct ShowSettings {
  fw::Vec3 camera{};
  Weather weather = Weather::Daylight;
  std::uint16_t view_range = 500;  // metres
  bool reflections = false;
  engine::QualityProfile tier = engine::QualityProfile::Balanced;
  bool soft = false;  // steady fireworks: slower fade, no flicker, dimmer flashes and lights
};

struct LightPlacement {
  fw::LinearRgba colour{};
  float intensity = 0.0f;
  fw::Vec3 translation{};
  friend bool operator==(const LightPlacement&, const LightPlacement&) = default;
};

// The system's memory: storage reused from frame to frame.
struct FireworkScratch {
  std::vector<FireworkShell> shells;
  SparkBuffers buffers;
};

struct ShowFrame {
  fw::Visibility visibility = fw::Visibility::Hidden;
  bool reset_mesh = false;  // give the mesh one degenerate triangle
  bool upload = false;      // hand scratch.buffers to the mesh
  std::array<std::optional<LightPlacement>, FIREWORK_LIGHT_COUNT> lights{};  // none: dark
};

// One frame of the show, without the world.
ShowFrame plan_show_frame(const Score& score, TownHallTime time, const ShowSettings& settings,
                          FireworkScratch& scratch);

// Every frame; skips the frame unless exactly one game camera and one
// sparks entity exist.
void update_fireworks(
    fw::Option<fw::Res<WallClock>> clock, fw::Res<Score> score, fw::Res<graphics::SceneGraphics> graphics,
    fw::Option<fw::Res<graphics::GraphicsOverrides>> overrides, fw::Res<Weather> weather,
    fw::Query<const fw::Transform&, fw::With<GameCamera>> cameras,
    fw::Query<std::tuple<fw::Mut<fw::Visibility>, const fw::Mesh3d&>, fw::With<FireworkSparks>> sparks,
    fw::Query<std::tuple<const FireworkLight&, fw::Mut<fw::PointLight>, fw::Mut<fw::Transform>>, fw::Without<GameCamera>>
        lights,
    fw::ResMut<fw::Assets<fw::Mesh>> meshes, fw::Local<FireworkScratch> scratch);

}  // namespace kelvo::game::shahrdari
