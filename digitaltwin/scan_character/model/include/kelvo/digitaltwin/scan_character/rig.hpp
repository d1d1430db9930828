#pragma once
// The locomotion rig of a scanned character and the request components the
// game writes. The rig set-up (rig_setup.hpp) creates, rebuilds and removes
// Rig; the pose system moves its joints.

#include <array>
#include <cstdint>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"

namespace kelvo::digitaltwin::scan_character {

// The requested ground speed in metres per second (written by the game).
// With ScanCharacter it makes the character skinned and rigged.
struct ScanLocomotion {
  float speed_mps = 0.0f;
};

// Non-zero while the character is off the ground (written by the game).
struct ScanAirborne {
  std::uint8_t airborne = 0;
};

// Seated amount: 0 standing, above 0 seated (above 1 counts as 1).
struct ScanSeated {
  float amount = 0.0f;
};

// Finger curl per hand, right then left; counts only for a hand whose
// target is active.
struct ScanFingerCurl {
  float right = 0.0f;
  float left = 0.0f;
};

// One hand's target: the wrist position and the hand's aiming direction,
// both in the character's model space.
struct ScanHandTarget {
  std::uint32_t active = 0;  // 1 = reach for it
  fw::Vec3 position{};
  fw::Vec3 aim{};
  friend bool operator==(const ScanHandTarget&, const ScanHandTarget&) = default;
};

// Where the hands should go: the held object's frame relative to the
// character, per side (right first) an optional target, and the held object.
struct ScanHandTargets {
  fw::Transform frame{};
  ScanHandTarget right{};
  ScanHandTarget left{};
  fw::Entity held = fw::Entity::PLACEHOLDER;
};

// A running move over an obstacle (1.65 s). The game starts it, advances
// `elapsed` and removes it; the pose only reads it.
struct ScanTraversal {
  std::uint32_t state = 0;  // 1 = running
  float elapsed = 0.0f;     // seconds since it began
  float speed = 0.0f;       // the game's speed scale; the pose ignores it
  float side = 1.0f;        // which foot leads and which way the roll turns (+-1)
};

// The jump the game's character system drives: `stage` is 1 exactly while
// in the air, `progress` runs 0 at take-off to 1 at touch-down (a
// non-finite progress counts as not in the air).
struct ScanJumpProgress {
  std::uint32_t stage = 0;
  float progress = 0.0f;
};

// Marks a rigged character and its 22 joint entities; inserted and removed
// with Rig.
struct ScanPoseJoints {};

// An optional value as the rig stores it: a presence word (1 = present) and
// the value.
struct RigOptionalF32 {
  std::uint32_t present = 0;
  float value = 0.0f;
  friend bool operator==(const RigOptionalF32&, const RigOptionalF32&) = default;
};

struct RigJumpState {
  RigOptionalF32 flight;
  RigOptionalF32 landing;
  float run_weight = 0.0f;
  friend bool operator==(const RigJumpState&, const RigJumpState&) = default;
};

struct Rig {
  std::uint64_t pose_valid = 0;  // 1 when the matrices and foot points are this frame's
  std::uint64_t reserved = 0;
  // Skinning matrix per joint: rest point -> posed position.
  std::array<fw::Mat4, JOINT_COUNT> joint_matrices{};
  // Right hip, knee, ankle, heel, toe; the same for the left leg.
  std::array<fw::Vec3, 10> foot_points{};
  float seat_weight = 0.0f;
  BodyProxies rest{};
  std::array<fw::Entity, JOINT_COUNT> joints{};
  fw::Handle<fw::SkinnedMeshInverseBindposes> inverse_bindposes;
  RigJumpState jump_state{};
  float speed = 0.0f;  // smoothed ground speed, m/s
  float phase = 0.0f;  // gait phase in cycles, [0, 1)
  float airborne_weight = 0.0f;
  std::uint32_t rng = 1;  // fidget random generator state
  float idle_clock = 0.0f;
  float fidget_offset = 0.0f;     // [0, 1), chosen when the rig is made
  float fidget_wait = 0.0f;       // idle-weighted seconds to the next fidget
  float fidget_progress = -1.0f;  // [0, 1) while a fidget runs, -1 while waiting
  float fidget_side = 1.0f;       // mirror of the running fidget
  std::uint8_t fidget_variant = 0;
  std::array<std::uint8_t, 3> manager_state{0, 0, 0};
  BodySex sex = BodySex::Male;
  std::uint8_t garment_rig = 0;  // 1 when the garment code wants the matrices this frame

  // The rest position of the head joint.
  fw::Vec3 head_point() const noexcept { return rest.joint(BodyJoint::head); }
};

}  // namespace kelvo::digitaltwin::scan_character
