// A contact's new points continue the old points with the same feature
// pair. The lane match (four old points a register, the last old point
// repeated past the end) must say what a plain search says, over the
// feature changes a moving contact goes through: the same features,
// reordered, one new, one gone, all new, repeated pairs, and old lists
// that fill one register, spill into a second or pass eight (the one-key
// form). Carried through the list, each point's data block must then be
// the block of the old point it continues, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../src/contact/feature_match.hpp"

namespace kelvo::geometry {
namespace {

using detail::CorePoint;
using detail::FeatureMatch;
using Ids = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Case {
  const char* what;
  Ids old_ids;
  Ids new_ids;
};

// A plain search: the same ids in the same order keep their places;
// otherwise each new point takes the first old point with its ids.
FeatureMatch reference_match(const Ids& old_ids, const Ids& new_ids, std::vector<int>& from) {
  if (old_ids == new_ids) return FeatureMatch::Same;
  from.assign(new_ids.size(), -1);
  bool any = false;
  for (std::size_t i = 0; i < new_ids.size(); ++i)
    for (std::size_t j = 0; j < old_ids.size(); ++j)
      if (old_ids[j] == new_ids[i]) {
        from[i] = static_cast<int>(j);
        any = true;
        break;
      }
  return any ? FeatureMatch::Some : FeatureMatch::None;
}

std::vector<TrackedContact> records_of(const Ids& ids) {
  std::vector<TrackedContact> r(ids.size());
  for (std::size_t j = 0; j < ids.size(); ++j) {
    r[j].fid1 = ids[j].first;
    r[j].fid2 = ids[j].second;
    // Neighbouring words that must not be taken for ids.
    r[j].dist = -1.f - static_cast<float>(j);
    r[j].update_words[0] = static_cast<float>(j);
  }
  return r;
}

std::vector<CorePoint> points_of(const Ids& ids) {
  std::vector<CorePoint> p(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    p[i].fid1 = ids[i].first;
    p[i].fid2 = ids[i].second;
    p[i].p2.z = static_cast<float>(i);
    p[i].dist = 0.5f;
  }
  return p;
}

// Ids of a box contact: vertex, edge and face ids with kinds in the top bits.
constexpr std::uint32_t V(std::uint32_t i) { return (1u << 30) | i; }
constexpr std::uint32_t E(std::uint32_t i) { return (2u << 30) | i; }
constexpr std::uint32_t F(std::uint32_t i) { return (3u << 30) | i; }

// Eight points' ids, and the same with the last point's second id changed.
const Ids EIGHT = {{V(0), E(1)}, {V(1), E(1)}, {V(2), E(2)}, {V(3), E(2)}, {E(0), V(4)}, {E(1), V(5)}, {E(2), V(6)}, {E(3), V(7)}};
const Ids EIGHT_LAST_CHANGED = [] {
  Ids ids = EIGHT;
  ids.back().second = V(8);
  return ids;
}();

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"same four", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}},
       {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}}},
      {"same one", {{E(4), E(7)}}, {{E(4), E(7)}}},
      {"same eight", EIGHT, EIGHT},
      {"reordered", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}},
       {{V(2), F(1)}, {V(0), F(1)}, {V(3), F(1)}, {V(1), F(1)}}},
      {"ids swapped between the shapes", {{V(0), F(1)}, {F(1), V(0)}}, {{F(1), V(0)}, {V(0), F(1)}}},
      {"one id of a pair changed", {{V(0), F(1)}, {V(1), F(1)}}, {{V(0), F(2)}, {V(2), F(1)}}},
      // The same count with one id changed: a test of either half of the
      // ids alone, or of fewer points than there are, would call these kept.
      {"only a second id changed", {{V(0), F(1)}, {V(1), F(1)}}, {{V(0), F(1)}, {V(1), F(2)}}},
      {"only the first id of the last of four changed", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}},
       {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(4), F(1)}}},
      {"the one point's second id changed", {{E(4), E(7)}}, {{E(4), E(6)}}},
      {"only the eighth point changed", EIGHT, EIGHT_LAST_CHANGED},
      {"one new", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}}, {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}}},
      {"one new first", {{V(0), F(1)}, {V(1), F(1)}}, {{V(7), F(1)}, {V(0), F(1)}, {V(1), F(1)}}},
      {"one gone", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}}, {{V(0), F(1)}, {V(2), F(1)}, {V(3), F(1)}}},
      {"last gone", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}}, {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}}},
      {"all new", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}},
       {{V(4), F(0)}, {V(5), F(0)}, {V(6), F(0)}, {V(7), F(0)}}},
      {"all new from none", {}, {{V(4), F(0)}, {V(5), F(0)}}},
      {"only the last old point continues", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}}, {{V(2), F(1)}, {E(9), E(3)}}},
      {"repeated old pair: the first is taken", {{V(0), F(1)}, {V(5), F(1)}, {V(5), F(1)}}, {{V(5), F(1)}, {V(6), F(1)}}},
      {"repeated pairs in the same order stay", {{V(5), F(1)}, {V(5), F(1)}}, {{V(5), F(1)}, {V(5), F(1)}}},
      {"fifth old point continues", {{V(0), F(1)}, {V(1), F(1)}, {V(2), F(1)}, {V(3), F(1)}, {E(8), E(2)}},
       {{E(8), E(2)}, {V(1), F(1)}}},
      {"eighth old point continues", EIGHT,
       {{E(3), V(7)}, {V(9), E(9)}, {V(0), E(1)}}},
      {"six to eight, shuffled",
       {{V(0), E(1)}, {V(1), E(1)}, {V(2), E(2)}, {V(3), E(2)}, {E(0), V(4)}, {E(1), V(5)}},
       {{E(1), V(5)}, {V(3), E(2)}, {E(0), V(4)}, {V(0), E(1)}, {V(8), E(8)}, {V(1), E(1)}, {V(2), E(2)}, {V(9), E(9)}}},
      {"more than eight old points",
       {{V(0), F(0)}, {V(1), F(0)}, {V(2), F(0)}, {V(3), F(0)}, {V(4), F(0)}, {V(5), F(0)}, {V(6), F(0)}, {V(7), F(0)},
        {V(8), F(0)}, {V(9), F(0)}},
       {{V(9), F(0)}, {V(3), F(0)}, {V(12), F(0)}}},
      {"zero ids", {{0u, 0u}, {V(1), F(1)}}, {{V(1), F(1)}, {0u, 0u}}},
  };
  return table;
}

