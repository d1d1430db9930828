/*
 * Turns elapsed time into a phase and a progress within it, then builds that phase's pose from the
 * takeoff, tuck, reach and land recipes. The first phase blends out of the current pose and the
 * last blends back into it, and neighbouring phases share the pose at their border, so the motion
 * has no jumps.
 */
#include "kelvo/digitaltwin/scan_character/locomotion/traversal.hpp"

#include <array>
#include <cmath>

#include "kelvo/digitaltwin/scan_character/locomotion/pose_recipes.hpp"
#include "kelvo/digitaltwin/scan_character/locomotion/smoothstep.hpp"

namespace kelvo::digitaltwin::scan_character {

namespace {
// Seconds per phase. TOTAL is their sum and must be changed along with them.
constexpr std::array<float, 5> DURATIONS{0.11f, 0.5f, 0.14f, 0.58f, 0.32f};
constexpr float TOTAL = 1.6499999f;
}  // namespace

TraversalSample traversal_sample(float t) noexcept {
  // A NaN or infinite time would pass every "not below" test and walk off
  // the table: it counts as done.
  if (!std::isfinite(t) || t >= TOTAL) return {1.0f, TRAVERSAL_DONE};
  for (std::uint8_t p = 0; p < DURATIONS.size(); ++p) {
    // For t = 0.7 the first two phases take off 0.61, leaving 0.09 in phase 2 at progress 0.09 /
    // 0.14, about 0.64.
    if (t < DURATIONS[p]) return {t / DURATIONS[p], p};
    t -= DURATIONS[p];
  }
  return {1.0f, TRAVERSAL_DONE};
}

Pose traversal_pose(const BodyProxies& proxies, float elapsed, float e, float h, const Pose& current) noexcept {
  const TraversalSample sample = traversal_sample(elapsed);
  const float u = sample.progress;
  const auto grounded = [&](const PoseRecipe& r) { return ground_pose(proxies, pose_from_recipe(proxies, r, e), h, false); };
  const auto grounded_whole = [&](const PoseRecipe& r) {
    return ground_pose(proxies, pose_from_recipe(proxies, r, e), h, true);
  };
  switch (sample.phase) {
    case 0: return blend_poses(current, grounded(TAKEOFF_RECIPE), smooth01(u));
    case 1:
      if (u < 0.48f) return blend_poses(grounded(TAKEOFF_RECIPE), pose_from_recipe(proxies, TUCK_RECIPE, e), smooth01(u / 0.48f));
      return blend_poses(pose_from_recipe(proxies, TUCK_RECIPE, e), grounded(REACH_RECIPE), smooth01((u - 0.48f) / 0.52f));
    case 2: return blend_poses(grounded(REACH_RECIPE), grounded_whole(LAND_RECIPE), smooth01(u));
    case 3: {
      Pose land = pose_from_recipe(proxies, LAND_RECIPE, e);
      // Copied before the loop, which overwrites the pelvis joint while the others still turn
      // about its old place.
      const fw::Vec3 c = joint(land, BodyJoint::pelvis).translation;
      const float wave = std::sin(PI * u);
      // One full turn about a slightly yawed x axis. At u = 0 and u = 1 it amounts to no rotation,
      // so the phase starts and ends in the landing pose.
      const fw::Quat d = qy(0.26f * e) * qx(TAU * smooth01(u)) * qy(-0.26f * e) * qz(0.35f * e * wave);
      const fw::Vec3 drift{0.1f * e * wave * wave, 0.0f, 0.0f};
      for (JointPose& j : land) {
        j.translation = c + d * (j.translation - c) + drift;
        j.rotation = d * j.rotation;
      }
      return ground_pose(proxies, land, h, true);
    }
    case 4: return blend_poses(grounded_whole(LAND_RECIPE), current, smooth01(u));
    default: return current;
  }
}

}  // namespace kelvo::digitaltwin::scan_character
