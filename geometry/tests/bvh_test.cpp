#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/bvh/bvh.hpp"

namespace kelvo::geometry {
namespace {

// The best-first frontier takes entries off in the order a vector run
// through the std heap steps gives, ties included, on either side of the
// point where it leaves the C stack.
TEST(CostHeap, same_order_as_a_vector_heap_across_the_spill) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> cost(0, 20);  // few values: many ties
  for (const int pushes : {1, 63, 64, 65, 300}) {
    detail::CostHeap heap;
    std::vector<std::pair<float, std::uint32_t>> reference;
    const auto later = [](const auto& a, const auto& b) { return a.first > b.first; };
    std::vector<std::pair<float, std::uint32_t>> got, want;
    for (int i = 0; i < pushes; ++i) {
      const auto c = static_cast<float>(cost(rng));
      heap.push(c, static_cast<std::uint32_t>(i));
      reference.emplace_back(c, static_cast<std::uint32_t>(i));
      std::push_heap(reference.begin(), reference.end(), later);
      if (i % 5 == 4) {  // interleave pops with pushes
        const auto e = heap.pop();
        got.emplace_back(e.cost, e.node);
        std::pop_heap(reference.begin(), reference.end(), later);
        want.push_back(reference.back());
        reference.pop_back();
      }
    }
    while (!heap.empty()) {
      const auto e = heap.pop();
      got.emplace_back(e.cost, e.node);
    }
    while (!reference.empty()) {
      std::pop_heap(reference.begin(), reference.end(), later);
      want.push_back(reference.back());
      reference.pop_back();
    }
    EXPECT_EQ(got, want) << pushes;
  }
}

// A conditional push stacks exactly the entries an unconditional push
// would for the true conditions, on either side of the inline part's end.
TEST(NodeStack, conditional_push_keeps_the_true_entries_across_the_spill) {
  struct Row {
    int pushes;
    int every;  // condition true for every `every`-th push, false otherwise
  };
  const Row rows[] = {{10, 1}, {64, 1}, {65, 1}, {200, 1}, {200, 2}, {200, 3}, {130, 7}, {5, 1000}};
  for (const Row& r : rows) {
    detail::NodeStack stack;
    std::vector<std::uint32_t> model;
    for (int i = 0; i < r.pushes; ++i) {
      const bool cond = i % r.every == 0;
      stack.push_if(static_cast<std::uint32_t>(1000 + i), cond);
      if (cond) model.push_back(static_cast<std::uint32_t>(1000 + i));
      if (i % 9 == 8 && !model.empty()) {  // interleave pops
        ASSERT_FALSE(stack.empty());
        EXPECT_EQ(stack.pop(), model.back()) << r.pushes << " " << r.every;
        model.pop_back();
      }
    }
    while (!model.empty()) {
      ASSERT_FALSE(stack.empty());
      EXPECT_EQ(stack.pop(), model.back()) << r.pushes << " " << r.every;
      model.pop_back();
    }
    EXPECT_TRUE(stack.empty());
  }
}

TEST(Aabb, merge_loosen_overlap_and_moving_boxes) {
  const Aabb a{{0, 0, 0}, {1, 1, 1}};
  const Aabb b{{1, 0, 0}, {2, 1, 1}};  // shares a face: closed overlap
  EXPECT_TRUE(a.intersects(b));
  EXPECT_FALSE(a.intersects(Aabb{{1.0001f, 0, 0}, {2, 1, 1}}));
  EXPECT_EQ(a.merged(b), (Aabb{{0, 0, 0}, {2, 1, 1}}));
  EXPECT_EQ(Aabb::invalid().merged(a), a);
  EXPECT_EQ(a.loosened(0.5f), (Aabb{Vec3::splat(-0.5f), Vec3::splat(1.5f)}));
  EXPECT_EQ(a.loosened(0.f), a);
  EXPECT_FATAL(a.loosened(-0.1f), "The loosening margin must be non-negative.");
  EXPECT_FATAL(a.loosened(std::nanf("")), "The loosening margin must be non-negative.");

  const Aabb wall{{5, -1, -1}, {6, 2, 2}};
  // Reaches the wall at t = 0.8 (front face 1 → 5 with velocity 5).
  const auto t = moving_box_entry_time(a, {5, 0, 0}, wall, 1.f);
  ASSERT_TRUE(t);
  EXPECT_FLOAT_EQ(*t, 0.8f);
  EXPECT_TRUE(moving_box_meets_box(a, {4, 0, 0}, wall));   // touches exactly at t = 1
  EXPECT_FALSE(moving_box_meets_box(a, {3.9f, 0, 0}, wall));
  EXPECT_FALSE(moving_box_meets_box(a, {-5, 0, 0}, wall));
  EXPECT_FALSE(moving_box_meets_box(a, {5, 0, 5}, wall));  // passes beside it
  EXPECT_EQ(moving_box_entry_time(a, {0, 0, 0}, b, 1.f), 0.f);
  // A still axis that does not overlap never meets.
  EXPECT_FALSE(moving_box_meets_box(a, {5, 0, 0}, Aabb{{5, 3, 0}, {6, 4, 1}}));
}

Aabb random_box(std::mt19937& rng, float world) {
  std::uniform_real_distribution<float> pos(0.f, world), size(0.1f, 2.f);
  const Vec3 p{pos(rng), pos(rng), pos(rng)};
  return {p, p + Vec3{size(rng), size(rng), size(rng)}};
}

using Pair = std::pair<std::uint32_t, std::uint32_t>;
Pair ordered(std::uint32_t a, std::uint32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// The tree under random insert / update / remove: the changed-pair traversal
// must list exactly the overlapping stored boxes that involve a changed leaf,
// and ray and swept queries must agree with brute force.
TEST(Bvh, random_operations_agree_with_brute_force) {
  std::mt19937 rng(1234);
  Bvh bvh;
  std::map<std::uint32_t, Aabb> live;
  const float margin = 0.05f;
  std::uint32_t next_id = 0;
  std::size_t total_pairs = 0, total_hits = 0;
  for (int round = 0; round < 60; ++round) {
    bvh.clear_changed_marks();
    std::uniform_int_distribution<int> op(0, 9);
    const int ops = round == 0 ? 300 : 40;
    std::vector<std::uint32_t> changed;
    for (int k = 0; k < ops; ++k) {
      const int o = op(rng);
      if (live.empty() || o < 3) {
        const std::uint32_t id = (next_id++ * 7) % 5000;  // sparse ids
        if (bvh.contains(id)) continue;
        const Aabb box = random_box(rng, 14.f);
        bvh.insert(id, box, margin);
        live[id] = box;
      } else if (o < 5) {
        auto it = live.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng));
        EXPECT_TRUE(bvh.remove(it->first));
        EXPECT_FALSE(bvh.remove(it->first));
        live.erase(it);
      } else {
        auto it = live.begin();
        std::advance(it, std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng));
        // Small jitter (often absorbed by the margin) or a jump.
        std::uniform_real_distribution<float> jit(-0.04f, 0.04f);
        Aabb box = it->second;
        const Vec3 d = o < 8 ? Vec3{jit(rng), jit(rng), jit(rng)} : Vec3{5.f, -3.f, 1.f};
        box = {box.mins + d, box.maxs + d};
        const bool fits = bvh.leaf_aabb(it->first).contains(box);
        const LeafUpdate u = (o % 2 == 0) ? bvh.update_in_place(it->first, box, margin)
                                          : bvh.update_incremental(it->first, box, margin);
        EXPECT_EQ(u == LeafUpdate::Unchanged, fits);
        it->second = box;
      }
    }
    // The stored boxes always contain the true ones.
    for (const auto& [id, box] : live) ASSERT_TRUE(bvh.leaf_aabb(id).contains(box));
    switch (round % 4) {
      case 0: bvh.refit(); break;
      case 1: bvh.refit_ancestors(bvh.changed_leaves()); break;
      case 2: bvh.rebuild(); break;
      case 3: bvh.optimize_incremental(); bvh.refit(); break;
    }
    ASSERT_EQ(bvh.leaf_count(), live.size());