TEST(FeatureMatch, lanes_and_one_key_forms_agree_with_a_plain_search) {
  for (const Case& c : cases()) {
    std::vector<int> want_from;
    const FeatureMatch want = reference_match(c.old_ids, c.new_ids, want_from);
    const std::vector<TrackedContact> old = records_of(c.old_ids);
    const std::vector<CorePoint> pts = points_of(c.new_ids);
    const int count = static_cast<int>(pts.size());
    for (const bool lanes : {true, false}) {
      int from[8];
      std::fill(std::begin(from), std::end(from), 99);
      const FeatureMatch got = lanes ? detail::match_features(old.data(), old.size(), pts.data(), count, from)
                                     : detail::match_features_by_keys(old.data(), old.size(), pts.data(), count, from);
      const std::string where = std::string(c.what) + (lanes ? " (lanes)" : " (one key)");
      ASSERT_EQ(static_cast<int>(got), static_cast<int>(want)) << where;
      if (want != FeatureMatch::Some) continue;
      for (int i = 0; i < count; ++i) EXPECT_EQ(from[i], want_from[static_cast<std::size_t>(i)]) << where << " point " << i;
    }
  }
}

// The list after an update as the manifold update leaves it: kept in
// place, renewed, or carried by from[].
TrackedPoints updated(const Case& c, const std::vector<DataBlock>& blocks) {
  TrackedPoints points;
  for (std::size_t j = 0; j < c.old_ids.size(); ++j) points.push_back(records_of(c.old_ids)[j], blocks[j]);
  const std::vector<CorePoint> pts = points_of(c.new_ids);
  int from[8];
  const int count = static_cast<int>(pts.size());
  switch (detail::match_features(points.data(), points.size(), pts.data(), count, from)) {
    case FeatureMatch::Same:
      break;
    case FeatureMatch::None:
      points.renew_blocks(pts.size());
      break;
    case FeatureMatch::Some:
      points.carry_blocks(from, pts.size());
      break;
  }
  return points;
}

TEST(FeatureMatch, each_point_carries_the_block_of_the_point_it_continues) {
  for (const Case& c : cases()) {
    // Blocks with update and solver words, one with solver words only and
    // one all zero, so owned and unowned side entries both move.
    std::vector<DataBlock> blocks(c.old_ids.size());
    for (std::size_t j = 0; j < blocks.size(); ++j)
      for (std::size_t w = 0; w < 16; ++w) {
        const bool zero = j % 3 == 2 || (j % 3 == 1 && is_update_word(w));
        blocks[j][w] = zero ? 0.f : static_cast<float>(100 * (j + 1) + w);
      }
    std::vector<int> from;
    const FeatureMatch verdict = reference_match(c.old_ids, c.new_ids, from);
    const TrackedPoints points = updated(c, blocks);
    ASSERT_EQ(points.size(), c.new_ids.size()) << c.what;
    for (std::size_t i = 0; i < c.new_ids.size(); ++i) {
      DataBlock want{};
      if (verdict == FeatureMatch::Same) want = blocks[i];
      if (verdict == FeatureMatch::Some && from[i] >= 0) want = blocks[static_cast<std::size_t>(from[i])];
      const DataBlock got = points.block(i);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof want), 0) << c.what << " point " << i;
    }
  }
}

}  // namespace
}  // namespace kelvo::geometry
