/*
 * Turns a progress value x and a weapon index into a reload pose, by multiplying smooth ramps up
 * and down so that the pose starts and ends at rest. It keeps no state.
 */
#include "kelvo/game/weapons/reload_pose.hpp"

#include <algorithm>

namespace kelvo::game::combat_pose {
namespace {

float clamp01(float t) { return std::min(std::max(t, 0.0f), 1.0f); }
float smooth(float t) {
  const float c = clamp01(t);
  return c * c * (3.0f - 2.0f * c);
}

struct Column {
  float b, d, c;
};

Column column(std::uint8_t weapon) {
  switch (weapon) {
    case 0:
    case 2:
    case 3: return {-0.101f, -0.135f, 0.058f};
    case 6: return {-0.14f, 0.129f, 0.048f};
    default: return {-0.096f, -0.158f, 0.071f};  // 1, 4, 5, 7, 8 and anything else
  }
}

}  // namespace

ReloadPose reload_pose(float x, std::uint8_t weapon) {
  ReloadPose p;
  p.phase_a = smooth(4.0f * x) * (1.0f - smooth((x - 0.78f) / 0.22f));
  p.phase_b = smooth((x - 0.07f) / 0.17f) * (1.0f - smooth((x - 0.8f) / 0.17f));
  // Rises over 0.24 to 0.49, holds at 1, and falls over 0.55 to 0.78. The hold matches in_window
  // below, so move these numbers together.
  const float r = smooth(4.0f * (x - 0.24f)) * (1.0f - smooth((x - 0.55f) / 0.23f));
  // Zero at both ends of the motion and 0.25 midway, which bends the path into an arc.
  const float f = r * (1.0f - r);
  const float k = 1.0f - 0.22f * smooth((x - 0.49f) / 0.06f);
  const float g = 0.012f * smooth((x - 0.73f) / 0.05f) * (1.0f - smooth((x - 0.78f) / 0.07f));
  const Column c = column(weapon);
  p.offset = {c.b * r * k - 0.03f * f, c.d * r * k + g, c.c * r * k + 0.061f * f};
  p.tilt = -0.22f * r;
  p.in_window = x >= 0.49f && x < 0.55f;
  return p;
}

}  // namespace kelvo::game::combat_pose
