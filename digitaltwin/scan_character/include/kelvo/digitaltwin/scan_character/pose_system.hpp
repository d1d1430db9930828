#pragma once
// The pose system: each frame, every rigged scanned character's 22 joints
// from the game's requests (speed, airborne, seated, hand targets, finger
// curl, traversal, jump) over the gait, fidget, action and seated layers;
// the joint, held-object and hair contact-shape transforms are written only
// when they change, and the model-space joint matrices and foot points are
// filled for the garment code when it asks (garment_rig) and an outfit is
// worn. Third in the post-update locomotion chain, after sync_rigs and
// bind_skins. Allocates nothing per character.

#include <array>
#include <optional>

#include "fw/ecs/change_detection.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/apparel/catalog/wardrobe_outfit.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_rig.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/gait.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/keyframe_poses.hpp"
#include "kelvo/digitaltwin/scan_character/rig.hpp"

namespace kelvo::digitaltwin::scan_character {

// What the game asks of one character this frame; null where it sets
// nothing.
struct PoseRequests {
  float speed = 0.0f;  // ScanLocomotion
  bool hidden = false;
  const apparel::WardrobeOutfit* outfit = nullptr;
  const ScanTraversal* traversal = nullptr;
  const ScanAirborne* airborne = nullptr;
  const ScanJumpProgress* jump = nullptr;
  const ScanSeated* seated = nullptr;
  const ScanHandTargets* hands = nullptr;
  const ScanFingerCurl* curl = nullptr;
};

// One frame of one character: the rig's state moves on, `pose` is the
// joints' pose. `held` is the held object's new frame when it should take
// one (hand targets present, their frame finite).
struct PoseFrame {
  Pose pose;
  std::optional<fw::Transform> held;
  fw::Vec3 pull{};  // the common offset P of the hand targets
};

// The per-character work of the system, without the ECS: advances `rig`
// (speed, phase, fidgets, jump and airborne state, matrices and foot
// points) and returns the pose. A hidden character only clears its
// airborne and jump state and pose_valid; the pose is then the rest pose
// and the system writes nothing.
PoseFrame advance_pose(Rig& rig, const PoseRequests& requests, float dt, const ScanGaitClips* clips,
                       const ScanPoseLibrary* library) noexcept;

// The joint that carries each hair contact shape, in HairPhysicsRig's slot
// order (head, chest, neck, upper_arm_left, upper_arm_right), and each
// shape's rest point around the rig's head point.
inline constexpr std::array<BodyJoint, 5> CONTACT_SHAPE_JOINTS{BodyJoint::head, BodyJoint::chest, BodyJoint::neck,
                                                              BodyJoint::shoulder_left, BodyJoint::shoulder_right};

using PoseCharacterQuery =
    fw::Query<std::tuple<const ScanLocomotion&, fw::Mut<Rig>, fw::Option<const apparel::WardrobeOutfit&>,
                         fw::Option<const hair::hair_physics::HairPhysicsRig&>, fw::Option<const ScanTraversal&>,
                         fw::Option<const ScanAirborne&>, fw::Option<const ScanJumpProgress&>,
                         fw::Option<const ScanSeated&>, fw::Option<const ScanHandTargets&>,
                         fw::Option<const ScanFingerCurl&>, const fw::Visibility&>>;

void pose_scan_characters(fw::Res<fw::Time<>> time, fw::Option<fw::Res<ScanGaitClips>> gait_clips,
                          fw::Option<fw::Res<ScanPoseLibrary>> pose_library, PoseCharacterQuery characters,
                          fw::Query<fw::Mut<fw::Transform>> transforms);

}  // namespace kelvo::digitaltwin::scan_character
