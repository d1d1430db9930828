/*
 * Checks which entities a view has to specialize, queue and dequeue, given its visible lists, the
 * dirty sets and the work carried from the frame before. The random test builds each state twice,
 * in the real types and in plain sets, and compares what the three iterations yield with what the
 * sets predict. The other tests pin how repeats are treated and how long pending work lives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "kelvo/render/view/specialization_bookkeeping.hpp"

namespace kelvo::render {
namespace {

// The render entity follows from the main index, so the index alone identifies a pair in the sets
// of the model.
VisibleEntityPair pair(std::uint32_t main) {
  return {fw::Entity::from_raw(1000 + main, 1), fw::MainEntity{fw::Entity::from_raw(main, 1)}};
}
std::uint32_t id(const VisibleEntityPair& p) { return p.second.entity.index(); }
std::uint32_t id(fw::MainEntity m) { return m.entity.index(); }

const RetainedViewEntity VIEW{fw::Entity::from_raw(1, 9), std::nullopt, 0};

// Random visible lists, dirty sets and carried work; the three iterations
// against what plain sets say they must yield.
TEST(SpecializationBookkeeping, the_iterations_match_a_plain_set_model) {
  std::mt19937 rng(99);
  // True in about percent of 100 calls. Each call advances rng, so adding or reordering calls
  // changes all the states generated after it.
  auto coin = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  for (int round = 0; round < 200; ++round) {
    RenderVisibleEntitiesClass cls;
    DirtySpecializations dirty;
    VisibleEntityPairSet carried;
    std::set<std::uint32_t> cpu, gpu, added, removed, changed, gone, carry;
    // Going up through e leaves the CPU, added and removed lists in ascending order of main
    // entity.
    for (std::uint32_t e = 0; e < 40; ++e) {
      // These choices exclude each other: an entity is in the CPU list, in the GPU map, removed,
      // or in none of them. The dirty and carried draws below are independent, so a changed or
      // carried entity may well be invisible.
      if (coin(40)) {
        cpu.insert(e);
        cls.entities_cpu_culling.push_back(pair(e));
        if (coin(30)) {
          added.insert(e);
          cls.added_entities.push_back(pair(e));
        }
      } else if (coin(20)) {
        gpu.insert(e);
        cls.entities_gpu_culling[pair(e).second.entity] = pair(e);
      } else if (coin(20)) {
        removed.insert(e);
        cls.removed_entities.push_back(pair(e));
      }
      if (coin(20)) {
        changed.insert(e);
        dirty.changed.insert(pair(e).second.entity);
      }
      if (coin(10)) {
        gone.insert(e);
        dirty.removed.insert(pair(e).second.entity);
      }
      if (coin(15)) {
        carry.insert(e);
        carried.insert(pair(e));
      }
    }
    const bool wipe = coin(30);
    if (wipe) dirty.views_to_wipe.insert(VIEW);
    auto visible = [&](std::uint32_t e) { return cpu.contains(e) || gpu.contains(e); };

    // A multiset, because an entity that is both added and changed is yielded twice.
    std::multiset<std::uint32_t> want_specialize;
    // A wiped view takes its visible entities once each. The added and the visible changed ones
    // are already among them and are not yielded again.
    if (wipe) {
      for (auto e : cpu) want_specialize.insert(e);
      for (auto e : gpu) want_specialize.insert(e);
    } else {
      for (auto e : added) want_specialize.insert(e);
      for (auto e : changed)
        if (visible(e)) want_specialize.insert(e);
    }
    // Copying into a set drops the repeats. The copy is taken before the carried entities join,
    // because queueing yields them even when invisible while specializing skips those.
    std::set<std::uint32_t> want_queue(want_specialize.begin(), want_specialize.end());
    for (auto e : carry) {
      if (visible(e)) want_specialize.insert(e);
      want_queue.insert(e);
    }
    std::multiset<std::uint32_t> want_dequeue;
    if (wipe) {
      for (auto e : cpu) want_dequeue.insert(e);
      for (auto e : gpu) want_dequeue.insert(e);
    } else {
      // Without a wipe, visibility plays no part here, and an entity that is both changed and gone
      // is yielded twice.
      for (auto e : changed) want_dequeue.insert(e);
      for (auto e : gone) want_dequeue.insert(e);
    }
    // Entities that left the view are dequeued with or without a wipe, since a wipe covers just
    // the visible ones.
    for (auto e : removed) want_dequeue.insert(e);

    std::multiset<std::uint32_t> specialize, dequeue;
    std::vector<std::uint32_t> queue;
    dirty.iter_to_specialize(VIEW, cls, carried, [&](const VisibleEntityPair& p) { specialize.insert(id(p)); });
    // Holds an entity that no round uses, so the size check at the end fails if old content stays
    // in the set.
    MainEntitySet scratch{fw::Entity::from_raw(777, 1)};
    dirty.iter_to_queue(VIEW, cls, carried, scratch, [&](const VisibleEntityPair& p) { queue.push_back(id(p)); });
    dirty.iter_to_dequeue(VIEW, cls, [&](fw::MainEntity m) { dequeue.insert(id(m)); });
    ASSERT_EQ(specialize, want_specialize) << "round " << round;
    // The order of queueing is left open, so a copy is sorted first. A repeated entity would still
    // show as an extra element.
    std::vector<std::uint32_t> sorted_queue = queue;
    std::sort(sorted_queue.begin(), sorted_queue.end());
    ASSERT_EQ(sorted_queue, std::vector<std::uint32_t>(want_queue.begin(), want_queue.end())) << "once each";
    ASSERT_EQ(dequeue, want_dequeue) << "round " << round;
    ASSERT_EQ(scratch.size(), want_queue.size()) << "the scratch set is emptied first";
  }
}

TEST(SpecializationBookkeeping, an_added_and_changed_entity_is_specialized_twice_and_queued_once) {
  RenderVisibleEntitiesClass cls;
  cls.entities_cpu_culling = {pair(3)};
  cls.added_entities = {pair(3)};
  DirtySpecializations dirty;
  dirty.changed.insert(pair(3).second.entity);
  dirty.changed.insert(pair(4).second.entity);  // not visible here
  int specialized = 0, queued = 0;
  // Entity 3 is yielded once as added and once as changed, which makes 2; the queue iteration
  // below yields it once.
  dirty.iter_to_specialize(VIEW, cls, {}, [&](const VisibleEntityPair&) { ++specialized; });
  MainEntitySet scratch;
  dirty.iter_to_queue(VIEW, cls, {}, scratch, [&](const VisibleEntityPair&) { ++queued; });
  EXPECT_EQ(specialized, 2);
  EXPECT_EQ(queued, 1);
}

TEST(SpecializationBookkeeping, pending_work_is_carried_one_frame_and_stale_views_expire) {
  PendingQueues queues;
  queues.prepare_for_view(VIEW).pending.insert(pair(8));
  // Each call for a view turns its pending set into the carried one and leaves pending empty. So 8
  // is pending after the first call, carried after the second and gone after the third.
  EXPECT_TRUE(queues.prepare_for_view(VIEW).carried.contains(pair(8)));
  EXPECT_TRUE(queues.views.at(VIEW).pending.empty());
  EXPECT_FALSE(queues.prepare_for_view(VIEW).carried.contains(pair(8))) << "gone on the third frame";
  // The empty argument names no view to keep, so the entry of VIEW is dropped.
  queues.expire_stale_views({});
  EXPECT_TRUE(queues.views.empty());
}

}  // namespace
}  // namespace kelvo::render
