#pragma once
// Animation data only: glTF scenes carry and reflect it; nothing plays it yet.

#include <string>
#include <variant>
#include <vector>

#include "fw/core/uuid.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec3.hpp"

namespace fw {

// Inert: marks the root an animation would drive.
struct AnimationPlayer {};

// Stable id of an animated node: derived from the path of names from the
// animation root, so it survives re-imports.
struct AnimationTargetId {
  Uuid id;
  friend bool operator==(const AnimationTargetId&, const AnimationTargetId&) = default;
};

// The player entity that animates this entity.
struct AnimatedBy {
  Entity player;
};

enum class Interpolation : std::uint8_t { Linear, Step, CubicSpline };

// One channel as stored in the file: key times and values for one property
// of one target.
struct AnimationChannel {
  AnimationTargetId target;
  enum class Property : std::uint8_t { Translation, Rotation, Scale, MorphWeights } property = Property::Translation;
  Interpolation interpolation = Interpolation::Linear;
  std::vector<float> times;
  // Translation/Scale: Vec3; Rotation: Quat; MorphWeights: floats, target-major.
  std::variant<std::vector<Vec3>, std::vector<Quat>, std::vector<float>> values;
};

// An asset: raw channels and the clip's duration.
struct AnimationClip {
  std::string name;
  std::vector<AnimationChannel> channels;
  float duration = 0.0f;
};

}  // namespace fw
