/*
 * Each frame this moves the players' clocks forward, samples their clips, writes the results into
 * the entities bound to them and copies changed morph weights down to child primitives. The three
 * systems hand work on through the world: elapsed_secs passes from the first to the second,
 * MorphWeights from the second to the third, so they run as a chain. animate_targets maps a
 * player's clock through seek_time and gives the result to apply_clip, which does the sampling and
 * writing.
 */
#include "fw/animation/animation_player.hpp"

#include <cmath>

#include "fw/animation/sampling.hpp"
#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/ecs/query.hpp"
#include "fw/ecs/world.hpp"
#include "fw/scene/mesh3d.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform.hpp"
#include "fw/transform/transform_plugin.hpp"

namespace fw {

float AnimationPlayer::seek_time(float duration) const {
  // The negated comparison also catches a NaN duration, so fmod and clamp below only see a
  // positive duration and a finite time.
  if (!(duration > 0.0f) || !std::isfinite(elapsed_secs)) return 0.0f;
  if (repeat) {
    const float t = std::fmod(elapsed_secs, duration);
    // fmod keeps the sign of elapsed_secs, which a negative speed can take below zero: -0.5 in a
    // 2-second clip gives -0.5, and adding the duration gives 1.5.
    return t < 0.0f ? t + duration : t;
  }
  return std::clamp(elapsed_secs, 0.0f, duration);
}

void apply_clip(World& world, Entity player, const AnimationClip& clip, float t) {
  // The player's targets first: writing components below must not run
  // while a query walks the tables.
  std::vector<std::pair<Entity, AnimationTargetId>> targets;
  {
    SystemState<Query<std::tuple<Entity, const AnimationTargetId&, const AnimatedBy&>>> state(world);
    auto [q] = state.get(world);
    q.for_each([&](Entity e, const AnimationTargetId& id, const AnimatedBy& by) {
      if (by.player == player) targets.emplace_back(e, id);
    });
  }
  for (const auto& [entity, id] : targets) {
    for (const AnimationChannel& c : clip.channels) {
      if (!(c.target == id)) continue;
      using P = AnimationChannel::Property;
      switch (c.property) {
        case P::Translation:
          // A channel that samples as nothing leaves the field as it was, and an entity without a
          // Transform is skipped.
          if (auto v = sample_vec3(c, t); v)
            if (auto tr = world.get_mut<Transform>(entity)) tr->write().translation = *v;
          break;
        case P::Rotation:
          if (auto v = sample_quat(c, t); v)
            if (auto tr = world.get_mut<Transform>(entity)) tr->write().rotation = *v;
          break;
        case P::Scale:
          if (auto v = sample_vec3(c, t); v)
            if (auto tr = world.get_mut<Transform>(entity)) tr->write().scale = *v;
          break;
        case P::MorphWeights:
          if (auto mw = world.get_mut<MorphWeights>(entity)) {
            // The node's current weight count is the width: with 2 weights and 2 linear keys the
            // channel must hold 4 floats, otherwise the old weights stay.
            if (auto v = sample_weights(c, t, (*mw)->weights.size()); v) mw->write().weights = std::move(*v);
          }
          break;
      }
    }
  }
}

namespace {

// Without a clock (a bare test app) players keep their time; apps that
// advance them by hand still see their clips applied.
void advance_animation_players(World& world) {
  const Time<>* time = world.get_resource<Time<>>();
  if (!time) return;
  const float dt = time->delta_secs();
  SystemState<Query<Mut<AnimationPlayer>>> state(world);
  auto [players] = state.get(world);
  players.for_each([dt](Mut<AnimationPlayer> p) {
    if (p->paused || !p->clip) return;
    p.write().elapsed_secs += dt * p->speed;
  });
}

void animate_targets(World& world) {
  const Assets<AnimationClip>* clips = world.get_resource<Assets<AnimationClip>>();
  if (!clips) return;
  // Players are copied out so that this query has ended before apply_clip runs its own and writes
  // components.
  std::vector<std::pair<Entity, AnimationPlayer>> players;
  {
    SystemState<Query<std::tuple<Entity, const AnimationPlayer&>>> state(world);
    auto [q] = state.get(world);
    q.for_each([&](Entity e, const AnimationPlayer& p) {
      if (p.clip) players.emplace_back(e, p);
    });
  }
  for (const auto& [entity, player] : players) {
    // Writing components leaves the clip store (a resource) where it is.
    const AnimationClip* clip = clips->get(player.clip->id());
    if (!clip) continue;  // still loading
    // Paused players come through here too, so their pose is written again each frame at the held
    // time.
    apply_clip(world, entity, *clip, player.seek_time(clip->duration));
  }
}

// Drawn primitives are children of the node that holds the weights; they
// take a copy whenever the node's weights change.
void inherit_morph_weights(Query<std::tuple<const MorphWeights&, const Children&>, Changed<MorphWeights>> nodes,
                           Query<Mut<MeshMorphWeights>> primitives) {
  nodes.for_each([&](const MorphWeights& w, const Children& children) {
    for (Entity c : children)
      if (auto m = primitives.get_mut(c)) m->write().weights = w.weights;
  });
}

}  // namespace

void AnimationPlugin::build(App& app) {
  init_asset<AnimationClip>(app);
  app.add_systems(PostUpdate{}, chain(system("fw::advance_animation_players", &advance_animation_players),
                                      system("fw::animate_targets", &animate_targets),
                                      system("fw::inherit_morph_weights", &inherit_morph_weights))
                                    .before(TransformSystems::Propagate));
}

}  // namespace fw
