// The order-independent transparency model: the depth-alpha packing edges,
// the capture's threshold, prepass test and capacity, and the resolve of
// random lists against an exact front-to-back blend, its overflow rules,
// its stop at alpha exactly 1.0 and its opaque depth test.

#include "kelvo/render_passes/reference/oit_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "fw/image_io/texel_packing.hpp"

namespace kelvo::render_passes::reference {
namespace {

TEST(OitPacking, clamps_rounds_and_orders_by_depth_whatever_the_alpha) {
  struct Row {
    float depth, alpha;
    std::uint32_t packed;
  };
  const Row rows[] = {
      {0.0f, 0.0f, 0x00000000u}, {1.0f, 1.0f, 0xFFFFFFFFu}, {-0.5f, 2.0f, 0x000000FFu},
      {1.5f, -1.0f, 0xFFFFFF00u}, {0.5f, 0.5f, (8388608u << 8) | 128u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.depth);
    EXPECT_EQ(pack_24bit_depth_8bit_alpha(r.depth, r.alpha), r.packed);
  }
  const auto back = unpack_24bit_depth_8bit_alpha(pack_24bit_depth_8bit_alpha(1.0f, 1.0f));
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], 1.0f);
  EXPECT_EQ(unpack_24bit_depth_8bit_alpha(0)[1], 0.0f);
  // A nearer (larger) depth with alpha 0 still sorts above a farther one
  // with alpha 1, up to the near plane itself.
  EXPECT_GT(pack_24bit_depth_8bit_alpha(0.6f, 0.0f), pack_24bit_depth_8bit_alpha(0.5f, 1.0f));
  EXPECT_GT(pack_24bit_depth_8bit_alpha(1.0f, 0.0f), pack_24bit_depth_8bit_alpha(0.9999f, 1.0f));
  EXPECT_EQ(pack_24bit_depth_8bit_alpha(1.0f, 0.0f) >> 8, 0xFFFFFFu);
}

TEST(OitCapture, threshold_is_strict_prepass_depth_equal_is_kept_and_a_full_pool_drops_later_fragments) {
  OitLists lists(4, 2, 3);
  const Rgba at_threshold{0.25f, 0.25f, 0.25f, 0.25f};
  const Rgba below{0.2f, 0.1f, 0.0f, 0.24f};
  EXPECT_TRUE(lists.capture(0, 0, 0.5f, at_threshold, 0.25f));
  EXPECT_FALSE(lists.capture(0, 0, 0.5f, below, 0.25f));
  EXPECT_EQ(lists.counter, 1u);  // refused before allocation
  EXPECT_TRUE(lists.capture(1, 0, 0.4f, below, 0.0f, 0.4f));
  EXPECT_FALSE(lists.capture(1, 0, 0.39f, below, 0.0f, 0.4f));
  // The first node of a pixel ends its list; the head holds index + 1.
  EXPECT_EQ(lists.heads[0], 1u);
  EXPECT_EQ(lists.nodes[0].next, OIT_LIST_END);
  EXPECT_TRUE(lists.capture(0, 0, 0.6f, below, 0.0f));
  EXPECT_EQ(lists.nodes[2].next, 0u);
  // Pool full: a fragment of an empty pixel is dropped too, still counted.
  EXPECT_FALSE(lists.capture(3, 1, 0.9f, at_threshold, 0.0f));
  EXPECT_EQ(lists.heads[7], 0u);
  EXPECT_EQ(lists.counter, 4u);
}

Rgba rounded(const Rgba& c) {
  const auto rgb = fw::unpack_rgb9e5(fw::pack_rgb9e5(c[0], c[1], c[2]));
  return {rgb[0], rgb[1], rgb[2], static_cast<float>(static_cast<std::uint32_t>(c[3] * 255.0f + 0.5f)) / 255.0f};
}

