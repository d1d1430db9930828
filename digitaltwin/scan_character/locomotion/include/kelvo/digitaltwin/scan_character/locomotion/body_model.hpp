#pragma once
// The simplified body shared by the scanned meshes, the garments, the hair
// contact shapes and the cloth: rest joints per build, the skin-weight rule
// and the blending of joint matrices by its records.
//
// Every function is pure and allocation-free except
// skin_weights_for_positions, which appends to the caller's lists. The
// first call of scalp_pivot / body_contact_proxies parses the built-in scalp
// chart (see hair::builtin_fits); later calls only read it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "kelvo/digitaltwin/scan_character/body.hpp"

namespace kelvo::digitaltwin::scan_character {

inline constexpr float FEMALE_HEIGHT_SCALE = 0.97004277f;

// Head pivot of the build's scalp chart: male (0, 1.5890779, 0.048), female
// (0, 1.5384452, 0.043).
fw::Vec3 scalp_pivot(BodySex sex);
// 0.072 m for both builds.
float scalp_head_radius(BodySex sex);

// The rest description of a build.
BodyProxies body_contact_proxies(BodySex sex);

// Up to four joints moving `point` of a surface of kind `region`. The
// override (when `arm_override` is set) forces at least `override_value` of
// arm share; a NaN value loses to the computed share. Trousers never follow
// the arms.
JointWeights body_skin_weights(const BodyProxies& proxies, fw::Vec3 point, SkinRegion region, bool arm_override,
                               float override_value);

struct JointWeightPair {
  std::uint64_t joint;
  float weight;
};
// Hip, knee, ankle and toe shares of one side at `point`.
std::array<JointWeightPair, 4> leg_chain_weights(const BodyProxies& proxies, fw::Vec3 point, const LimbJoints& side);

// The selection step of body_skin_weights: the four largest positive
// weights, walking joints 0..21 (an equal weight never displaces an earlier
// joint), divided by their sum.
JointWeights keep_four_largest(std::span<const float, JOINT_COUNT> weights);

// body_skin_weights over `positions` in order, appending to the two lists.
// With `overrides`, position i uses element first_index + i (the list then
// holds one value for every position).
void skin_weights_for_positions(std::span<const fw::Vec3> positions, const BodyProxies& proxies, SkinRegion region,
                                std::optional<std::span<const float>> overrides, std::size_t first_index,
                                std::vector<std::array<std::uint16_t, 4>>& joints, std::vector<fw::Vec4>& weights);

// The weighted sum of the record's joint matrices (column-major 4x4).
fw::Mat4 blend_joint_pair(std::span<const fw::Mat4, JOINT_COUNT> matrices, const JointWeights& weights);

}  // namespace kelvo::digitaltwin::scan_character
