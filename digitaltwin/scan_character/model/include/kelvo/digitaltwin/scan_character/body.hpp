#pragma once
// The shared body vocabulary: build, joints, rest description and the
// per-vertex skinning record. Plain values; the functions that fill them are
// in the locomotion library (body_model.hpp).
//
// Body frame: metres in the character's model space, y up, the body faces
// +z, x < 0 is the body's right side.

#include <array>
#include <cstdint>

#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::scan_character {

// Body build. Bytes other than 0 and 1 never come from this code; where a
// raw byte enters (a chart lookup), 0 means male and anything else female.
enum class BodySex : std::uint8_t { Male = 0, Female = 1 };

// "male" / "female": the words of asset paths and of the status.
constexpr const char* sex_word(BodySex sex) noexcept {
  switch (sex) {
    case BodySex::Male: return "male";
    case BodySex::Female: return "female";
  }
  return "male";
}

// Quality tier of the scanned meshes: 0 "eco" .. 3 "ultra". A status byte of
// 255 means "none yet"; it is never a QualityTier.
enum class QualityTier : std::uint8_t { Eco = 0, Balanced = 1, Power = 2, Ultra = 3 };

constexpr const char* tier_name(QualityTier tier) noexcept {
  switch (tier) {
    case QualityTier::Eco: return "eco";
    case QualityTier::Balanced: return "balanced";
    case QualityTier::Power: return "power";
    case QualityTier::Ultra: return "ultra";
  }
  return "eco";
}

// The 22 joints; the value is the joint's place in every pose, matrix list
// and weight record.
enum class BodyJoint : std::uint8_t {
  pelvis = 0,
  chest = 1,
  head = 2,
  hip_right = 3,
  knee_right = 4,
  ankle_right = 5,
  toe_right = 6,
  shoulder_right = 7,
  elbow_right = 8,
  wrist_right = 9,
  hip_left = 10,
  knee_left = 11,
  ankle_left = 12,
  toe_left = 13,
  shoulder_left = 14,
  elbow_left = 15,
  wrist_left = 16,
  neck = 17,
  hand_right = 18,
  fingers_right = 19,
  hand_left = 20,
  fingers_left = 21,
};
inline constexpr std::size_t JOINT_COUNT = 22;

// The joints of one side. Entry 0 is the x < 0 (right) side, entry 1 the
// x >= 0 (left) side.
struct LimbJoints {
  std::uint64_t hip, knee, ankle, toe, shoulder, elbow, wrist, hand, fingers;
  float side;
};
inline constexpr std::array<LimbJoints, 2> LIMB_JOINTS = {{
    {.hip = 3, .knee = 4, .ankle = 5, .toe = 6, .shoulder = 7, .elbow = 8, .wrist = 9, .hand = 18, .fingers = 19,
     .side = -1.0f},
    {.hip = 10, .knee = 11, .ankle = 12, .toe = 13, .shoulder = 14, .elbow = 15, .wrist = 16, .hand = 20,
     .fingers = 21, .side = 1.0f},
}};

// The rest description of one build: copied freely.
struct BodyProxies {
  std::array<fw::Vec3, JOINT_COUNT> joints{};  // rest position per BodyJoint
  fw::Vec3 heel_right{};
  fw::Vec3 heel_left{};
  fw::Vec3 toe_tip_right{};
  fw::Vec3 toe_tip_left{};
  float height_scale = 1.0f;  // 1 male, 0.97004277 female
  BodySex sex = BodySex::Male;

  fw::Vec3 joint(BodyJoint j) const noexcept { return joints[static_cast<std::size_t>(j)]; }
  friend bool operator==(const BodyProxies&, const BodyProxies&) = default;
};

// What kind of surface a point belongs to when it is skinned: 0..5 are the
// garment slots, 6 the scanned body, 7 the scanned eyes.
enum class SkinRegion : std::uint8_t {
  Top = 0,
  Coat = 1,
  Trousers = 2,
  Shoes = 3,
  Hat = 4,
  Backpack = 5,
  ScanBody = 6,
  ScanEyes = 7,
};

// Up to four joints of a point: weights descending, summing to 1, empty
// slots (0, 0.0), every index below 22. The layout of the joint-index and
// joint-weight vertex attributes.
struct JointWeights {
  std::array<std::uint16_t, 4> joints{0, 0, 0, 0};
  std::array<float, 4> weights{0.0f, 0.0f, 0.0f, 0.0f};
  friend bool operator==(const JointWeights&, const JointWeights&) = default;
};

}  // namespace kelvo::digitaltwin::scan_character