    // Expected changed pairs, by brute force over stored boxes.
    std::set<Pair> expected;
    for (auto a = live.begin(); a != live.end(); ++a)
      for (auto b = std::next(a); b != live.end(); ++b) {
        if (!bvh.is_changed(a->first) && !bvh.is_changed(b->first)) continue;
        if (bvh.leaves_overlap(a->first, b->first)) expected.insert(ordered(a->first, b->first));
      }
    std::set<Pair> got;
    std::size_t reports = 0;
    bvh.traverse_changed_pairs([&](std::uint32_t a, std::uint32_t b) {
      EXPECT_TRUE(bvh.is_changed(a));
      got.insert(ordered(a, b));
      ++reports;
    });
    EXPECT_EQ(got, expected) << "round " << round;
    EXPECT_EQ(reports, got.size()) << "a pair was reported twice";
    total_pairs += got.size();

    // Box traversal and the overlap iterator.
    const Aabb q = random_box(rng, 30.f).loosened(3.f);
    std::set<std::uint32_t> want, via_traverse, via_iter;
    for (const auto& [id, box] : live)
      if (bvh.leaf_aabb(id).intersects(q)) want.insert(id);
    bvh.traverse_aabb(q, [&](std::uint32_t id) { via_traverse.insert(id); return true; });
    BvhOverlapIterator it(bvh, q);
    while (auto id = it.next()) via_iter.insert(*id);
    EXPECT_EQ(via_traverse, want);
    EXPECT_EQ(via_iter, want);
    std::set<std::uint32_t> via_pred;
    bvh.traverse_with_box_predicate([&](const Aabb& b) { return b.intersects(q); },
                                    [&](std::uint32_t id) { via_pred.insert(id); return true; });
    EXPECT_EQ(via_pred, want);

