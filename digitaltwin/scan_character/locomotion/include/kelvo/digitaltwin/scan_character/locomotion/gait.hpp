#pragma once
// The walk-run-sprint base pose of a moving character: feet on a stance and
// swing cycle, a pelvis that bobs, sways and rolls, a chest that leans and
// counter-twists, legs solved to their feet and arms swinging against them.
// Driven by the smoothed speed and the gait phase; with ScanGaitClips the
// foot, body and arm values come from the authored cycles instead.

#include <array>
#include <cstddef>

#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"

namespace kelvo::digitaltwin::scan_character {

// One authored cycle, 2388 bytes of little-endian f32.
struct GaitCycleRecord {
  // bob, sway, pelvis roll, pelvis pitch, chest pitch, chest yaw, chest
  // roll, head lean
  std::array<std::array<float, 8>, 32> body;
  // forward, lift, pitch, lateral of the swinging foot at s = k / 31
  std::array<std::array<float, 4>, 32> swing;
  // upper-arm and forearm directions of the left arm (x > 0 side)
  std::array<std::array<float, 6>, 32> arm;
  float frequency;     // Hz
  float duty;          // stance share of a cycle
  float forward_base;  // of the foot, in strides
  float lateral_base;  // of the foot from the midline, male-scale metres
  std::array<float, 17> stance;  // foot pitch over the stance
};
inline constexpr std::size_t GAIT_CYCLE_BYTES = 2388;
static_assert(sizeof(GaitCycleRecord) == GAIT_CYCLE_BYTES);
static_assert(offsetof(GaitCycleRecord, swing) == 1024 && offsetof(GaitCycleRecord, arm) == 1536 &&
              offsetof(GaitCycleRecord, frequency) == 2304 && offsetof(GaitCycleRecord, stance) == 2320);

// The game's three built-in cycles: walk, run, sprint. A reference to
// constant data that lives for the whole run.
struct ScanGaitClips {
  const std::array<GaitCycleRecord, 3>* cycles = nullptr;
};

// The speed-dependent gait quantities at smoothed speed v, smooth between
// the knots 1.35, 3.1 and 5.8 m/s.
struct GaitParameters {
  bool high_band;  // v > 3.1
  float band_weight;
  float frequency, duty, lift, heel_roll, toe_roll, chest_pitch, arm_swing, elbow_bend, bob;
};
GaitParameters gait_parameters(float speed) noexcept;

// Frequency and duty of the clips at v: walk and run blended in the low
// band, run and sprint in the high band.
struct GaitTiming {
  float frequency, duty;
};
GaitTiming gait_clip_timing(const ScanGaitClips& clips, float speed) noexcept;

struct GaitInput {
  float speed;      // smoothed, m/s
  float phase;      // cycles
  float frequency;  // Hz, as the pose system took it
  float duty;
  float sole_height;
};

// The gait pose; hands and fingers follow the wrists rigidly.
Pose gait_pose(const BodyProxies& proxies, const GaitInput& input, const ScanGaitClips* clips) noexcept;

// What the gait lays on the body at one phase with full amplitude: the body
// track's eight values, one swing key at s, the stance pitch at r, the left
// arm's two directions. The clip generator samples the procedure through
// these, so clips and procedure agree.
std::array<float, 8> procedural_body_values(float speed, float phase, float duty) noexcept;
std::array<float, 4> procedural_swing_values(float speed, float s, float duty, float lateral) noexcept;
float procedural_stance_pitch(float speed, float r) noexcept;
float procedural_lateral(const BodyProxies& proxies, float speed) noexcept;

}  // namespace kelvo::digitaltwin::scan_character
