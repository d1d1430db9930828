#pragma once
// A box–box contact as box_box_points gives it, and the check that two
// ways of computing it agree to the bit: the same count, best edge pair,
// normal, points, depths and feature ids in the same order.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "../src/contact/convex_core.hpp"

namespace kelvo::geometry::test {

struct BoxContact {
  int count = 0;
  Vec3 n;
  detail::CorePoint pts[8] = {};
  detail::BoxEdgeAxis edge;
};

inline std::uint32_t float_bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Returns the count, or −2 when the counts differ; every difference is
// reported as a failure.
inline int expect_same_contact(const BoxContact& got, const BoxContact& wanted, const std::string& what) {
  EXPECT_EQ(got.count, wanted.count) << what;
  if (got.count != wanted.count) return -2;
  EXPECT_EQ(got.edge.i, wanted.edge.i) << what;
  EXPECT_EQ(got.edge.j, wanted.edge.j) << what;
  if (got.count <= 0) return got.count;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(float_bits(got.n[k]), float_bits(wanted.n[k])) << what << " normal " << k;
  for (int i = 0; i < got.count; ++i) {
    const detail::CorePoint& f = got.pts[i];
    const detail::CorePoint& g = wanted.pts[i];
    EXPECT_EQ(f.fid1, g.fid1) << what << " point " << i;
    EXPECT_EQ(f.fid2, g.fid2) << what << " point " << i;
    EXPECT_EQ(float_bits(f.dist), float_bits(g.dist)) << what << " point " << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(float_bits(f.p1[k]), float_bits(g.p1[k])) << what << " point " << i << " p1[" << k << "]";
      EXPECT_EQ(float_bits(f.p2[k]), float_bits(g.p2[k])) << what << " point " << i << " p2[" << k << "]";
    }
  }
  return got.count;
}

}  // namespace kelvo::geometry::test