    // Ray: the closest stored box hit.
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    const Ray ray{{-5.f, 7.f + u(rng) * 6.f, 7.f + u(rng) * 6.f}, Vec3{1.f, u(rng) * 0.3f, u(rng) * 0.3f}};
    float brute = 100.f;
    for (const auto& [id, box] : live)
      if (auto t = bvh.leaf_aabb(id).cast_ray(ray, 100.f)) brute = std::min(brute, *t);
    const float best = bvh.traverse_ray(ray, 100.f, [&](std::uint32_t id, float) { return bvh.leaf_aabb(id).cast_ray(ray, 100.f); });
    EXPECT_EQ(best, brute);
    if (brute < 100.f) ++total_hits;

    // Swept box: the earliest entry time.
    const Aabb mover{{-3.f, 6.f, 6.f}, {-2.f, 7.f, 7.f}};
    const Vec3 vel{40.f, u(rng) * 5.f, u(rng) * 5.f};
    float brute_sweep = 1.f;
    for (const auto& [id, box] : live)
      if (auto t = moving_box_entry_time(mover, vel, bvh.leaf_aabb(id), 1.f)) brute_sweep = std::min(brute_sweep, *t);
    std::vector<float> visit_order;
    const float sweep = bvh.traverse_swept_best_first(mover, vel, 1.f, [&](std::uint32_t id, float) {
      auto t = moving_box_entry_time(mover, vel, bvh.leaf_aabb(id), 1.f);
      if (t) visit_order.push_back(*t);
      return t;
    });
    EXPECT_EQ(sweep, brute_sweep);
    EXPECT_TRUE(std::is_sorted(visit_order.begin(), visit_order.end()));
  }
  // The fixture must actually exercise the queries.
  EXPECT_GT(total_pairs, 100u);
  EXPECT_GT(total_hits, 10u);
}

