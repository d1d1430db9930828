#pragma once
// The two geometric solvers every limb goes through: the middle joint of a
// two-bone chain reaching a target, and an arm bone swung out so that its
// end stays clear of the torso (over a bulky coat, say). Pure single
// precision in the body frame (y up, facing +z, x < 0 the body's right).

#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::digitaltwin::scan_character {

// The knee or elbow of a chain from `root` whose end reaches toward
// `target`. The reach is kept within [|upper - lower| + 0.001,
// upper + lower - 0.001]; a target at the root points the chain straight
// down, and a bend direction parallel to the chain bends toward +z.
fw::Vec3 solve_two_bone(fw::Vec3 root, fw::Vec3 target, float upper_length, float lower_length, fw::Vec3 bend);

struct ArmBonePlacement {
  fw::Vec3 end;
  fw::Quat rotation;
};

// Swings a bone (rest vector `rest_bone` from its root joint at `start`,
// current model-space rotation `rotation`) so that its end lies at least
// `clearance` out on its side (`side` -1 right, +1 left). Beyond 0.25 in
// depth from the torso line the clearance falls to 0.13. The bone's length
// is kept and the lateral move never exceeds 0.9 of it.
ArmBonePlacement place_arm_bone(fw::Vec3 start, fw::Vec3 rest_bone, fw::Quat rotation, float side, float clearance);

}  // namespace kelvo::digitaltwin::scan_character
