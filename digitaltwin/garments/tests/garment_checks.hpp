/*
 * Validation goes from the raw builder to the finished product: the builder's arrays, then how its
 * parts tile them, then the mesh converted from them, stopping at the first failure. Comparison
 * goes array by array on raw bytes, with only the indices and parts using their own equality, and
 * reports every array that differs.
 */
#pragma once
// Checks every garment builder test shares: the invariant checkers over one
// build (call it under ASSERT_NO_FATAL_FAILURE to stop the caller too), and
// byte equality of two builds.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"

namespace kelvo::garments::testing {

inline void expect_valid_garment(const GarmentMeshBuilder& b, const std::string& where) {
  ASSERT_FALSE(b.positions.empty()) << where;
  const auto builder_ok = check_garment_builder(b);
  ASSERT_TRUE(builder_ok.has_value()) << where << ": " << builder_ok.error().display();
  const auto tiling = check_part_tiling(b);
  ASSERT_TRUE(tiling.has_value()) << where << ": " << tiling.error().display();
  const auto mesh_ok = check_garment_mesh(b.into_mesh_data(true));
  ASSERT_TRUE(mesh_ok.has_value()) << where << ": " << mesh_ok.error().display();
}

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
  // Equal sizes are required first, or memcmp could overrun b. Empty vectors skip it because their
  // data pointer may be null. T should have no padding, since padding bytes would be compared as
  // well.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

inline void expect_identical_builds(const GarmentMeshBuilder& a, const GarmentMeshBuilder& b, const std::string& where) {
  EXPECT_TRUE(same_bytes(a.positions, b.positions)) << where;
  EXPECT_TRUE(same_bytes(a.normals, b.normals)) << where;
  EXPECT_TRUE(same_bytes(a.tangents, b.tangents)) << where;
  EXPECT_TRUE(same_bytes(a.colors, b.colors)) << where;
  EXPECT_TRUE(same_bytes(a.uvs, b.uvs)) << where;
  EXPECT_TRUE(same_bytes(a.sway, b.sway)) << where;
  EXPECT_TRUE(same_bytes(a.sway_aux, b.sway_aux)) << where;
  EXPECT_TRUE(same_bytes(a.detail_uvs, b.detail_uvs)) << where;
  EXPECT_EQ(a.indices, b.indices) << where;
  EXPECT_EQ(a.parts, b.parts) << where;
}

}  // namespace kelvo::garments::testing
