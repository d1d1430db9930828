#pragma once
// Sampling a channel at a time. Times before the first key give the first
// value, after the last key the last value. A channel whose value count does
// not fit its key count (a broken asset) samples as none.
//
// Cost: a binary search over the keys plus one interpolation.

#include <optional>
#include <vector>

#include "fw/animation/animation_clip.hpp"

namespace fw {

std::optional<Vec3> sample_vec3(const AnimationChannel& channel, float t);
// Normalised; Linear follows the shorter arc.
std::optional<Quat> sample_quat(const AnimationChannel& channel, float t);
// `count` weights per key.
std::optional<std::vector<float>> sample_weights(const AnimationChannel& channel, float t, std::size_t count);

}  // namespace fw