// Every internal box is the union of its children after inserts,
// removals, incremental updates and optimisation, so a refit after them
// has nothing to write (and returns at once); after in-place updates the
// refit restores the union.
TEST(Bvh, internal_boxes_stay_the_union_of_their_children_except_after_in_place_updates) {
  std::mt19937 rng(77);
  Bvh bvh;
  std::vector<std::uint32_t> live;
  auto snapshot = [&] {
    std::vector<Aabb> boxes;
    if (bvh.is_empty()) return boxes;
    std::vector<std::uint32_t> stack{bvh.root()};
    while (!stack.empty()) {
      const BvhNode& n = bvh.node(stack.back());
      stack.pop_back();
      boxes.push_back(n.aabb);
      if (!n.is_leaf()) {
        stack.push_back(n.left);
        stack.push_back(n.right);
      }
    }
    return boxes;
  };
  auto unions_hold = [&] {
    if (bvh.is_empty()) return true;
    std::vector<std::uint32_t> stack{bvh.root()};
    while (!stack.empty()) {
      const BvhNode& n = bvh.node(stack.back());
      stack.pop_back();
      if (n.is_leaf()) continue;
      if (!(n.aabb == bvh.node(n.left).aabb.merged(bvh.node(n.right).aabb))) return false;
      stack.push_back(n.left);
      stack.push_back(n.right);
    }
    return true;
  };
  std::size_t in_place_breaks = 0;
  for (int round = 0; round < 200; ++round) {
    const int op = std::uniform_int_distribution<int>(0, 5)(rng);
    if (live.size() < 8 || op == 0) {
      const auto id = static_cast<std::uint32_t>(round);
      bvh.insert(id, random_box(rng, 10.f), 0.05f);
      live.push_back(id);
    } else if (op == 1) {
      const std::size_t k = std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng);
      bvh.remove(live[k]);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    } else if (op == 2) {
      bvh.update_incremental(live[round % live.size()], random_box(rng, 10.f), 0.05f);
    } else if (op == 3) {
      bvh.optimize_incremental();
    } else {
      bvh.update_in_place(live[round % live.size()], random_box(rng, 10.f), 0.05f);
      if (!unions_hold()) ++in_place_breaks;
      bvh.refit();
    }
    ASSERT_TRUE(unions_hold()) << "round " << round;
    const std::vector<Aabb> before = snapshot();
    bvh.refit();
    EXPECT_EQ(snapshot(), before) << "round " << round;
  }
  // The in-place path must have left stale ancestors for the refit to mend.
  EXPECT_GT(in_place_breaks, 10u);
}

// The lane test of a stored box against a query box answers as the
// closed-box test does, on each axis and at touching faces.
TEST(Bvh, lane_overlap_test_answers_as_the_box_test) {
  const float below = std::nextafter(1.f, 0.f), above = std::nextafter(1.f, 2.f);
  const Aabb unit{{0.f, 0.f, 0.f}, {1.f, 1.f, 1.f}};
  struct Row {
    Aabb stored;
    bool meets;
  };
  std::vector<Row> rows;
  for (int axis = 0; axis < 3; ++axis) {
    auto shifted = [&](float lo, float hi) {
      Aabb b = unit;
      (&b.mins.x)[axis] = lo;
      (&b.maxs.x)[axis] = hi;
      return b;
    };
    rows.push_back({shifted(1.f, 2.f), true});           // touching face above
    rows.push_back({shifted(above, 2.f), false});        // one step apart above
    rows.push_back({shifted(-1.f, 0.f), true});          // touching face below
    rows.push_back({shifted(-1.f, -0.f), true});         // negative zero meets zero
    rows.push_back({shifted(-1.f, -1e-30f), false});     // just below
    rows.push_back({shifted(0.5f, 0.5f), true});         // flat, inside
    rows.push_back({shifted(below, below), true});
  }
  rows.push_back({{{2.f, 2.f, 2.f}, {3.f, 3.f, 3.f}}, false});
  rows.push_back({{{-5.f, -5.f, -5.f}, {5.f, 5.f, 5.f}}, true});
  const detail::BoxOverlapTest test(unit);
  for (const Row& r : rows) {
    // The test reads a node's box, which is followed by the node's words.
    BvhNode node;
    node.aabb = r.stored;
    for (const std::uint32_t parent : {NO_INDEX, 0u, 0x7f800001u}) {
      node.parent = parent;
      EXPECT_EQ(test.meets_node_box(node.aabb), r.meets) << r.stored.mins.x << " " << r.stored.maxs.x;
      EXPECT_EQ(r.stored.intersects(unit), r.meets);
    }
  }
}

