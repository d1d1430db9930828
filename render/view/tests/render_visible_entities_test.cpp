/*
 * Exercises the update that turns extracted visible lists into sorted per-class lists plus what
 * was added and removed since the last update. One test compares 200 random frames with set
 * differences computed in the test; the others pin missing classes, a changed render entity and
 * shadow subviews. The lists carry over from one update to the next, so the order of updates
 * within a test decides what counts as added or removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/render/view/render_visible_entities.hpp"

namespace kelvo::render {
namespace {

const fw::TypeId MESHES = fw::TypeId::from_path("test::Meshes");
const fw::TypeId LIGHTS = fw::TypeId::from_path("test::Lights");

// Both halves get the same second argument, so equal numbers give equal entities wherever the
// tests build them.
VisibleEntityPair pair(std::uint32_t render, std::uint32_t main) {
  return {fw::Entity::from_raw(render, 1), fw::MainEntity{fw::Entity::from_raw(main, 1)}};
}
// Keeps the order and any repeats of the list, so a comparison with an ascending vector also
// checks sorting.
std::vector<std::uint32_t> mains(const std::vector<VisibleEntityPair>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& p : list) out.push_back(p.second.entity.index());
  return out;
}

TEST(RenderVisibleEntities, two_hundred_random_frames_match_a_set_difference_model) {
  // The fixed seed repeats the same frames with the same standard library. visible and scratch
  // live outside the loop because each frame is compared with the one before it.
  std::mt19937 rng(1234);
  RenderVisibleEntities visible;
  VisibilityClassScratch scratch;
  std::set<std::uint32_t> before;
  for (int frame = 0; frame < 200; ++frame) {
    // Each entity of 0..63 is visible with a chance that drifts per frame.
    std::set<std::uint32_t> now;
    // A percentage: 10 leaves about 6 of the 64 entities visible and 90 about 58, so frames move
    // between sparse and dense lists.
    const int keep = std::uniform_int_distribution<int>(10, 90)(rng);
    for (std::uint32_t e = 0; e < 64; ++e)
      if (std::uniform_int_distribution<int>(0, 99)(rng) < keep) now.insert(e);
    RenderExtractedVisibleEntities extracted;
    std::vector<VisibleEntityPair>& list = extracted.classes[MESHES];
    for (std::uint32_t e : now) list.push_back(pair(1000 + e, e));
    // The update must cope with unsorted input. The expected lists come from sets and are
    // ascending, so the checks below fail if the result is not sorted.
    std::shuffle(list.begin(), list.end(), rng);
    visible.update_from_extracted(&extracted, scratch);

    std::vector<std::uint32_t> added, removed;
    // For example, before {1, 2} and now {2, 3} give added {3} and removed {1}. Both inputs must
    // be sorted, which std::set provides.
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(removed));
    const RenderVisibleEntitiesClass& cls = visible.classes.at(MESHES);
    ASSERT_EQ(mains(cls.added_entities), added) << "frame " << frame;
    ASSERT_EQ(mains(cls.removed_entities), removed) << "frame " << frame;
    ASSERT_EQ(mains(cls.entities_cpu_culling), std::vector<std::uint32_t>(now.begin(), now.end())) << "frame " << frame;
    // Entities that are not visible are asked for too, so a contains that says yes too often is
    // caught.
    for (std::uint32_t e = 0; e < 64; ++e) {
      ASSERT_EQ(cls.contains(fw::Entity::from_raw(1000 + e, 1), fw::MainEntity{fw::Entity::from_raw(e, 1)}),
                now.contains(e));
    }
    before = std::move(now);
  }
}

TEST(RenderVisibleEntities, classes_without_extracted_lists_keep_theirs_with_nothing_added_or_removed) {
  RenderVisibleEntities visible;
  VisibilityClassScratch scratch;
  RenderExtractedVisibleEntities first;
  // Given in descending order, so that the check of first below can see the update sort the
  // caller's list.
  first.classes[MESHES] = {pair(12, 2), pair(11, 1)};
  first.classes[LIGHTS] = {pair(13, 3)};
  visible.update_from_extracted(&first, scratch);
  EXPECT_EQ(mains(visible.classes[MESHES].entities_cpu_culling), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(mains(visible.classes[MESHES].added_entities), (std::vector<std::uint32_t>{1, 2})) << "first sight";
  EXPECT_EQ(mains(first.classes[MESHES]), (std::vector<std::uint32_t>{1, 2})) << "sorted in place";

  // The component is there but lacks the lights; the meshes list is empty.
  RenderExtractedVisibleEntities second;
  // An entry with an empty list means that nothing of the class is visible, so 1 and 2 are
  // removed; a missing entry, as for the lights, keeps the old list.
  second.classes[MESHES] = {};
  visible.update_from_extracted(&second, scratch);
  EXPECT_TRUE(visible.classes[LIGHTS].added_entities.empty());
  EXPECT_EQ(mains(visible.classes[LIGHTS].entities_cpu_culling), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(mains(visible.classes[MESHES].removed_entities), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(visible.classes[MESHES].entities_cpu_culling.empty());

  // No component at all: every list kept, nothing added or removed.
  visible.update_from_extracted(nullptr, scratch);
  // The removals of the previous update are cleared even though there was nothing to compare with.
  EXPECT_TRUE(visible.classes[MESHES].removed_entities.empty());
  EXPECT_EQ(mains(visible.classes[LIGHTS].entities_cpu_culling), (std::vector<std::uint32_t>{3}));
}

TEST(RenderVisibleEntities, a_new_render_entity_for_the_same_main_entity_is_neither_added_nor_removed) {
  RenderVisibleEntitiesClass cls;
  cls.update_cpu_culling({pair(10, 1)});
  // Cleared by hand, so that the check after the second update sees only what that update added.
  cls.added_entities.clear();
  // Main entity 1 moves from render entity 10 to 20. Added and removed go by main entity and stay
  // empty, while contains compares the render entity as well.
  cls.update_cpu_culling({pair(20, 1)});
  EXPECT_TRUE(cls.added_entities.empty());
  EXPECT_TRUE(cls.removed_entities.empty());
  EXPECT_TRUE(cls.contains(fw::Entity::from_raw(20, 1), pair(0, 1).second));
  EXPECT_FALSE(cls.contains(fw::Entity::from_raw(10, 1), pair(0, 1).second));
  // GPU-culled pairs count; the wrong render entity in both places does not.
  cls.entities_gpu_culling[fw::Entity::from_raw(5, 1)] = pair(50, 5);
  EXPECT_TRUE(cls.contains(fw::Entity::from_raw(50, 1), pair(0, 5).second));
  EXPECT_FALSE(cls.contains(fw::Entity::from_raw(51, 1), pair(0, 5).second));
  // Main entity 1 is now in both places, as 20 in the CPU list and as 30 in the GPU map. A
  // mismatch in the CPU list must not end the search.
  cls.entities_gpu_culling[fw::Entity::from_raw(1, 1)] = pair(30, 1);
  EXPECT_FALSE(cls.contains(fw::Entity::from_raw(31, 1), pair(0, 1).second));
  EXPECT_TRUE(cls.contains(fw::Entity::from_raw(30, 1), pair(0, 1).second)) << "the GPU map is still asked";
}

TEST(RenderVisibleEntities, shadow_subviews_without_extracted_lists_are_left_alone) {
  fw::World world;
  // The two keys differ only in their middle part, so a lookup that ignored it would mix up the
  // subviews.
  const RetainedViewEntity sub{fw::Entity::from_raw(1, 1), fw::Entity::from_raw(2, 1), 3};
  const RetainedViewEntity other{fw::Entity::from_raw(1, 1), std::nullopt, 3};
  RenderShadowMapVisibleEntities light;
  light.subviews[sub].classes[MESHES].entities_cpu_culling = {pair(14, 4)};
  light.subviews[other].classes[MESHES].entities_cpu_culling = {pair(15, 5)};
  RenderExtractedShadowMapVisibleEntities extracted;
  extracted.subviews[sub].classes[MESHES] = {pair(16, 6)};
  const fw::Entity e = world.spawn(std::move(light), std::move(extracted)).id();
  // This entity has no extracted component at all, so its list must survive the system unchanged.
  const fw::Entity bare = world.spawn(RenderShadowMapVisibleEntities{}).id();
  world.get_mut<RenderShadowMapVisibleEntities>(bare)->write().subviews[sub].classes[MESHES].entities_cpu_culling = {
      pair(17, 7)};
  fw::Schedule schedule{fw::Label::intern("VisibleEntitiesTest")};
  schedule.add_systems(fw::system("update", &update_render_visible_entities));
  schedule.run(world);
  const auto& lists = world.get<RenderShadowMapVisibleEntities>(e)->subviews;
  // sub goes from {4} to {6}, which makes 4 a removal. other has no extracted subview and keeps 5
  // with no removal.
  EXPECT_EQ(mains(lists.at(sub).classes.at(MESHES).entities_cpu_culling), (std::vector<std::uint32_t>{6}));
  EXPECT_EQ(mains(lists.at(sub).classes.at(MESHES).removed_entities), (std::vector<std::uint32_t>{4}));
  EXPECT_EQ(mains(lists.at(other).classes.at(MESHES).entities_cpu_culling), (std::vector<std::uint32_t>{5}));
  EXPECT_TRUE(lists.at(other).classes.at(MESHES).removed_entities.empty());
  EXPECT_EQ(mains(world.get<RenderShadowMapVisibleEntities>(bare)->subviews.at(sub).classes.at(MESHES).entities_cpu_culling),
            (std::vector<std::uint32_t>{7}));
}

}  // namespace
}  // namespace kelvo::render
