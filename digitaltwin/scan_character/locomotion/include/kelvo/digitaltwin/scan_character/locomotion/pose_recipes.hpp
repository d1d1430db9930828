#pragma once
// Whole-body poses built from eight numbers: the airborne and seated poses
// and the four key poses of the traversal. A side value e mirrors the
// asymmetric parts (which foot leads, sway, head and chest yaw); e = 0 gives
// a mirror-symmetric pose. Results are not grounded.

#include "kelvo/digitaltwin/scan_character/body.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/pose.hpp"

namespace kelvo::digitaltwin::scan_character {

struct PoseRecipe {
  float pelvis_height;  // above the floor, male-scale metres
  float torso_pitch;    // chest pitch; the pelvis takes 0.32 of it
  float foot_lift;      // male-scale metres
  float foot_forward;   // metres along +z
  float stride;         // metres per unit of e, left foot forward for e > 0
  float arm_swing;      // shoulder swing about x
  float elbow_bend;     // about x
  float tuck;           // 0..1: knees in, head bowed
};

inline constexpr PoseRecipe AIRBORNE_RECIPE{0.73f, 0.24f, 0.13f, 0.1f, 0.13f, -0.31f, -0.83f, 0.38f};
inline constexpr PoseRecipe SEATED_RECIPE{0.26f, 0.12f, 0.0f, 0.49f, 0.04f, -0.46f, -0.78f, 0.0f};
inline constexpr PoseRecipe TAKEOFF_RECIPE{0.7f, 0.46f, 0.0f, 0.0f, 0.25f, -0.25f, -0.9f, 0.16f};
inline constexpr PoseRecipe TUCK_RECIPE{0.73f, 0.46f, 0.22f, 0.12f, 0.18f, -0.46f, -1.28f, 0.73f};
inline constexpr PoseRecipe REACH_RECIPE{0.65f, 0.65f, 0.0f, 0.21f, 0.16f, -0.38f, -0.53f, 0.4f};
inline constexpr PoseRecipe LAND_RECIPE{0.47f, 1.06f, 0.09f, 0.14f, 0.055f, -0.66f, -1.31f, 1.0f};

Pose pose_from_recipe(const BodyProxies& proxies, const PoseRecipe& recipe, float side) noexcept;

}  // namespace kelvo::digitaltwin::scan_character
