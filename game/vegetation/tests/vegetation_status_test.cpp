// The vegetation object of the status report.

#include <gtest/gtest.h>

#include "fw/testing/fatal.hpp"
#include "kelvo/game/vegetation/vegetation_status.hpp"

namespace kelvo::game::vegetation {
namespace {

using hud::JsonValue;

// Wraps a count as an unsigned 64-bit JSON value for comparison with the report's numbers.
JsonValue u(std::uint64_t n) { return JsonValue(n); }

TEST(VegetationStatus, counts_rings_and_trees_of_placed_chunks) {
  VegetationField field;
  // Different tree counts, 12 and 5, let the sums below show which cells were included.
  field.instances[{0, 0}].resize(12);
  field.instances[{1, 0}].resize(5);
  // Three colliders with no chunk placed: `trunkChunks` follows this map alone, while the ring and
  // resident counts stay 0.
  field.trunk_colliders[{0, 0}] = fw::Entity{};
  field.trunk_colliders[{1, 0}] = fw::Entity{};
  field.trunk_colliders[{2, 0}] = fw::Entity{};
  // `totalTrees` is 6487 although this field holds 17 instances, so it is not summed from them.
  EXPECT_EQ(status_json(field), JsonValue(JsonValue::Object{{"near", u(0)},
                                                            {"middle", u(0)},
                                                            {"far", u(0)},
                                                            {"residentTrees", u(0)},
                                                            {"fullCanopyTrees", u(0)},
                                                            {"trunkChunks", u(3)},
                                                            {"totalTrees", u(6487)},
                                                            {"species", u(8)}}));
  // The first cell counts as near and full canopy, the second as far: 12 + 5 = 17 resident trees,
  // of which 12 have the full canopy.
  field.chunks[{0, 0}] = {fw::Entity{}, 1, 1, 0};
  field.chunks[{1, 0}] = {fw::Entity{}, 0, 0, 2};
  const JsonValue two = status_json(field);
  EXPECT_EQ(two.as_object().at("near"), u(1));
  EXPECT_EQ(two.as_object().at("far"), u(1));
  EXPECT_EQ(two.as_object().at("residentTrees"), u(17));
  EXPECT_EQ(two.as_object().at("fullCanopyTrees"), u(12));
  // Cell {5, 5} has no `instances` entry. Each placed chunk needs one, since a missing key is
  // fatal and not counted as zero trees.
  field.chunks[{5, 5}] = {fw::Entity{}, 0, 0, 1};
  EXPECT_FATAL(status_json(field), "no entry found for key");
}

}  // namespace
}  // namespace kelvo::game::vegetation
