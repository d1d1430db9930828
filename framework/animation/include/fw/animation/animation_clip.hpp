#pragma once
// Animation clips: key times and values per animated property of named
// targets, as an asset. Targets are found by AnimationTargetId, not by
// entity, so one clip drives every instance of a model.

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "fw/core/uuid.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"
#include "fw/reflect/core_types.hpp"

namespace fw {

// Stable id of an animated node: a hash of the names on the path from the
// animation root down to the node, so it survives re-imports and is the
// same in every spawned instance.
struct AnimationTargetId {
  Uuid id;
  static AnimationTargetId from_names(std::span<const std::string> path);
  friend bool operator==(const AnimationTargetId&, const AnimationTargetId&) = default;
};
FW_REFLECT_TUPLE_STRUCT(AnimationTargetId, "fw::AnimationTargetId", id);

enum class Interpolation : std::uint8_t {
  // Straight lines between keys (rotations along the shorter arc).
  Linear,
  // Each key's value holds until the next key.
  Step,
  // Hermite curves through the keys; each key stores an in-tangent, the
  // value and an out-tangent (three values per key). Tangents are per
  // second, so they scale with the key spacing.
  CubicSpline,
};

// One animated property of one target.
struct AnimationChannel {
  AnimationTargetId target;
  enum class Property : std::uint8_t { Translation, Rotation, Scale, MorphWeights } property = Property::Translation;
  Interpolation interpolation = Interpolation::Linear;
  // Seconds, non-decreasing.
  std::vector<float> times;
  // Translation/Scale: Vec3; Rotation: Quat; MorphWeights: floats,
  // key-major (all weights of key 0, then key 1...). CubicSpline keys hold
  // three entries each (in-tangent, value, out-tangent).
  std::variant<std::vector<Vec3>, std::vector<Quat>, std::vector<float>> values;
};

// An asset: its channels and the time of its last key.
struct AnimationClip {
  std::string name;
  std::vector<AnimationChannel> channels;
  float duration = 0.0f;
};

}  // namespace fw
