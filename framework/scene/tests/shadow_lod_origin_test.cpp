/*
 * Tests the choice of the entity that shadow level of detail follows, and the warnings given along
 * the way. A table drives the search with marked entities and cameras, and a second test repeats
 * calls with one shared warnings object. That object carries the memory between calls, so it
 * decides what is logged again.
 */
#include "fw/scene/shadow_lod_origin.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fw/testing/log_capture.hpp"

namespace fw {
namespace {

Entity e(std::uint32_t i) { return Entity::from_raw(i, 1); }

TEST(ShadowLodOrigin, the_search_prefers_the_marker_then_the_lowest_active_3d_camera) {
  // Orders -5 and -1 are the lowest, but each of those rows has a false flag; of the remaining
  // two, e(4) at 0 beats e(1) at 2.
  const std::vector<ShadowLodCamera> cameras = {
      {e(1), 2, true, true}, {e(2), -1, false, true}, {e(3), -5, true, false}, {e(4), 0, true, true}};
  struct Case {
    const char* what;
    std::vector<Entity> marked;
    std::vector<ShadowLodCamera> cameras;
    std::optional<Entity> expected;
  };
  const Case cases[] = {
      {"one marker wins over every camera", {e(9)}, cameras, e(9)},
      {"several markers: the smallest id", {e(12), e(7), e(10)}, cameras, e(7)},
      {"inactive and 2D cameras are passed over", {}, cameras, e(4)},
      {"equal orders: the smaller entity", {}, {{e(6), 0, true, true}, {e(5), 0, true, true}}, e(5)},
      {"nothing to follow", {}, {{e(2), 0, false, true}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, so no case inherits what an earlier one has already warned about.
    ShadowLodOriginWarnings warnings;
    EXPECT_EQ(find_shadow_lod_origin(c.marked, c.cameras, false, warnings), c.expected);
  }
}

TEST(ShadowLodOrigin, each_warning_is_given_once_per_search_site) {
  testing::LogCapture logs(LogLevel::Warn);
  ShadowLodOriginWarnings warnings;
  const std::vector<Entity> two = {e(3), e(2)};
  for (int i = 0; i < 3; ++i) (void)find_shadow_lod_origin(two, {}, false, warnings);
  EXPECT_EQ(logs.count("entities are marked ShadowLodOrigin"), 1u);
  // No origin: silent without point or spot lights, then once.
  (void)find_shadow_lod_origin({}, {}, false, warnings);
  EXPECT_EQ(logs.count("no ShadowLodOrigin entity"), 0u);
  // Only the third argument differs from the silent call above.
  for (int i = 0; i < 3; ++i) (void)find_shadow_lod_origin({}, {}, true, warnings);
  EXPECT_EQ(logs.count("no ShadowLodOrigin entity"), 1u);
}

}  // namespace
}  // namespace fw
