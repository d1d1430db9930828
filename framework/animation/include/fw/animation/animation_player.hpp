#pragma once
// Playing clips: an AnimationPlayer on a root entity plays one clip; every
// entity with an AnimationTargetId and AnimatedBy{that root} takes the
// values of the clip's channels that name its id.
//
//   player.play(clip).set_repeat(true);
//
// AnimationPlugin advances players by Time<> and writes Transform and
// MorphWeights in PostUpdate, before transform propagation, so the
// animated pose is the one drawn in the same frame.

#include <optional>

#include "fw/animation/animation_clip.hpp"
#include "fw/app/app.hpp"
#include "fw/app/ecs_reflect.hpp"
#include "fw/app/plugin.hpp"
#include "fw/asset/handle.hpp"
#include "fw/ecs/entity.hpp"

namespace fw {

struct AnimationPlayer {
  std::optional<Handle<AnimationClip>> clip;
  float elapsed_secs = 0.0f;
  float speed = 1.0f;
  // Wraps at the clip's duration; otherwise holds the last key.
  bool repeat = false;
  bool paused = false;

  // Starts `c` from its beginning.
  AnimationPlayer& play(Handle<AnimationClip> c) {
    clip = std::move(c);
    elapsed_secs = 0.0f;
    paused = false;
    return *this;
  }
  AnimationPlayer& set_repeat(bool r) {
    repeat = r;
    return *this;
  }
  AnimationPlayer& set_speed(float s) {
    speed = s;
    return *this;
  }
  // The clip's time elapsed_secs maps to: wrapped or held at the end.
  float seek_time(float duration) const;
};

// The player entity that animates this entity.
struct AnimatedBy {
  Entity player;
};

FW_REFLECT_STRUCT(AnimationPlayer, "fw::AnimationPlayer", clip, elapsed_secs, speed, repeat, paused);
FW_REFLECT_TUPLE_STRUCT(AnimatedBy, "fw::AnimatedBy", player);

// Writes the clip's values at time `t` into the targets of `player`; what
// the plugin's system does each frame, callable on its own (tests, tools).
void apply_clip(World& world, Entity player, const AnimationClip& clip, float t);

// Registers AnimationClip (needs AssetPlugin) and the player systems.
class AnimationPlugin : public Plugin {
public:
  void build(App& app) override;
};

}  // namespace fw
