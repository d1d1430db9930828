#pragma once
// Keyframed jump and fidget poses over a compact pose description (28
// floats a key) and their procedural fidget fallback.

#include <array>
#include <span>

#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"

namespace kelvo::digitaltwin::scan_character {

// 0..2 pelvis offset (x height_scale); 3..5 chest pitch, yaw, roll; 6, 7 head
// pitch and yaw over 0.35 of the chest's; 8..11 right ankle offset and foot
// pitch; 12..15 the left; 16..21 right upper-arm and forearm directions in
// the chest's frame; 22..27 the left. "Right" is the x < 0 side.
using PoseKey = std::array<float, 28>;
inline constexpr std::size_t POSE_KEY_BYTES = sizeof(PoseKey);
static_assert(POSE_KEY_BYTES == 112);

// At least one key; the duration in seconds.
struct PoseClip {
  std::span<const PoseKey> keys;
  float duration = 0.0f;
};

// The five built-in clips, in this order. A reference to constant data that
// lives for the whole run.
struct ScanPoseLibrary {
  PoseClip idle;
  PoseClip standing_flight;
  PoseClip standing_landing;
  PoseClip running_flight;
  PoseClip running_landing;
};

// The rig's fidget fields, as the fidget poses read them.
struct FidgetState {
  float idle_clock = 0.0f;
  float fidget_offset = 0.0f;
  float fidget_progress = -1.0f;
  float fidget_side = 1.0f;
  std::uint8_t fidget_variant = 0;
};

PoseKey lerp_pose_keys(const PoseKey& a, const PoseKey& b, float w) noexcept;
// Clamped to [0, 1]; clips do not loop here.
PoseKey sample_clip(const PoseClip& clip, float position) noexcept;
// Planted: the feet stay at rest and the arms hang mostly along fixed
// directions. A foot never crosses within 0.048 s of the middle.
Pose pose_from_key(const BodyProxies& proxies, const PoseKey& key, bool planted, float sole_height) noexcept;
Pose jump_flight_pose(float run_weight, const BodyProxies& proxies, const ScanPoseLibrary& library, float flight,
                      float sole_height) noexcept;
// The jump pose over `current`; updates the rig's jump state (flight, then
// a landing of 0.225 s standing .. 0.3 s running).
Pose jump_pose_from_clips(RigJumpState& state, const BodyProxies& proxies, const ScanPoseLibrary& library,
                          std::uint32_t stage, float progress, float speed, float dt, float sole_height,
                          const Pose& current) noexcept;
Pose idle_pose_from_clip(const BodyProxies& proxies, const FidgetState& fidget, const PoseClip& idle) noexcept;
Pose idle_pose_procedural(const BodyProxies& proxies, const FidgetState& fidget) noexcept;

}  // namespace kelvo::digitaltwin::scan_character