TEST(OitResolve, lists_within_the_sorted_count_blend_exactly_front_to_back_in_any_order) {
  std::mt19937 rng(75);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint32_t max = 1 + trial % 8;
    const std::uint32_t n = trial % (max + 1);
    OitLists lists(1, 1, 16);
    std::vector<std::pair<float, Rgba>> fragments;
    for (std::uint32_t i = 0; i < n; ++i) {
      const float a = 0.05f + 0.9f * unit(rng);
      const float depth = (static_cast<float>(i) + unit(rng) * 0.5f + 0.25f) / 10.0f;  // distinct 24-bit depths
      fragments.push_back({depth, {unit(rng) * a, unit(rng) * a, unit(rng) * a, a}});
    }
    std::shuffle(fragments.begin(), fragments.end(), rng);
    for (const auto& [depth, c] : fragments) ASSERT_TRUE(lists.capture(0, 0, depth, c, 0.0f));
    const auto got = lists.resolve(0, 0, max, std::nullopt);
    if (n == 0) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    std::sort(fragments.begin(), fragments.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    Rgba want{0, 0, 0, 0};
    for (const auto& f : fragments) want = blend_premultiplied(want, rounded(f.second));
    for (int k = 0; k < 4; ++k) EXPECT_EQ((*got)[k], want[k]) << "trial " << trial << " channel " << k;
    EXPECT_EQ(lists.heads[0], 0u);
  }
}

OitNode node(float depth, float r, float a) {
  return {fw::pack_rgb9e5(r, 0.0f, 0.0f), pack_24bit_depth_8bit_alpha(depth, a), OIT_LIST_END};
}
Rgba decoded(const OitNode& n) {
  return {fw::unpack_rgb9e5(n.color)[0], 0.0f, 0.0f, unpack_24bit_depth_8bit_alpha(n.depth_alpha)[1]};
}

TEST(OitResolve, a_full_array_blends_the_nearest_early_for_a_farther_node_and_a_nearer_node_at_once) {
  const OitNode a = node(0.8f, 0.25f, 0.5f), b = node(0.6f, 0.125f, 0.25f);
  const OitNode far = node(0.2f, 0.5f, 0.5f), near = node(0.9f, 0.0625f, 0.75f);
  // Farther than both sorted: the nearest (a) is blended first, far becomes last.
  Rgba want = blend_premultiplied(blend_premultiplied(blend_premultiplied({0, 0, 0, 0}, decoded(a)), decoded(b)),
                                  decoded(far));
  Rgba got = resolve_list({a, b, far}, 2, std::nullopt);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]);
  // Nearer than both: blended at once, before the sorted two.
  want = blend_premultiplied(blend_premultiplied(blend_premultiplied({0, 0, 0, 0}, decoded(near)), decoded(a)),
                             decoded(b));
  got = resolve_list({a, b, near}, 2, std::nullopt);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]);
}

TEST(OitResolve, stops_once_alpha_is_exactly_one_and_tests_the_opaque_depth_without_a_prepass) {
  const OitNode solid = node(0.9f, 0.5f, 1.0f), behind = node(0.5f, 0.25f, 0.5f);
  Rgba got = resolve_list({behind, solid}, 4, std::nullopt);
  EXPECT_EQ(got[0], 0.5f);
  EXPECT_EQ(got[3], 1.0f);
  // Opaque surface at 0.7: the fragment at 0.5 lies behind and is ignored.
  const OitNode front = node(0.8f, 0.25f, 0.5f);
  got = resolve_list({behind, front}, 4, 0.7f);
  EXPECT_EQ(got[0], decoded(front)[0]);
  EXPECT_EQ(got[3], decoded(front)[3]);
  // At the opaque depth exactly: kept only with alpha 255.
  EXPECT_EQ(resolve_list({node(0.7f, 0.5f, 0.5f)}, 4, 0.7f)[3], 0.0f);
  EXPECT_EQ(resolve_list({node(0.7f, 0.5f, 1.0f)}, 4, 0.7f)[3], 1.0f);
  // With a prepass (no opaque depth) nothing is tested.
  EXPECT_EQ(resolve_list({behind}, 4, std::nullopt)[3], decoded(behind)[3]);
}

}  // namespace
}  // namespace kelvo::render_passes::reference
