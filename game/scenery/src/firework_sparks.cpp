// The show's picture for one frame: streaks of rising rockets, flashes,
// stars and glints, and the lights of the first bursting shells.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kelvo/game/scenery/firework_show.hpp"

namespace kelvo::game::shahrdari {
namespace {

constexpr float MIN_INTENSITY = 0.016f;
constexpr float GOLDEN_ANGLE = 2.3999631f;
constexpr float GLINT_X = 0.7f, GLINT_Y = 0.82f, GLINT_Z = -18.4f;

struct Look {
  float decay;       // k: how fast a burst's light and flash fade, per second
  float light_base;  // L
  float flash;       // m
};
// The steady look is dimmer and fades more slowly, so a burst changes the brightness less
// abruptly: after 0.1 s its fade is 0.66 against 0.46.
constexpr Look STEADY_LOOK{4.1f, 1'100'000.0f, 1.4f};
constexpr Look LIVELY_LOOK{7.7f, 5'300'000.0f, 5.4f};

// gravity multiplies the squared time directly, speed scales the shell's radius to the final
// reach, drag is per second, and lag is how many seconds a streak's tail trails its head.
struct StarMotion {
  float gravity, speed, drag, lag;
};

// The unit-free horizontal direction from `from` to `to`; zero when they
// stand on one vertical line.
fw::Vec3 horizontal_direction(fw::Vec3 from, fw::Vec3 to) {
  return fw::Vec3{to.x - from.x, 0.0f, to.z - from.z}.normalize_or_zero();
}

float clamp01(double v) { return static_cast<float>(std::clamp(v, 0.0, 1.0)); }

// q runs from 0 at launch to 1 at the burst. Sideways the rocket moves evenly while its climb
// slows down: at q = 0.5 it has 0.5 * 1.275 = 0.64 of the height.
fw::Vec3 rocket_path(const FireworkShell& shell, float q) {
  const fw::Vec3& s = shell.start;
  const fw::Vec3& b = shell.burst;
  return {s.x + (b.x - s.x) * q, LAUNCH_HEIGHT + (b.y - LAUNCH_HEIGHT) * q * (1.55f - 0.55f * q),
          s.z + (b.z - s.z) * q};
}

void draw_rocket(SparkBuffers& buffers, const FireworkShell& shell, double tod, const fw::LinearRgba& colour) {
  // A shell always flies for at least 1,132 ms; a zero flight could come
  // only from a wrapped burst time.
  const double flight = static_cast<double>(shell.burst_ms - shell.launch_ms);
  const double since = tod - shell.launch_ms;
  const float q = flight > 0.0 ? clamp01(since / flight) : 1.0f;
  // The tail is where the rocket was 240 ms ago; clamping holds it at the pad until then, so the
  // streak grows out of the launch point.
  const float q_tail = flight > 0.0 ? clamp01((since - 240.0) / flight) : 1.0f;
  push_streak(buffers, rocket_path(shell, q_tail), rocket_path(shell, q), 0.82f, colour, 2.0f, false);
}

void draw_flash(SparkBuffers& buffers, const FireworkShell& shell, float age, float fade, const Look& look,
                const fw::LinearRgba& colour) {
  const fw::Vec3& q = shell.burst;
  // Half the length of each bar of the cross; for radius 44 it grows from 3.4 at the burst to 8.4
  // after half a second.
  const float f = (10.0f * age + 3.4f) * shell.radius / 44.0f;
  const fw::Vec3 n = horizontal_direction(buffers.camera, q);
  const fw::Vec3 u{-n.z, 0.0f, n.x};
  const float intensity = fade * look.flash;
  push_streak(buffers, q - fw::Vec3{0.0f, f, 0.0f}, q + fw::Vec3{0.0f, f, 0.0f}, 0.45f * f, colour, intensity, false);
  push_streak(buffers, q - u * f, q + u * f, 0.45f * f, colour, intensity, false);
}

StarMotion star_motion(std::uint8_t kind) {
  switch (kind) {
    case 2: return {6.6f, 1.53f, 0.51f, 0.68f};
    case 4: return {3.8f, 1.26f, 0.85f, 0.16f};
    default: return {3.8f, 1.26f, 0.85f, 0.4f};
  }
}

fw::Vec3 star_direction(std::uint8_t kind, std::uint32_t k, std::uint32_t count, float size, const fw::Vec3& burst) {
  // Equal steps in height, from 1 - 1/count down to its negative, cover a sphere evenly together
  // with the golden angle. With 75 stars the first value is 0.987; the poles are never reached, so
  // the root for ring stays real.
  const float lat = 1.0f - static_cast<float>(2 * k + 1) / static_cast<float>(count);
  const float kf = static_cast<float>(k);
  switch (kind) {
    case 1: {  // circle
      // The factors 0.68 and 0.73 together have a length of about 1, so this is nearly a true
      // circle, tilted by about 43 degrees.
      const float t = 2.0f * std::numbers::pi_v<float> * kf / static_cast<float>(count);
      return fw::Vec3{std::cos(t), 0.04f * lat + 0.68f * std::sin(t), 0.73f * std::sin(t)} * size;
    }
    case 3: {  // twelve spokes
      const float t = 0.13f * lat + 2.0f * std::numbers::pi_v<float> * static_cast<float>(k % 12) / 12.0f +
                      0.16f * burst.z;
      return fw::Vec3{std::cos(t), 0.23f * lat + 0.29f, std::sin(t)} * size;
    }
    default: break;
  }
  const float t = GOLDEN_ANGLE * kf + 0.15f * burst.x;
  const float ring = std::sqrt(1.0f - lat * lat);
  switch (kind) {
    case 4: {  // glitter
      // Lengths from 0.35 to 1.06 fill the inside of the ball and not just its surface; size is
      // not used here.
      const float m = static_cast<float>(k % 11) * 0.071f + 0.35f;
      return fw::Vec3{ring * std::cos(t), lat, ring * std::sin(t)} * m;
    }
    case 2:  // wide sphere
      return fw::Vec3{ring * std::cos(t), 0.82f * lat, ring * std::sin(t)} * size;
    default:  // sphere, and any other kind
      return fw::Vec3{ring * std::cos(t), lat, ring * std::sin(t)} * size;
  }
}

void draw_stars(SparkBuffers& buffers, const FireworkShell& shell, float age, float distance,
                const ShowSettings& settings, const std::array<fw::LinearRgba, 3>& palette) {
  const std::uint32_t base = settings.tier >= engine::QualityProfile::Power ? 106u : 75u;
  const std::uint32_t count = base + (shell.kind == 2 ? 24u : 0u);
  const StarMotion motion = star_motion(shell.kind);
  const bool flicker = shell.kind == 4 && !settings.soft;
  const fw::Vec3& q = shell.burst;
  const float reach = shell.radius * motion.speed;
  const float rise = std::min(1.0f, std::max(0.0f, 20.0f * age));
  // A closed form of the time since the burst, so no star needs stored state. The reach is
  // approached but not passed: with drag 0.85 a star has 1 - exp(-0.85) = 57 % of it after one
  // second.
  auto position = [&](const fw::Vec3& dir, float tau) {
    return q + fw::Vec3{0.85f * tau, -motion.gravity * tau * tau, -0.44f * tau} +
           dir * ((1.0f - std::exp(-motion.drag * tau)) * reach);
  };
  for (std::uint32_t k = 0; k < count; ++k) {
    const float life = (static_cast<float>((41 * k) % 101) * 0.003f + 0.7f) * 4.34f;
    // This also keeps 1 - age / life positive for the power further down.
    if (!(age < life)) continue;
    const float size = static_cast<float>((19 + 73 * k) % 97) / 355.0f + 0.74f;
    const fw::Vec3 dir = star_direction(shell.kind, k, count, size, q);
    // The lower bound grows with distance, so far stars keep a minimum apparent width; at 1000
    // units it is 0.72.
    const float width =
        std::max((static_cast<float>(k % 5) * 0.088f + 0.27f) * shell.radius / 42.0f, 0.00072f * distance);
    const float twinkle =
        flicker ? 0.61f + 0.39f * std::sin(2.43f * static_cast<float>(k) + 34.0f * age) : 1.0f;
    const float intensity = std::pow(1.0f - age / life, 1.38f) * 3.25f * rise * twinkle;
    push_streak(buffers, position(dir, std::max(0.0f, age - motion.lag)), position(dir, std::max(0.0f, age)), width,
                palette[k % 3], intensity, false);
  }
}

void draw_glints(SparkBuffers& buffers, const FireworkShell& shell, float age,
                 const std::array<fw::LinearRgba, 3>& palette) {
  const fw::Vec3 n = fw::Vec3{GLINT_X - buffers.camera.x, 0.0f, GLINT_Z - buffers.camera.z}.normalize_or_zero();
  const fw::Vec3 u{-n.z, 0.0f, n.x};
  const float base = shell.radius * std::min(1.0f, 14.0f * age) * std::exp(-2.9f * age) / 44.0f;
  for (std::uint32_t l = 0; l < 22; ++l) {
    const float lf = static_cast<float>(l);
    const float t = GOLDEN_ANGLE * lf + 0.12f * shell.burst.x;
    // The square root spreads the 22 glints evenly over a disc: rho runs from 0.74 to 4.84.
    const float rho = 4.9f * std::sqrt((lf + 0.5f) / 22.0f);
    const float wave = std::sin(1.2f * lf + 9.0f * age - 2.7f * rho);
    const fw::Vec3 centre{GLINT_X + rho * std::cos(t), GLINT_Y, GLINT_Z + rho * std::sin(t)};
    const float half = (static_cast<float>(l % 5) * 0.11f + 0.4f) * (0.13f * wave + 0.87f);
    push_streak(buffers, centre - u * half, centre + u * half, static_cast<float>(l % 3) * 0.018f + 0.052f,
                palette[l % 3], (0.23f * wave + 0.41f) * base, true);
  }
}

fw::LinearRgba mix_light(const fw::LinearRgba& a, const fw::LinearRgba& b) {
  return {0.77f * a.red + 0.23f * b.red, 0.77f * a.green + 0.23f * b.green, 0.77f * a.blue + 0.23f * b.blue,
          0.77f * a.alpha + 0.23f * b.alpha};
}

float weather_brightness(Weather weather) {
  switch (weather) {
    case Weather::Rain: return 0.73f;
    case Weather::AfterRain: return 0.8461f;
    case Weather::Daylight:
    case Weather::Sunrise:
    case Weather::Sunset:
    case Weather::Haze:
    case Weather::Night: break;
  }
  return 1.0f;
}

void draw_shells(const Score& score, double tod, const ShowSettings& settings, float distance,
                 FireworkScratch& scratch, ShowFrame& frame) {
  SparkBuffers& buffers = scratch.buffers;
  buffers.clear();
  // Full size at the first drawn frame (about 0.5 MB), so no later frame
  // grows the buffers.
  buffers.positions.reserve(MAX_SPARK_VERTICES);
  buffers.colours.reserve(MAX_SPARK_VERTICES);
  buffers.uvs.reserve(MAX_SPARK_VERTICES);
  buffers.camera = settings.camera;
  const float lift = settings.camera.y - 180.0f;
  // Scaling about the camera changes depth but not the place or size on screen. With view range
  // 500 and a camera at height 180, 1000 units away, the factor is 0.4, which brings the show to
  // 400 units; it never exceeds 1.
  buffers.pull = std::min(1.0f, 0.8f * static_cast<float>(settings.view_range) /
                                    std::sqrt(distance * distance + lift * lift));
  const float reach = distance / score.visibility_range;
  // Falls with the square of the distance: the second factor is 0.83 at half the range and nears
  // 0.33 at its edge.
  buffers.brightness = weather_brightness(settings.weather) * (1.0f - 0.67f * reach * reach);
  const Look& look = settings.soft ? STEADY_LOOK : LIVELY_LOOK;
  std::size_t lit = 0;
  for (const FireworkShell& shell : scratch.shells) {
    const auto& palette = score.linear_palettes[static_cast<std::size_t>(shell.palette)];
    // Subtracted in double: late in the day a float holds milliseconds only in steps of 8, and the
    // motion would stutter.
    const float age = static_cast<float>((tod - shell.burst_ms) / 1000.0);
    if (age < 0.0f) {
      draw_rocket(buffers, shell, tod, palette[1]);
      continue;
    }
    const float fade = std::exp(-look.decay * age);
    // fade drops below 0.018 after about 0.52 s in the lively look and 0.98 s in the steady one,
    // which leaves the slot to another shell. Shells come sorted by launch, so the earliest ones
    // win.
    if (distance < LIGHT_REACH && fade > 0.018f && lit < FIREWORK_LIGHT_COUNT) {
      const fw::Vec3& q = shell.burst;
      // The light sits much lower than the burst, within its 190-unit range of the ground: a burst
      // at height 200 gives 0.09 * 200 + 34 = 52.
      frame.lights[lit] = LightPlacement{.colour = mix_light(palette[0], palette[1]),
                                         .intensity = look.light_base * fade * shell.radius / 46.0f,
                                         .translation = {0.68f * q.x, 0.09f * q.y + 34.0f, q.z}};
      ++lit;
    }
    if (age < 0.62f) draw_flash(buffers, shell, age, fade, look, palette[1]);
    draw_stars(buffers, shell, age, distance, settings, palette);
    if (age < 1.7f && distance < GLINT_REACH && settings.reflections) draw_glints(buffers, shell, age, palette);
  }
}

}  // namespace

void push_streak(SparkBuffers& buffers, fw::Vec3 tail, fw::Vec3 head, float width, const fw::LinearRgba& colour,
                 float intensity, bool flat) {
  // A full buffer drops the streak whole. All three buffers grow by six entries per streak, so
  // they stay equally long.
  if (intensity < MIN_INTENSITY || buffers.positions.size() > MAX_SPARK_VERTICES - 1) return;
  const fw::Vec3 view = (buffers.camera - head).normalize_or_zero();
  const fw::Vec3 up = flat ? fw::Vec3{0.0f, 1.0f, 0.0f} : view;
  // The fallback covers a streak without length or one pointing straight at the camera, where the
  // cross product is zero.
  const fw::Vec3 side = (head - tail).cross(up).normalize_or(fw::Vec3{1.0f, 0.0f, 0.0f}) * width;
  // Runs along the streak as seen from the camera and lengthens both ends, so that even a streak
  // without length still covers an area.
  const fw::Vec3 lead = flat ? fw::Vec3{} : view.cross(side).normalize_or_zero() * (0.36f * width);
  const fw::Vec3 p0 = tail - side * 0.26f - lead;
  const fw::Vec3 p1 = tail + side * 0.26f - lead;
  const fw::Vec3 p2 = head + side + lead;
  const fw::Vec3 p3 = head - side + lead;
  const float k = buffers.pull;
  const fw::Vec3& cam = buffers.camera;
  for (const fw::Vec3& p : {p0, p1, p2, p0, p2, p3}) buffers.positions.push_back(cam + (p - cam) * k);
  const float scale = intensity * buffers.brightness;
  const fw::Vec4 c{colour.red * scale, colour.green * scale, colour.blue * scale, 1.0f};
  buffers.colours.insert(buffers.colours.end(), 6, c);
  // v is 1 at the tail, the bottom row of the spark texture, so the streak is brightest shortly
  // behind its head.
  for (const fw::Vec2& uv : {fw::Vec2{0, 1}, fw::Vec2{1, 1}, fw::Vec2{1, 0}, fw::Vec2{0, 1}, fw::Vec2{1, 0},
                             fw::Vec2{0, 0}})
    buffers.uvs.push_back(uv);
}

// Decides what one frame shows but writes only to scratch; update_fireworks carries the result
// over to the scene.
ShowFrame plan_show_frame(const Score& score, TownHallTime time, const ShowSettings& settings,
                          FireworkScratch& scratch) {
  ShowFrame frame;
  const float dz = settings.camera.z - SHOW_CENTRE_Z;
  const float dx = settings.camera.x - SHOW_CENTRE_X;
  const float distance = std::sqrt(dx * dx + dz * dz);
  if (!(distance < score.visibility_range)) return frame;  // hidden, lights dark
  collect_shells(score, time, scratch.shells);
  if (!scratch.shells.empty()) {
    draw_shells(score, time.time_of_day_ms, settings, distance, scratch, frame);
    frame.visibility = scratch.buffers.positions.empty() ? fw::Visibility::Hidden : fw::Visibility::Visible;
    frame.upload = true;
    return frame;
  }
  // Quiet: from twelve seconds before the start (and at the start instant
  // itself) the sparks are visible with an empty mesh, so drawing them is
  // ready when the first rocket rises.
  const double lead = static_cast<double>(score.show_start_ms) - time.time_of_day_ms;
  if (lead >= 0.0 && lead <= QUIET_LEAD_MS) {
    frame.visibility = fw::Visibility::Visible;
    // True only while streaks of an earlier frame are left, so the mesh is reset once and not on
    // every quiet frame.
    if (!scratch.buffers.positions.empty()) {
      frame.reset_mesh = true;
      scratch.buffers.clear();
    }
  }
  return frame;
}

}  // namespace kelvo::game::shahrdari