// Each changed leaf's walk opens and closes once, in marking order, even
// when it meets nothing, and meets every other overlapping leaf with its
// changed mark.
TEST(Bvh, changed_leaf_walks_meet_every_overlapping_leaf_between_their_ends) {
  Bvh bvh;
  const auto box = [](float x) { return Aabb{{x, 0.f, 0.f}, {x + 1.f, 1.f, 1.f}}; };
  for (std::uint32_t i = 0; i < 6; ++i) bvh.insert(i, box(static_cast<float>(i)), 0.f);
  bvh.insert(9, box(50.f), 0.f);  // overlaps nothing
  bvh.clear_changed_marks();
  bvh.update_in_place(3, box(3.5f), 0.f);
  bvh.update_in_place(9, box(60.f), 0.f);
  bvh.update_in_place(1, box(2.5f), 0.f);
  bvh.refit();
  std::vector<std::string> log;
  bvh.traverse_changed_overlaps([&](std::uint32_t a) { log.push_back("begin " + std::to_string(a)); },
                                [&](std::uint32_t a, std::uint32_t b, bool changed) {
                                  log.push_back(std::to_string(a) + "-" + std::to_string(b) + (changed ? "*" : ""));
                                },
                                [&](std::uint32_t a) { log.push_back("end " + std::to_string(a)); });
  // Within a walk the order is the tree's; compare the walks as sets.
  std::map<std::string, std::set<std::string>> walks;
  std::vector<std::string> opened;
  std::string at;
  for (const std::string& e : log) {
    if (e.rfind("begin ", 0) == 0) {
      at = e.substr(6);
      opened.push_back(at);
      walks[at];
    } else if (e.rfind("end ", 0) == 0) {
      EXPECT_EQ(e.substr(4), at);
      at.clear();
    } else {
      EXPECT_FALSE(at.empty()) << e;
      walks[at].insert(e);
    }
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"3", "9", "1"}));
  EXPECT_EQ(walks["3"], (std::set<std::string>{"3-1*", "3-4"}));
  EXPECT_EQ(walks["9"], (std::set<std::string>{}));
  EXPECT_EQ(walks["1"], (std::set<std::string>{"1-2", "1-3*"}));
}

// Within a changed leaf's walk the other leaves come depth first, left
// before right, exactly as a recursive walk of the tree lists the leaves
// overlapping the walker's box: the broad phase reports new pairs in this
// order. Packed and scattered boxes, with moved leaves refitted in place.
TEST(Bvh, changed_leaf_walks_meet_leaves_in_depth_first_order) {
  struct Row {
    std::uint32_t seed;
    int leaves;
    float spread;  // of the box corners; a unit box overlaps many at 4, few at 40
    int moves;
  };
  const Row rows[] = {{1, 2, 4.f, 1}, {2, 30, 4.f, 10}, {3, 300, 4.f, 120}, {4, 300, 40.f, 300}, {5, 1000, 12.f, 500}};
  for (const Row& r : rows) {
    std::mt19937 rng(r.seed);
    std::uniform_real_distribution<float> pos(0.f, r.spread);
    auto random_box = [&] {
      const Vec3 lo{pos(rng), pos(rng), pos(rng)};
      return Aabb{lo, lo + Vec3{1.f, 1.f, 1.f}};
    };
    Bvh bvh;
    for (int i = 0; i < r.leaves; ++i) bvh.insert(static_cast<std::uint32_t>(i), random_box(), 0.05f);
    bvh.clear_changed_marks();
    for (int i = 0; i < r.moves; ++i)
      bvh.update_in_place(static_cast<std::uint32_t>(rng() % static_cast<std::uint32_t>(r.leaves)), random_box(), 0.05f);
    bvh.refit();
    std::vector<std::vector<std::uint32_t>> got(static_cast<std::size_t>(r.leaves));
    std::vector<std::uint32_t> opened;
    bvh.traverse_changed_overlaps([&](std::uint32_t a) { opened.push_back(a); },
                                  [&](std::uint32_t a, std::uint32_t b, bool) { got[a].push_back(b); },
                                  [](std::uint32_t) {});
    ASSERT_EQ(opened.size(), bvh.changed_leaves().size()) << r.seed;
    for (const std::uint32_t a : opened) {
      std::vector<std::uint32_t> want;
      const Aabb query = bvh.leaf_aabb(a);
      auto walk = [&](auto&& self, std::uint32_t n) -> void {
        const BvhNode& node = bvh.node(n);
        if (!node.aabb.intersects(query)) return;
        if (node.is_leaf()) {
          if (node.leaf != a) want.push_back(node.leaf);
          return;
        }
        self(self, node.left);
        self(self, node.right);
      };
      walk(walk, bvh.root());
      EXPECT_EQ(got[a], want) << "seed " << r.seed << " leaf " << a;
    }
  }
}

