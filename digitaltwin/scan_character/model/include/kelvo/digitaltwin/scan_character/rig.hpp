#pragma once
// The locomotion rig of a scanned character and the request components the
// game writes. The rig set-up (rig_setup.hpp) creates, rebuilds and removes
// Rig; the pose system moves its joints.

#include <array>
#include <cstdint>

#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/scene/mesh3d.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"

namespace kelvo::digitaltwin::scan_character {

// The requested ground speed in metres per second (written by the game).
// With ScanCharacter it makes the character skinned and rigged.
struct ScanLocomotion {
  float speed_mps = 0.0f;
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
