// The tree a sequence of operations leaves behind, node for node: the
// order of the broad phase's walks and of its reinsertions depends on it,
// so a cheaper insertion descent or walk up must leave every node's
// links, height and box bits as they were. Each case digests the tree
// after every round; the expected digests were taken from the tree code
// before either shortcut existed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"

namespace kelvo::geometry {
namespace {

struct TreeDigest {
  std::uint64_t h = 1469598103934665603ull;
  void add(std::uint32_t w) {
    for (int i = 0; i < 4; ++i) {
      h ^= (w >> (8 * i)) & 0xffu;
      h *= 1099511628211ull;
    }
  }
  void add(float f) {
    std::uint32_t w = 0;
    std::memcpy(&w, &f, sizeof w);
    add(w);
  }
};

// Pre-order from the root: node numbers, links, leaf ids, heights, box bits.
void digest_tree(const Bvh& bvh, TreeDigest& d) {
  if (bvh.is_empty()) {
    d.add(0xffffffffu);
    return;
  }
  std::vector<std::uint32_t> stack{bvh.root()};
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    const BvhNode& node = bvh.node(n);
    d.add(n);
    d.add(node.parent);
    d.add(node.leaf);
    d.add(static_cast<std::uint32_t>(node.height));
    for (int k = 0; k < 3; ++k) {
      d.add(node.aabb.mins[k]);
      d.add(node.aabb.maxs[k]);
    }
    if (!node.is_leaf()) {
      stack.push_back(node.right);
      stack.push_back(node.left);
    }
  }
}

// Whether some node's children differ in height by more than one.
bool has_tilted_node(const Bvh& bvh) {
  if (bvh.is_empty()) return false;
  std::vector<std::uint32_t> stack{bvh.root()};
  while (!stack.empty()) {
    const BvhNode& node = bvh.node(stack.back());
    stack.pop_back();
    if (node.is_leaf()) continue;
    const int tilt = bvh.node(node.right).height - bvh.node(node.left).height;
    if (tilt > 1 || tilt < -1) return true;
    stack.push_back(node.left);
    stack.push_back(node.right);
  }
  return false;
}

enum class Motion {
  // A packed grid jittering in place: in-place moves, a refit, then the
  // optimisation (the broad phase's steady pattern).
  JitterInPlace,
  // Boxes of very different sizes added, removed and moved incrementally:
  // small boxes land beside tall subtrees and leave nodes tilted.
  MixedSizesIncremental,
  // In-place moves followed by the optimisation before any refit: the
  // walks up run over stale boxes.
  OptimiseOverStaleBoxes,
  // A built tree, then incremental moves and a rebuild halfway.
  BuiltThenRebuilt,
  // Boxes drawn from a few shapes (many copies), moved in place and then
  // removed and added again before any refit: removals next to a copy
  // leave the node above unchanged while the boxes higher up are stale,
  // and the walk up repairs those it passes.
  CopiesOverStaleBoxes,
};

struct Case {
  Motion motion;
  std::uint32_t seed;
  int leaves;
  int rounds;
  std::uint64_t digest;
};

Aabb unit_box_at(Vec3 lo, float size) { return Aabb{lo, lo + Vec3{size, size, size}}; }

std::uint64_t run(const Case& c, bool& saw_tilt) {
  std::mt19937 rng(c.seed);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  const int side = 8;
  auto grid_box = [&](int i, float jitter) {
    const Vec3 lo{static_cast<float>(i % side), static_cast<float>((i / side) % side), static_cast<float>(i / (side * side))};
    return unit_box_at(lo + Vec3{jitter * (unit(rng) - 0.5f), jitter * (unit(rng) - 0.5f), jitter * (unit(rng) - 0.5f)},
                       1.f);
  };
  auto copy_box = [&]() {
    const int shape = static_cast<int>(rng() % 6);
    return unit_box_at(Vec3{static_cast<float>(shape % 3), static_cast<float>(shape / 3), 0.f}, 0.5f + 0.5f * static_cast<float>(shape % 2));
  };
  auto mixed_box = [&]() {
    const float size = unit(rng) < 0.2f ? 4.f + 12.f * unit(rng) : 0.05f + 0.5f * unit(rng);
    return unit_box_at(Vec3{30.f * unit(rng), 30.f * unit(rng), 30.f * unit(rng)}, size);
  };
  const auto n = static_cast<std::uint32_t>(c.leaves);
  Bvh bvh;
  if (c.motion == Motion::BuiltThenRebuilt) {
    std::vector<BvhLeafBox> leaves;
    for (std::uint32_t i = 0; i < n; ++i) leaves.push_back({i, mixed_box()});
    bvh = Bvh::from_leaves(std::move(leaves));
  } else {
    for (std::uint32_t i = 0; i < n; ++i)
      bvh.insert(i,
                 c.motion == Motion::MixedSizesIncremental  ? mixed_box()
                 : c.motion == Motion::CopiesOverStaleBoxes ? copy_box()
                                                            : grid_box(static_cast<int>(i), 0.1f),
                 0.04f);
  }
  TreeDigest d;
  digest_tree(bvh, d);
  std::vector<bool> present(n, true);
  for (int round = 0; round < c.rounds; ++round) {
    bvh.clear_changed_marks();
    switch (c.motion) {
      case Motion::JitterInPlace:
        for (std::uint32_t i = 0; i < n; ++i) bvh.update_in_place(i, grid_box(static_cast<int>(i), 0.16f), 0.04f);
        bvh.refit();
        bvh.optimize_incremental();
        bvh.refit();
        break;
      case Motion::MixedSizesIncremental:
        for (int k = 0; k < c.leaves / 4; ++k) {
          const std::uint32_t i = static_cast<std::uint32_t>(rng() % n);
          if (present[i] && unit(rng) < 0.3f) {
            bvh.remove(i);
            present[i] = false;
          } else if (!present[i]) {
            bvh.insert(i, mixed_box(), 0.04f);
            present[i] = true;
          } else {
            bvh.update_incremental(i, mixed_box(), 0.04f);
          }
        }
        bvh.optimize_incremental();
        break;
      case Motion::OptimiseOverStaleBoxes:
        for (std::uint32_t i = 0; i < n; i += 3) bvh.update_in_place(i, grid_box(static_cast<int>(i), 0.4f), 0.04f);
        bvh.optimize_incremental();
        digest_tree(bvh, d);
        bvh.refit();
        break;
      case Motion::CopiesOverStaleBoxes:
        for (int k = 0; k < c.leaves / 8; ++k) {
          const std::uint32_t moved = static_cast<std::uint32_t>(rng() % n);
          if (present[moved]) bvh.update_in_place(moved, copy_box(), 0.f);
          const std::uint32_t i = static_cast<std::uint32_t>(rng() % n);
          if (present[i]) {
            bvh.remove(i);
          } else {
            bvh.insert(i, copy_box(), 0.f);
          }
          present[i] = !present[i];
          digest_tree(bvh, d);
        }
        bvh.refit();
        break;
      case Motion::BuiltThenRebuilt:
        for (int k = 0; k < c.leaves / 3; ++k)
          bvh.update_incremental(static_cast<std::uint32_t>(rng() % n), mixed_box(), 0.04f);
        if (round == c.rounds / 2) bvh.rebuild();
        bvh.optimize_incremental();
        break;
    }
    saw_tilt = saw_tilt || has_tilted_node(bvh);
    digest_tree(bvh, d);
  }
  return d.h;
}

TEST(BvhShape, operations_leave_the_same_tree_node_for_node) {
  const Case cases[] = {
      {Motion::JitterInPlace, 1, 512, 40, 0x71cdf11ff079d14aull},
      {Motion::JitterInPlace, 2, 100, 60, 0x36e715e50b022e5bull},
      {Motion::MixedSizesIncremental, 3, 300, 60, 0x7c6d41f7ec1eec72ull},
      {Motion::MixedSizesIncremental, 4, 1000, 30, 0xfb208a41db2191f6ull},
      {Motion::OptimiseOverStaleBoxes, 5, 512, 40, 0xa2b7413473dfc41cull},
      {Motion::BuiltThenRebuilt, 6, 400, 40, 0x0077106d3887a04bull},
      {Motion::CopiesOverStaleBoxes, 7, 64, 40, 0x8067cbfa724b44afull},
      {Motion::CopiesOverStaleBoxes, 8, 300, 20, 0x3873cddb1ecc30a6ull},
  };
  bool saw_tilt = false;
  for (const Case& c : cases) {
    const std::uint64_t got = run(c, saw_tilt);
    EXPECT_EQ(got, c.digest) << "seed " << c.seed << " digest 0x" << std::hex << got;
  }
  // The walk up may stop early only while no node is tilted: the cases
  // must reach that state too, or they would not test the stop's guard.
  EXPECT_TRUE(saw_tilt);
}

// A box far larger than a cluster goes in beside the root, and the
// rotation that follows leaves a lower node tilted. Removing one of two
// leaves with the same box then leaves the node above unchanged while the
// tilted node higher up is still rotated on the way to the root.
TEST(BvhShape, a_tilted_node_above_an_unchanged_one_is_still_rotated) {
  Bvh bvh;
  std::uint32_t id = 0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 4; ++z)
        for (int twin = 0; twin < 2; ++twin)
          bvh.insert(id++, unit_box_at(Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)}, 0.5f),
                     0.f);
  bvh.insert(id++, Aabb{{-100.f, -100.f, -100.f}, {100.f, 100.f, 100.f}}, 0.f);
  ASSERT_TRUE(has_tilted_node(bvh));
  TreeDigest d;
  digest_tree(bvh, d);
  for (std::uint32_t leaf = 0; leaf + 1 < id; leaf += 2) {
    bvh.remove(leaf);
    digest_tree(bvh, d);
  }
  EXPECT_EQ(d.h, 0xb8a092437009dc92ull) << "digest 0x" << std::hex << d.h;
}

}  // namespace
}  // namespace kelvo::geometry