TEST(Bvh, leaf_updates_report_unchanged_inside_the_loose_box) {
  Bvh bvh;
  const Aabb box{{0, 0, 0}, {1, 1, 1}};
  bvh.insert(3, box, 0.1f);
  EXPECT_EQ(bvh.leaf_aabb(3), box.loosened(0.1f));
  bvh.clear_changed_marks();
  const Aabb nudged{{0.05f, 0, 0}, {1.05f, 1, 1}};
  EXPECT_EQ(bvh.update_in_place(3, nudged, 0.1f), LeafUpdate::Unchanged);
  EXPECT_FALSE(bvh.is_changed(3));
  const Aabb moved{{0.5f, 0, 0}, {1.5f, 1, 1}};
  EXPECT_EQ(bvh.update_in_place(3, moved, 0.1f), LeafUpdate::Updated);
  EXPECT_TRUE(bvh.is_changed(3));
  EXPECT_EQ(bvh.leaf_aabb(3), moved.loosened(0.1f));
  EXPECT_EQ(bvh.update_incremental(3, moved, 0.1f), LeafUpdate::Unchanged);
  EXPECT_FATAL(bvh.insert(3, box, 0.f), "Leaf already in the bounding-volume tree.");
  EXPECT_FATAL(bvh.update_in_place(4, box, 0.f), "Leaf not in the bounding-volume tree.");
  EXPECT_FATAL(bvh.insert(5, box, -1.f), "The loosening margin must be non-negative.");
}

TEST(Bvh, insert_or_update_reports_added_changed_unchanged) {
  Bvh bvh;
  const Aabb box{{0, 0, 0}, {1, 1, 1}};
  EXPECT_EQ(bvh.insert_or_update(9, box, 0.1f, false), LeafChange::Added);
  EXPECT_EQ(bvh.insert_or_update(9, box, 0.1f, true), LeafChange::Unchanged);
  const Aabb far{{5, 0, 0}, {6, 1, 1}};
  EXPECT_EQ(bvh.insert_or_update(9, far, 0.1f, true), LeafChange::Changed);
  EXPECT_EQ(bvh.leaf_aabb(9), far.loosened(0.1f));
  EXPECT_EQ(static_cast<int>(LeafChange::Added), 2);
}

TEST(Bvh, empty_and_single_leaf_trees) {
  Bvh bvh;
  EXPECT_TRUE(bvh.is_empty());
  BvhOverlapIterator it(bvh, Aabb{{0, 0, 0}, {1, 1, 1}});
  EXPECT_FALSE(it.next());
  EXPECT_EQ(bvh.traverse_ray(Ray{{0, 0, 0}, {1, 0, 0}}, 5.f, [](std::uint32_t, float) { return std::optional<float>(0.f); }), 5.f);
  bvh.refit();
  bvh.rebuild();
  bvh.optimize_incremental();
  bvh.insert(0, Aabb{{0, 0, 0}, {1, 1, 1}}, 0.f);
  BvhOverlapIterator one(bvh, Aabb{{0.5f, 0.5f, 0.5f}, {2, 2, 2}});
  EXPECT_EQ(one.next(), 0u);
  EXPECT_FALSE(one.next());
  int pairs = 0;
  bvh.traverse_changed_pairs([&](std::uint32_t, std::uint32_t) { ++pairs; });
  EXPECT_EQ(pairs, 0);
  EXPECT_TRUE(bvh.remove(0));
  EXPECT_TRUE(bvh.is_empty());
  EXPECT_TRUE(bvh.changed_leaves().empty());
}

TEST(Bvh, stays_shallow_under_sorted_insertion) {
  // Inserting boxes along a line is the classic way to grow a list instead
  // of a tree; the rotations must keep the depth logarithmic.
  Bvh bvh;
  for (std::uint32_t i = 0; i < 4096; ++i) {
    const float x = static_cast<float>(i);
    bvh.insert(i, Aabb{{x, 0, 0}, {x + 0.5f, 1, 1}}, 0.f);
  }
  EXPECT_LE(bvh.node(bvh.root()).height, 30);
}

}  // namespace
}  // namespace kelvo::geometry
