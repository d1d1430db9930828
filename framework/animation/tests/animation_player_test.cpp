/*
 * Runs one frame of a small app and checks that sampled weights travel from the clip to the node
 * and on to its child primitive.
 */
#include <gtest/gtest.h>

#include "fw/animation.hpp"
#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/scene/mesh3d.hpp"

namespace {

// A clip's morph-weight channel poses the node, and the node's drawn
// primitives (its children) take the weights in the same frame.
TEST(AnimationPlayer, morph_weights_reach_the_node_and_its_primitives) {
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::AnimationPlugin{});
  fw::World& w = app.world();
  const std::vector<std::string> path = {"face"};
  const fw::AnimationTargetId id = fw::AnimationTargetId::from_names(path);
  fw::AnimationChannel ch;
  ch.target = id;
  ch.property = fw::AnimationChannel::Property::MorphWeights;
  ch.times = {0, 1};
  // Two weights for each of the two keys: {0, 1} at 0 s and {1, 0} at 1 s.
  ch.values = std::vector<float>{0, 1, 1, 0};
  fw::AnimationClip clip;
  clip.channels = {ch};
  clip.duration = 1;
  const auto handle = w.resource_mut<fw::Assets<fw::AnimationClip>>().write().add(clip);

  fw::AnimationPlayer player;
  // play() resets elapsed_secs to zero, so the time has to be set after it.
  player.play(handle).elapsed_secs = 0.25f;
  const fw::Entity root = w.spawn(player).id();
  // The two initial weights matter: their count is the width apply_clip samples with, and an empty
  // list would sample as nothing.
  const fw::Entity node =
      w.spawn(fw::MorphWeights{{0, 0}, std::nullopt}, id, fw::AnimatedBy{root}, fw::Transform{}).id();
  const fw::Entity prim = w.spawn(fw::MeshMorphWeights{{0, 0}}, fw::ChildOf{node}).id();
  app.update();
  // A quarter of the way between the keys: 0 + (1 - 0) * 0.25 and 1 + (0 - 1) * 0.25.
  EXPECT_EQ(w.get<fw::MorphWeights>(node)->weights, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(w.get<fw::MeshMorphWeights>(prim)->weights, (std::vector<float>{0.25f, 0.75f}));
}

}  // namespace
