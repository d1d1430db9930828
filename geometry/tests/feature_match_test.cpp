// A new manifold point continues the first old point with its pair of
// feature ids. The lane comparison must pick the same old point as a plain
// search in order: duplicate pairs (the first wins), ids of zero (the value
// the unused lanes hold), pairs that share only one id, every old count up
// to 8 and past it (the plain search), and no old points at all.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../src/contact/feature_match.hpp"

namespace kelvo::geometry {
namespace {

using detail::CorePoint;

std::vector<int> plain_search(const TrackedPoints& old, const std::vector<CorePoint>& pts) {
  std::vector<int> from(pts.size(), -1);
  for (std::size_t i = 0; i < pts.size(); ++i)
    for (std::size_t j = 0; j < old.size(); ++j)
      if (old[j].fid1 == pts[i].fid1 && old[j].fid2 == pts[i].fid2) {
        from[i] = static_cast<int>(j);
        break;
      }
  return from;
}

TrackedPoints old_points(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ids) {
  TrackedPoints old;
  for (const auto& [a, b] : ids) {
    TrackedContact t;
    t.fid1 = a;
    t.fid2 = b;
    old.push_back(t);
  }
  return old;
}

CorePoint new_point(std::uint32_t a, std::uint32_t b) { return {{}, {}, 0.f, a, b}; }

std::vector<int> lanes(const TrackedPoints& old, const std::vector<CorePoint>& pts) {
  std::vector<int> from(pts.size(), 7777);
  detail::first_matching_points(old, pts.data(), static_cast<int>(pts.size()), from.data());
  return from;
}

TEST(FeatureMatch, awkward_id_lists_match_the_first_old_point_as_a_plain_search) {
  const std::uint32_t top = 0xffffffffu;
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> old;
    std::vector<CorePoint> fresh;
  };
  const std::vector<Case> cases = {
      {"no old points", {}, {new_point(0, 0), new_point(1, 2)}},
      {"no new points", {{1, 2}}, {}},
      {"zero ids against fewer than 8 old points", {{5, 6}, {7, 8}}, {new_point(0, 0), new_point(7, 8)}},
      {"zero ids among the old points", {{0, 0}, {0, 1}, {1, 0}}, {new_point(0, 0), new_point(1, 0), new_point(0, 1)}},
      {"one id shared", {{1, 2}, {3, 4}}, {new_point(1, 4), new_point(3, 2), new_point(3, 4)}},
      {"duplicate pairs: the first", {{9, 9}, {1, 1}, {9, 9}, {1, 1}}, {new_point(1, 1), new_point(9, 9)}},
      {"all bits set", {{top, top}, {top, 0}}, {new_point(top, 0), new_point(top, top), new_point(0, top)}},
      {"exactly 8, match in the last lane",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}},
       {new_point(8, 8), new_point(5, 5), new_point(4, 4), new_point(9, 9)}},
      {"9 old points, beyond the lanes",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {0, 0}},
       {new_point(0, 0), new_point(8, 8), new_point(1, 1)}},
  };
  for (const Case& c : cases) {
    const TrackedPoints old = old_points(c.old);
    EXPECT_EQ(lanes(old, c.fresh), plain_search(old, c.fresh)) << c.what;
  }
}

TEST(FeatureMatch, random_small_id_sets_match_a_plain_search) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<std::uint32_t> id(0, 3);
  std::uniform_int_distribution<int> size(0, 10);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ids(static_cast<std::size_t>(size(rng)));
    for (auto& p : ids) p = {id(rng), id(rng) << 30};
    std::vector<CorePoint> fresh(static_cast<std::size_t>(std::min(size(rng), 8)));
    for (CorePoint& p : fresh) p = new_point(id(rng), id(rng) << 30);
    const TrackedPoints old = old_points(ids);
    ASSERT_EQ(lanes(old, fresh), plain_search(old, fresh)) << "round " << round;
  }
}

}  // namespace
}  // namespace kelvo::geometry
